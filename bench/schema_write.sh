#!/bin/sh
# Writing text described by the library's schema: a file of 1,000,000 cases x 20 variables made by
# PSPP, converted .sav -> .krs/.dat (fixed columns, after the width pre-pass) and .sav -> .krsd/.dat
# (delimited) with the korrapin command, beside the same conversion to plain CSV. No other program
# writes these formats. Times and peak memory come from /usr/bin/time; memory must stay flat.
#
#   bench/schema_write.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/schema_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
echo 'SAVE OUTFILE="in.sav" /COMPRESSED.' >> make.sps
pspp make.sps >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >out.txt 2>err.txt && ! grep -qi error out.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(cat err.txt out.txt | head -c 200 | tr '\n' ' ')"
    fi
}

echo "$cases cases x 20 variables"
ls -l in.sav | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin in.sav -> .krs/.dat" "$korrapin" -f in.sav fixed.krs
measure "korrapin in.sav -> .krsd/.dat" "$korrapin" -f in.sav delimited.krsd
measure "korrapin in.sav -> .csv" "$korrapin" -f in.sav plain.csv
ls -l fixed.dat delimited.dat plain.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
