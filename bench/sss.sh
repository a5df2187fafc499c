#!/bin/sh
# Triple-S surveys: the 20-column mixed CSV of csv_to_csv.sh (default 1,000,000 rows) converted to
# a comma-separated survey (--to sss) and to a fixed-column survey (--to sssf, which measures the
# widths in a pre-pass), each read back to CSV, beside CSV to CSV on the same file. No other
# program converts Triple-S here, so only our own times are measured: wall time and peak memory
# from /usr/bin/time.
#
#   bench/sss.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sss_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

make_mixed_csv "$rows" in.csv
ls -l in.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin CSV -> CSV" "$rows" "$korrapin" -f in.csv out.csv
measure "korrapin CSV -> sss" "$rows" "$korrapin" -f --to sss in.csv survey.xml
measure "korrapin sss -> CSV" "$rows" "$korrapin" -f --from sss survey.xml back.csv
echo "read back: $(($(wc -l < back.csv) - 1)) records"
measure "korrapin CSV -> sssf" "$rows" "$korrapin" -f --to sssf in.csv fixed.xml
measure "korrapin sssf -> CSV" "$rows" "$korrapin" -f --from sss fixed.xml back2.csv
echo "read back: $(($(wc -l < back2.csv) - 1)) records"
