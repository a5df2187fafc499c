#!/bin/sh
# Opening R's default-saved .rds of 1,000,000 rows x 20 columns (bench/rds_data.R): the korrapin
# command reading the object and its dictionary and passing over the rows without writing any
# (a condition no row meets), beside R's readRDS() of the same file. Times and peak memory come
# from /usr/bin/time.
#
#   bench/rds_open.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/rds_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
Rscript "$root/bench/rds_data.R" "$cases"

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$cases rows x 20 columns"
ls -l data.rds | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin open data.rds" "$korrapin" -f data.rds none.csv --where "id < 0"
measure "R readRDS data.rds" Rscript -e 'invisible(readRDS("data.rds"))'
