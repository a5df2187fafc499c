#!/bin/sh
# An undated EViews workfile of ROWS x 20 double series (made by bench/wf1_make.cpp with the tests'
# byte builder) to CSV with the korrapin command and with gretlcli (open, store .csv). Prints wall
# time and peak memory of each from /usr/bin/time.
#
#   bench/wf1_to_csv.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). Needs a C++
# compiler; gretlcli is optional.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/wf1_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

c++ -O2 -std=c++20 -I "$root/tests" -I "$root" -o wf1_make "$root/bench/wf1_make.cpp"
./wf1_make data.wf1 "$rows"

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-28s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$rows rows x 20 columns"
ls -l data.wf1 | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin .wf1 -> .csv" "$korrapin" -f data.wf1 k.csv
if command -v gretlcli >/dev/null 2>&1; then
    printf 'open %s\nstore %s\n' "$work/data.wf1" "$work/g.csv" > run.inp
    measure "gretlcli .wf1 -> .csv" env HOME="$work" gretlcli -b run.inp
fi
