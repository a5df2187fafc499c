#!/bin/sh
# SAS CPORT libraries of 1,000,000 rows x 20 columns (16 numbers, 4 strings): a compressed library
# to CSV with the korrapin command, beside our own version-5 transport file of the same data (no
# other program reads or writes CPORT). The library is made from that transport file by
# bench/cport_from_xpt.cpp. Times and peak memory come from /usr/bin/time.
#
#   bench/cport.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). Needs pspp and
# a C++ compiler.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/cport_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$rows" > make.sps
echo 'SAVE OUTFILE="sample.sav" /UNCOMPRESSED.' >> make.sps
pspp make.sps >/dev/null
"$korrapin" -f --to sasx sample.sav v5.xpt >/dev/null
c++ -O2 -std=c++20 -I "$root/tests" -I "$root" -o from_xpt "$root/bench/cport_from_xpt.cpp" \
    "$root/platform/foreign_float.cpp"
./from_xpt v5.xpt lib.stc

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$rows rows x 20 columns"
ls -l v5.xpt lib.stc | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin compressed .stc -> .csv" "$korrapin" -f lib.stc lib.csv
measure "korrapin version 5 .xpt -> .csv" "$korrapin" -f v5.xpt v5.csv
cmp -s lib.csv v5.csv && echo "the two CSV files are the same" || echo "the CSV files differ"
