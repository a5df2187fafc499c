#!/bin/sh
# Converting fixed-column text described by a schema (.krs with its .dat) to CSV: CASES rows x 20
# columns (11 numbers, some with implied decimals, 1 date, 8 strings, some fields blank) with the
# korrapin command, beside pandas read_fwf + to_csv on the same data, at a quarter of the rows and
# at all of them, so that rows per second and peak memory can be compared: korrapin's memory must
# not grow with the row count. Times and peak memory come from /usr/bin/time.
#
#   bench/krs_to_csv.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/krs_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Columns: id 1-8, n1..n10 at 8 columns each from 9 on (n3, n6, n9 with two implied decimals),
# born 89-98 (MM/DD/YYYY), s1..s8 at 10 columns each from 99 on.
cat > schema.txt <<'SCHEMA'
FILE LABEL "Benchmark"
DATA LIST
  id 1-8 (L)
  n1 9-16 n2 17-24 n3 25-32 (F8.2) n4 33-40 n5 41-48 n6 49-56 (F8.2)
  n7 57-64 n8 65-72 n9 73-80 (F8.2) n10 81-88
  born 89-98 (%m/%d/%Y)
  s1 TO s8 99-178 (A10)
VARIABLE LABELS id 'Row number' born 'Date of birth'
SCHEMA

make_dat() {
    awk -v n="$1" 'BEGIN {
        srand(7);
        for (i = 1; i <= n; i++) {
            line = sprintf("%8d", i);
            for (k = 1; k <= 10; k++) {
                v = (rand() < 0.02) ? "" : int(rand() * 10000000);
                line = line sprintf("%8s", v);
            }
            line = line sprintf("%02d/%02d/%04d", 1 + i % 12, 1 + i % 28, 1950 + i % 70);
            for (k = 1; k <= 8; k++) line = line sprintf("%-10s", "w" (i * k) % 100000);
            print line;
        }
    }' > "$2"
}

measure() {
    label=$1
    rows=$2
    shift 2
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        awk -v l="$label" -v r="$rows" -v s="$seconds" -v k="$kib" \
            'BEGIN { printf "%-32s %8.2f s  %10.0f rows/s  %8d KiB peak\n", l, s, (s > 0 ? r / s : 0), k }'
    else
        printf '%-32s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

cat > pandas_fwf.py <<'PY'
import sys
import pandas as pd
specs = [(0, 8)] + [(8 + 8 * k, 16 + 8 * k) for k in range(10)] + [(88, 98)] + [(98 + 10 * k, 108 + 10 * k) for k in range(8)]
names = ["id"] + ["n%d" % k for k in range(1, 11)] + ["born"] + ["s%d" % k for k in range(1, 9)]
frame = pd.read_fwf(sys.argv[1], colspecs=specs, names=names, header=None)
for n in ("n3", "n6", "n9"):
    frame[n] = frame[n] / 100
frame.to_csv(sys.argv[2], index=False)
PY

quarter=$((cases / 4))
make_dat "$quarter" small.dat
make_dat "$cases" large.dat
cp schema.txt small.krs
cp schema.txt large.krs
ls -l small.dat large.dat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin $quarter rows" "$quarter" "$korrapin" -f small.krs out_small.csv
measure "korrapin $cases rows" "$cases" "$korrapin" -f large.krs out_large.csv
measure "pandas read_fwf $quarter rows" "$quarter" /usr/bin/python3 pandas_fwf.py small.dat pd_small.csv
measure "pandas read_fwf $cases rows" "$cases" /usr/bin/python3 pandas_fwf.py large.dat pd_large.csv
lines=$(wc -l < out_large.csv)
echo "written: $lines lines (names line included)"
