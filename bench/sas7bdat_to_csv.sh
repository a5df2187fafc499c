#!/bin/sh
# Converting a SAS 7-9 dataset of 1,000,000 rows x 20 columns (16 numbers, 4 strings) to CSV and to
# an SPSS system file with the korrapin command, beside the readstat command line and pandas
# (read_sas + to_csv, CSV only), for the
# uncompressed file readstat writes from the benchmarks' sample data and an RLE-compressed copy made
# through libreadstat (which pandas 1.5 cannot read). Times and peak memory come from /usr/bin/time.
#
#   bench/sas7bdat_to_csv.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). Needs pspp,
# readstat, libreadstat-dev and python3-pandas.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sas7bdat_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$rows" > make.sps
echo 'SAVE OUTFILE="sample.sav" /UNCOMPRESSED.' >> make.sps
pspp make.sps >/dev/null
readstat sample.sav plain.sas7bdat >/dev/null
cc -O2 -o rle_copy "$root/bench/sas7bdat_rle_copy.c" -lreadstat
./rle_copy sample.sav rle.sas7bdat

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
for f in plain.sas7bdat rle.sas7bdat; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
    measure "korrapin $f" "$korrapin" -f "$f" out_k.csv
    measure "readstat $f" readstat "$f" out_r.csv
    measure "pandas $f" /usr/bin/python3 -c "import pandas, sys; pandas.read_sas(sys.argv[1]).to_csv(sys.argv[2])" \
        "$f" out_p.csv
    measure "korrapin -v $f" "$korrapin" -v -f "$f" out_k.csv
    [ "$f" = plain.sas7bdat ] && measure "korrapin --trace-data $f" "$korrapin" --trace-data -f "$f" out_k.csv
    measure "korrapin $f to .sav" "$korrapin" -f "$f" out_k.sav
    measure "readstat $f to .sav" readstat "$f" out_r.sav
    rm -f out_k.csv out_r.csv out_p.csv out_k.sav out_r.sav
done
