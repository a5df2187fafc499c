#!/bin/sh
# Converting delimited text to delimited text: a CSV file of CASES rows x 20 columns (12 numbers
# with and without decimals, 2 dates, 6 strings, some of them quoted with a comma or a doubled
# quote, some values missing) converted with the korrapin command, at a quarter of the rows and
# at all of them, so that the rows per second and the peak memory of both sizes can be compared:
# the memory must not grow with the row count. Times and peak memory come from /usr/bin/time.
#
#   bench/csv_to_csv.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/csv_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$root/bench/common.sh"

quarter=$((cases / 4))
make_mixed_csv "$quarter" small.csv
make_mixed_csv "$cases" large.csv
ls -l small.csv large.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin $quarter rows" "$quarter" "$korrapin" -f small.csv out_small.csv
measure "korrapin $cases rows" "$cases" "$korrapin" -f large.csv out_large.csv
lines=$(wc -l < out_large.csv)
echo "written: $lines lines (names line included)"
