#!/bin/sh
# Converting a scipy-written 1,000,000 x 20 double matrix (bench/mat_data.py) to CSV in three
# forms, Level 5 plain and compressed and Level 4, with the korrapin command beside
# scipy.io.loadmat + pandas to_csv; then a MATLAB table of the same size (13 double, 3
# categorical, 2 cell-text and 2 string columns, made by bench/mat_table.cpp with the tests'
# builder), which no peer reads, beside the plain matrix. Times and peak memory come from
# /usr/bin/time.
#
#   bench/mat_to_csv.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/mat_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$root/bench/mat_data.py" "$rows"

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
for f in plain.mat packed.mat four.mat; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
    measure "korrapin $f" "$korrapin" -f "$f" out_k.csv
    measure "scipy + pandas $f" /usr/bin/python3 -c \
        "import scipy.io as s, pandas as p; p.DataFrame(s.loadmat('$f')['m']).to_csv('out_p.csv', index=False)"
done

c++ -O2 -std=c++20 -I "$root/tests" -I "$root" -o mat_table "$root/bench/mat_table.cpp" -lz
./mat_table table.mat "$rows"
ls -l table.mat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin table.mat" "$korrapin" -f table.mat out_t.csv
measure "korrapin plain.mat (same size)" "$korrapin" -f plain.mat out_k.csv
