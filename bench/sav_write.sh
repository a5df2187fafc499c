#!/bin/sh
# Writing SPSS system files: a file of 1,000,000 cases x 20 variables (16 numbers, 4 strings) made by
# PSPP, converted .sav -> .sav and CSV -> .sav with the korrapin command, beside pspp-convert and the
# readstat command line (.sav -> .sav) and PSPP's own GET DATA (CSV -> .sav; neither pspp-convert nor
# readstat reads CSV without a metadata file). Times and peak memory come from /usr/bin/time.
#
#   bench/sav_write.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sav_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
cat >> make.sps <<SPS
SAVE OUTFILE="in.sav" /COMPRESSED.
SPS
pspp make.sps >/dev/null
pspp-convert in.sav in.csv

cat > csv.sps <<SPS
GET DATA /TYPE=TXT /FILE="in.csv" /ARRANGEMENT=DELIMITED /DELCASE=LINE /FIRSTCASE=2
  /DELIMITERS="," /QUALIFIER='"'
  /VARIABLES=id F8 $(for k in 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do printf 'n%s F16.4 ' $k; done)n15 DATETIME20
  s1 A8 s2 A16 s3 A24 s4 A40.
SAVE OUTFILE="out_p.sav" /COMPRESSED.
SPS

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
measure "korrapin in.sav -> .sav" "$korrapin" -f in.sav out_k.sav
measure "pspp-convert in.sav -> .sav" pspp-convert in.sav out_p.sav
measure "readstat in.sav -> .sav" readstat -f in.sav out_r.sav
rm -f out_k.sav out_p.sav out_r.sav
measure "korrapin in.csv -> .sav" "$korrapin" -f in.csv out_k.sav
measure "pspp GET DATA in.csv -> .sav" pspp csv.sps
