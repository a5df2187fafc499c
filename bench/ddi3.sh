#!/bin/sh
# DDI 3 with delimited data: the mixed CSV of csv_to_csv.sh (CASES rows x 20 columns) converted to
# a DDI 3 document with its data file and back to CSV with the korrapin command, beside the plain
# CSV-to-CSV conversion of the same file. No other program converts DDI 3 here, so the CSV route
# is the yardstick: each DDI step should stay within 10% of its time and peak memory. Times and
# peak memory come from /usr/bin/time.
#
#   bench/ddi3.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/ddi3_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$root/bench/common.sh"

make_mixed_csv "$cases" large.csv
measure "korrapin csv -> csv" "$cases" "$korrapin" -f large.csv copy.csv
measure "korrapin csv -> ddi 3" "$cases" "$korrapin" -f --to ddi large.csv survey.xml
measure "korrapin ddi 3 -> csv" "$cases" "$korrapin" -f --from ddi survey.xml back.csv
ls -l survey.xml survey.dat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
cmp -s copy.csv back.csv && echo "the CSV read back from DDI 3 equals the direct copy" ||
    echo "the CSV read back from DDI 3 differs from the direct copy"
