#!/bin/sh
# The big conversions beside the fastest peer for each, in alternating runs on the same files:
# .sav -> .dta beside readstat, .sav -> .por beside pspp-convert, a 100,000-row xlsx -> CSV beside
# R's readxl, the mixed CSV of csv_to_csv.sh -> xlsx beside openpyxl in write-only mode, and
# 400,000 distinct texts -> xlsx (korrapin alone). The system file is the sample data of
# sample_program.sh made by PSPP (bytecode-compressed), the workbook the one of xlsx_to_csv.sh
# written by openxlsx. Every round runs each pair once, korrapin first; the last lines give the
# median wall time of each run over the rounds and korrapin's share of its peer's time.
#
#   bench/speed_ratios.sh [KORRAPIN] [CASES] [CSV_ROWS] [REPEAT]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin); CASES (the
# system file, default 1,000,000), CSV_ROWS (the CSV written as xlsx, default 1,000,000; openpyxl
# takes minutes a run) and REPEAT (rounds, default 3).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
csv_rows=${3:-1000000}
repeat=${4:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/speed_ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
echo 'SAVE OUTFILE="in.sav" /COMPRESSED.' >> make.sps
pspp make.sps >/dev/null
Rscript -e '
suppressMessages(library(openxlsx))
set.seed(1)
n <- 100000L
d <- data.frame(id = seq_len(n))
for (j in 1:12) d[[paste0("x", j)]] <- round(rnorm(n) * 1000, 3)
for (j in 1:5) d[[paste0("s", j)]] <- sample(c("alpha", "beta", "gamma", "Zo\u00eb", "\u65e5\u672c\u8a9e"), n, TRUE)
d$day <- as.Date("2000-01-01") + sample(0:9000, n, TRUE)
d$flag <- sample(c(TRUE, FALSE), n, TRUE)
write.xlsx(d, "book.xlsx")'
make_mixed_csv "$csv_rows" mixed.csv
awk 'BEGIN { print "id,text"; for (i = 1; i <= 400000; i++) printf "%d,distinct text %d\n", i, i * 7 }' > texts.csv
# openpyxl's write-only mode, fed the numbers as numbers (the dates stay texts).
cat > openpyxl_write.py <<'PY'
import csv, sys
from openpyxl import Workbook
book = Workbook(write_only=True)
sheet = book.create_sheet()
def value(text):
    if text == "":
        return None
    try:
        return int(text) if text.lstrip("-").isdigit() else float(text)
    except ValueError:
        return text
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = csv.reader(f)
    sheet.append(next(rows))
    for row in rows:
        sheet.append([value(v) for v in row])
book.save(sys.argv[2])
PY
ls -l in.sav book.xlsx mixed.csv texts.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'

# run LABEL COMMAND...: one timed run, its wall time kept under LABEL.
run() {
    label=$1
    shift
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        printf '%-28s %8.2f s  %8d KiB peak\n' "$label" "$seconds" "$kib"
        echo "$seconds" >> "times.$(echo "$label" | tr ' >/' '___')"
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

median() {
    f="times.$(echo "$1" | tr ' >/' '___')"
    [ -f "$f" ] && sort -n "$f" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

i=1
while [ "$i" -le "$repeat" ]; do
    echo "round $i"
    run "korrapin sav->dta" "$korrapin" -f in.sav out.dta
    run "readstat sav->dta" readstat -f in.sav peer.dta
    run "korrapin sav->por" "$korrapin" -f in.sav out.por
    run "pspp-convert sav->por" pspp-convert in.sav peer.por
    run "korrapin xlsx->csv" "$korrapin" -f book.xlsx out.csv
    run "readxl xlsx->csv" Rscript -e 'write.csv(readxl::read_xlsx("book.xlsx"), "peer.csv", row.names = FALSE)'
    run "korrapin csv->xlsx" "$korrapin" -f mixed.csv out.xlsx
    run "openpyxl csv->xlsx" /usr/bin/python3 openpyxl_write.py mixed.csv peer.xlsx
    run "korrapin 400k texts->xlsx" "$korrapin" -f texts.csv texts.xlsx
    rm -f out.* peer.* texts.xlsx
    i=$((i + 1))
done

echo "medians over $repeat rounds"
for pair in "sav->dta readstat" "sav->por pspp-convert" "xlsx->csv readxl" "csv->xlsx openpyxl"; do
    set -- $pair
    ours=$(median "korrapin $1")
    theirs=$(median "$2 $1")
    awk -v c="$1" -v p="$2" -v a="$ours" -v b="$theirs" \
        'BEGIN { printf "%-12s korrapin %7.2f s  %-12s %7.2f s  ratio %.2f\n", c, a, p, b, (b > 0 ? a / b : 0) }'
done
printf '400k texts->xlsx korrapin %s s\n' "$(median "korrapin 400k texts->xlsx")"
