#!/bin/sh
# DDI Codebook documents with delimited data: the 20-column CSV of csv_to_csv.sh (CASES rows)
# converted to a codebook and its data file by the korrapin command (its pre-pass for the case
# count included) and back to CSV, beside the plain CSV to CSV conversion. No independent program
# converts DDI Codebook, so the baseline is our own delimited text: the codebook route should stay
# within 10% of CSV to CSV plus the pre-pass. Wall time and peak memory from /usr/bin/time.
#
#   bench/ddic.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/ddic_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

make_mixed_csv "$cases" large.csv
measure "korrapin csv -> csv" "$cases" "$korrapin" -f large.csv copy.csv
measure "korrapin csv -> ddic" "$cases" "$korrapin" -f --to ddic large.csv ours.xml
measure "korrapin ddic -> csv" "$cases" "$korrapin" -f --from ddic ours.xml back.csv
ls -l ours.xml ours.dat
printf 'rows read back: %s\n' "$(($(wc -l < back.csv) - 1))"
