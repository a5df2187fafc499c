#!/bin/sh
# Gauss data sets: CASES rows (default 1,000,000) x 20 numbers, made as CSV, converted to a
# version 96 data set and back to CSV with the korrapin command. No program in Debian or npm reads
# or writes Gauss files, so only our own times are measured: wall time and peak memory from
# /usr/bin/time. Both directions stream one row at a time.
#
#   bench/gauss.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/gauss_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

awk -v n="$cases" 'BEGIN { srand(5); printf "x1"; for (k = 2; k <= 20; k++) printf ",x%d", k; printf "\n";
    for (i = 0; i < n; i++) { line = sprintf("%.4f", rand() * 1000);
        for (k = 2; k <= 20; k++) line = line "," (rand() < 0.02 ? "" : sprintf("%.4f", rand() * 1000 - 500));
        print line } }' > in.csv
ls -l in.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin CSV -> Gauss 96" "$cases" "$korrapin" -f in.csv out.dat
ls -l out.dat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin Gauss 96 -> CSV" "$cases" "$korrapin" -f out.dat back.csv
echo "read back: $(($(wc -l < back.csv) - 1)) records"
