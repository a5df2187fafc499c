#!/bin/sh
# GenStat books: a CSV file of CASES rows x 20 columns (the mixed data of common.sh) written as a
# book by the korrapin command and read back to CSV. No other program reads or writes books, so
# ours are measured alone. Wall time and peak memory from /usr/bin/time; the writer holds every
# value once, in 1 KB blocks, and the reader holds the selected sheet's columns.
#
#   bench/gwb.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/gwb_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

make_mixed_csv "$cases" large.csv
measure "korrapin csv -> gwb" "$cases" "$korrapin" -f large.csv ours.gwb
measure "korrapin gwb -> csv" "$cases" "$korrapin" -f ours.gwb back.csv
ls -l large.csv ours.gwb
printf 'rows read back: %s\n' "$(($(wc -l < back.csv) - 1))"
