#!/bin/sh
# Converting R's default-saved data of 1,000,000 rows x 20 columns (bench/rds_data.R), as a .rds
# object and as a workspace, to CSV with the korrapin command, beside R itself (readRDS or load,
# then write.csv) and data.table's fwrite. Times and peak memory come from /usr/bin/time.
#
#   bench/rds_to_csv.sh [KORRAPIN] [CASES]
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
for f in data.rds data.rdata; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
    measure "korrapin $f" "$korrapin" -f "$f" out_k.csv
done
measure "R readRDS + write.csv" Rscript -e 'write.csv(readRDS("data.rds"), "out_r.csv")'
measure "R load + write.csv" Rscript -e 'load("data.rdata"); write.csv(df, "out_r.csv")'
measure "R readRDS + fwrite" Rscript -e 'data.table::fwrite(readRDS("data.rds"), "out_f.csv")'
