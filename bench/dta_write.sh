#!/bin/sh
# Writing Stata datasets: a file of 1,000,000 cases x 20 variables (16 numbers, 4 strings, the
# 40-byte one written as a strL) made by PSPP, converted CSV -> .dta and .sav -> .dta (release
# 118) with the korrapin command, beside the readstat command line (.sav -> .dta) and pandas
# (read_csv, then to_stata with version 118 and the 40-byte column as a strL). Times and peak
# memory come from /usr/bin/time.
#
#   bench/dta_write.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/dta_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
cat >> make.sps <<SPS
SAVE OUTFILE="in.sav" /COMPRESSED.
SPS
pspp make.sps >/dev/null
pspp-convert in.sav in.csv

cat > to_stata.py <<PY
import pandas as pd
d = pd.read_csv("in.csv")
d.to_stata("out_pd.dta", version=118, convert_strl=["s4"], write_index=False)
PY

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >out.txt 2>err.txt && ! grep -qi error out.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(cat err.txt out.txt | head -c 200 | tr '\n' ' ')"
    fi
}

echo "$cases cases x 20 variables"
ls -l in.sav in.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
# The strL threshold 40 makes s4 (40 bytes) a strL and leaves the narrower strings fixed.
measure "korrapin in.sav -> .dta" "$korrapin" -f -s stata-strL-threshold=40 in.sav out_k.dta
measure "readstat in.sav -> .dta" readstat -f in.sav out_r.dta
rm -f out_k.dta out_r.dta
measure "korrapin in.csv -> .dta" "$korrapin" -f -s stata-strL-threshold=40 in.csv out_k.dta
measure "pandas read_csv + to_stata 118" /usr/bin/python3 to_stata.py
ls -l out_k.dta out_pd.dta 2>/dev/null | awk '{ printf "%s: %d bytes\n", $9, $5 }'
