#!/bin/sh
# Writing SAS 7-9 datasets: a system file of 1,000,000 cases x 20 variables (16 numbers, one a
# datetime, 4 strings) made by PSPP, converted .sav -> .sas7bdat with the korrapin command, beside
# the readstat command line and R haven (read_sav, then write_sas); pandas counts the rows of our
# file back. Times and peak memory come from /usr/bin/time.
#
#   bench/sas7bdat_write.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sas7bdat_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
cat >> make.sps <<SPS
SAVE OUTFILE="big.sav" /COMPRESSED.
SPS
pspp make.sps >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >out.txt 2>err.txt && ! grep -qi error out.txt; then
        printf '%-36s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-36s failed: %s\n' "$label" "$(cat err.txt out.txt | head -c 200 | tr '\n' ' ')"
    fi
}

echo "$cases cases x 20 variables"
ls -l big.sav | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin big.sav -> .sas7bdat" "$korrapin" -f big.sav big.sas7bdat
measure "readstat big.sav -> .sas7bdat" readstat big.sav big_r.sas7bdat
measure "haven read_sav + write_sas" Rscript --vanilla -e \
    'haven::write_sas(haven::read_sav("big.sav"), "big_h.sas7bdat")'
ls -l big.sas7bdat big_r.sas7bdat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
printf 'pandas reads %s rows of big.sas7bdat\n' \
    "$(/usr/bin/python3 -c 'import pandas as pd; print(len(pd.read_sas("big.sas7bdat")))')"
