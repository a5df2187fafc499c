#!/bin/sh
# SPSS portable files of 1,000,000 cases x 20 variables (16 numbers, 4 strings): converted to CSV
# with the korrapin command beside pspp-convert (on PSPP's own portable file) and the readstat
# command line (on its own: it cannot read PSPP's), and a system file converted into a portable
# file by all three. Times and peak memory come from /usr/bin/time. Names are upper case, which
# readstat needs for portable files.
#
#   bench/por.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/por_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" | tr a-z A-Z > make.sps
cat >> make.sps <<SPS
SAVE OUTFILE="in.sav".
EXPORT OUTFILE="pspp.por".
SPS
pspp make.sps >/dev/null
readstat in.sav readstat.por >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-36s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-36s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$cases cases x 20 variables"
for f in pspp.por readstat.por; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
done
measure "korrapin pspp.por -> csv" "$korrapin" -f pspp.por out_k.csv
measure "pspp-convert pspp.por -> csv" pspp-convert pspp.por out_p.csv
measure "korrapin readstat.por -> csv" "$korrapin" -f readstat.por out_k2.csv
measure "readstat readstat.por -> csv" readstat readstat.por out_r.csv
rm -f out_*.csv
measure "korrapin in.sav -> por" "$korrapin" -f in.sav out_k.por
measure "pspp-convert in.sav -> por" pspp-convert in.sav out_p.por
measure "readstat in.sav -> por" readstat in.sav out_r.por
