#!/bin/sh
# HTML tables and Epi Info files beside their peers, on the CSV of csv_to_csv.sh (CASES rows x 20
# columns): CSV to HTML with the korrapin command, with pandas (read_csv, then to_html) and with
# gnumeric's ssconvert; the Epi Info file korrapin makes from it converted back to CSV with
# korrapin and with R (foreign::read.epiinfo, then write.csv). Wall time and peak memory come
# from /usr/bin/time; the peers hold the whole table in memory, korrapin one record.
#
#   bench/html_epi.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/html_epi_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

make_mixed_csv "$cases" in.csv
ls -l in.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'

measure "korrapin CSV -> HTML" "$cases" "$korrapin" -f in.csv out.html
measure "pandas to_html" "$cases" /usr/bin/python3 -c \
    'import pandas as pd; pd.read_csv("in.csv").to_html("pandas.html", index=False)'
measure "ssconvert CSV -> HTML" "$cases" ssconvert in.csv gnumeric.html

"$korrapin" -f in.csv in.rec >/dev/null
ls -l in.rec | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin .rec -> CSV" "$cases" "$korrapin" -f in.rec rec.csv
measure "R read.epiinfo + write.csv" "$cases" Rscript -e \
    'write.csv(foreign::read.epiinfo("in.rec"), "r.csv", row.names = FALSE)'
