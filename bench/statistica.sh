#!/bin/sh
# Statistica 7+ files of 1,000,000 cases x 20 variables (16 numbers, one a datetime, and 4
# strings): the benchmarks' sample data made by PSPP as a .sav, converted to .sta and the .sta to
# CSV with the korrapin command (no other program reads or writes Statistica files). Both
# directions stream, so the peak memory stays flat whatever the number of cases. Times and peak
# memory come from /usr/bin/time.
#
#   bench/statistica.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). Needs pspp.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/statistica_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
echo 'SAVE OUTFILE="sample.sav" /UNCOMPRESSED.' >> make.sps
pspp make.sps >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-28s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$cases cases x 20 variables"
measure "korrapin .sav -> .sta" "$korrapin" -f sample.sav sample.sta
measure "korrapin .sta -> .csv" "$korrapin" -f sample.sta sample.csv
ls -l sample.sav sample.sta sample.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'

# Statistica 5/6 files hold at most 65,535 cases and numbers only: the sample's first 65,535
# cases, its 4 strings left out with a warning, written with --to statistica5 and read back
# through the "CSS " probe.
"$root/bench/sample_program.sh" 65535 > make5.sps
echo 'SAVE OUTFILE="sample5.sav" /UNCOMPRESSED.' >> make5.sps
pspp make5.sps >/dev/null
echo "65535 cases x 20 variables (Statistica 5/6)"
measure "korrapin .sav -> .sta (5/6)" "$korrapin" -f sample5.sav old.sta --to statistica5
measure "korrapin .sta (5/6) -> .csv" "$korrapin" -f old.sta old.csv
ls -l sample5.sav old.sta old.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
