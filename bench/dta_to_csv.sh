#!/bin/sh
# Converting Stata datasets of 1,000,000 observations x 20 variables to CSV with the korrapin
# command, beside the readstat command line and pandas (read_stata, then to_csv) on the same file:
# a release 118 file that pandas writes (16 numbers, value labels, 3 strings and a strL column),
# and the .dta that readstat makes of the benchmarks' sample data. Times and peak memory come from
# /usr/bin/time.
#
#   bench/dta_to_csv.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/dta_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - "$cases" <<'PY'
import sys
import numpy as np, pandas as pd
n = int(sys.argv[1])
i = np.arange(1, n + 1)
frame = pd.DataFrame({"id": i.astype(np.int32)})
for k in range(1, 16):
    frame["n%d" % k] = (i % (97 + k)) / (k + 1.0)
frame["grade"] = (i % 3).astype(np.int8)
frame["s1"] = pd.Series(i % 1000).astype(str)
frame["s2"] = "row " + pd.Series(i).astype(str)
frame["note"] = np.where(i % 10 == 0, "a longer note " * 20, "short note")
frame.to_stata("pandas.dta", write_index=False, version=118, convert_strl=["note"],
               value_labels={"grade": {0: "low", 1: "mid", 2: "high"}})
PY
"$root/bench/sample_program.sh" "$cases" > make.sps
echo 'SAVE OUTFILE="sample.sav".' >> make.sps
pspp make.sps >/dev/null
readstat sample.sav sample.dta >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$cases observations x 20 variables"
for f in pandas.dta sample.dta; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
    measure "korrapin $f" "$korrapin" -f "$f" out_k.csv
    measure "readstat $f" readstat "$f" out_r.csv
    measure "pandas $f" /usr/bin/python3 -c "import sys, pandas as pd; pd.read_stata(sys.argv[1]).to_csv(sys.argv[2])" "$f" out_p.csv
    rm -f out_k.csv out_r.csv out_p.csv
done
