#!/bin/sh
# Converting a SAS program with its fixed-column data (.sas beside .dat) to CSV: CASES rows x 20
# columns (11 numbers, 1 date read with DATE11., 8 strings, some fields blank) with the korrapin
# command, beside pandas read_fwf + to_csv on the same data and columns, at a quarter of the rows
# and at all of them, so that rows per second and peak memory can be compared: korrapin's memory
# must not grow with the row count. Times and peak memory come from /usr/bin/time.
#
#   bench/sas_program_to_csv.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sas_program_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

# Columns: id 1-8, n1..n10 at 8 columns each from 9 on, born 89-99 (DD-Mon-YYYY), s1..s8 at 10
# columns each from 100 on.
program() {
    cat <<SAS
FILENAME raw '$1' LRECL=179 ;
PROC FORMAT ;
   VALUE yesno 1 = 'Yes' 0 = 'No' ;
DATA bench ;
INFILE raw ;
INPUT id 1-8 n1 9-16 n2 17-24 n3 25-32 n4 33-40 n5 41-48 n6 49-56 n7 57-64 n8 65-72
      n9 73-80 n10 81-88 @89 born DATE11.
      s1 \$ 100-109 s2 \$ 110-119 s3 \$ 120-129 s4 \$ 130-139
      s5 \$ 140-149 s6 \$ 150-159 s7 \$ 160-169 s8 \$ 170-179 ;
LABEL id = 'Row number' born = 'Date of birth' ;
IF n1 = 9999999 THEN n1 = . ;
RUN ;
SAS
}

make_dat() {
    awk -v n="$1" 'BEGIN {
        srand(7);
        split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mon, " ");
        for (i = 1; i <= n; i++) {
            line = sprintf("%8d", i);
            for (k = 1; k <= 10; k++) {
                v = (rand() < 0.02) ? "" : int(rand() * 10000000);
                line = line sprintf("%8s", v);
            }
            line = line sprintf("%02d-%s-%04d", 1 + i % 28, mon[1 + i % 12], 1950 + i % 70);
            for (k = 1; k <= 8; k++) line = line sprintf("%-10s", "w" (i * k) % 100000);
            print line;
        }
    }' > "$2"
}

cat > pandas_fwf.py <<'PY'
import sys
import pandas as pd
specs = [(0, 8)] + [(8 + 8 * k, 16 + 8 * k) for k in range(10)] + [(88, 99)] + [(99 + 10 * k, 109 + 10 * k) for k in range(8)]
names = ["id"] + ["n%d" % k for k in range(1, 11)] + ["born"] + ["s%d" % k for k in range(1, 9)]
frame = pd.read_fwf(sys.argv[1], colspecs=specs, names=names, header=None)
frame["born"] = pd.to_datetime(frame["born"], format="%d-%b-%Y")
frame.to_csv(sys.argv[2], index=False)
PY

quarter=$((cases / 4))
make_dat "$quarter" small.dat
make_dat "$cases" large.dat
program small.dat > small.sas
program large.dat > large.sas
ls -l small.dat large.dat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin $quarter rows" "$quarter" "$korrapin" -f small.sas out_small.csv
measure "korrapin $cases rows" "$cases" "$korrapin" -f large.sas out_large.csv
measure "pandas read_fwf $quarter rows" "$quarter" /usr/bin/python3 pandas_fwf.py small.dat pd_small.csv
measure "pandas read_fwf $cases rows" "$cases" /usr/bin/python3 pandas_fwf.py large.dat pd_large.csv
lines=$(wc -l < out_large.csv)
echo "written: $lines lines (names line included)"
