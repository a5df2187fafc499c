#!/bin/sh
# Converting an Excel 2007 workbook to CSV: a 100,000-row x 20-column workbook written by R's
# openxlsx (about 13 MB, 76 MB of sheet XML; numbers, shared strings, dates and booleans),
# converted with the korrapin command, and read beside it by readxl, openpyxl in read-only mode,
# pandas.read_excel, Gnumeric's ssconvert and LibreOffice (each where installed). Times and peak
# memory come from /usr/bin/time.
#
#   bench/xlsx_to_csv.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/xlsx_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

Rscript -e '
suppressMessages(library(openxlsx))
set.seed(1)
n <- as.integer(commandArgs(trailingOnly = TRUE)[1])
d <- data.frame(id = seq_len(n))
for (j in 1:12) d[[paste0("x", j)]] <- round(rnorm(n) * 1000, 3)
for (j in 1:5) d[[paste0("s", j)]] <- sample(c("alpha", "beta", "gamma", "Zo\u00eb", "\u65e5\u672c\u8a9e"), n, TRUE)
d$day <- as.Date("2000-01-01") + sample(0:9000, n, TRUE)
d$flag <- sample(c(TRUE, FALSE), n, TRUE)
write.xlsx(d, "book.xlsx")' "$rows"
ls -l book.xlsx | awk '{ printf "book.xlsx: %d bytes\n", $5 }'

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        printf '%-24s %8.2f s  %8d KiB peak\n' "$label" "$seconds" "$kib"
    else
        printf '%-24s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

measure "korrapin" "$korrapin" -f book.xlsx out.csv
measure "readxl" Rscript -e 'write.csv(readxl::read_xlsx("book.xlsx"), "readxl.csv", row.names = FALSE)'
cat > read_openpyxl.py <<'PY'
import csv, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]
with open(sys.argv[2], "w", newline="") as f:
    w = csv.writer(f)
    for row in sheet.iter_rows(values_only=True):
        w.writerow(row)
PY
measure "openpyxl read-only" /usr/bin/python3 read_openpyxl.py book.xlsx openpyxl.csv
measure "pandas.read_excel" /usr/bin/python3 -c 'import pandas; pandas.read_excel("book.xlsx").to_csv("pandas.csv", index=False)'
if command -v ssconvert >/dev/null; then measure "gnumeric ssconvert" ssconvert book.xlsx gnumeric.csv; fi
if command -v soffice >/dev/null; then
    measure "libreoffice" soffice --headless -env:UserInstallation=file://"$work/lo" --convert-to csv book.xlsx
fi
echo "written: $(wc -l < out.csv) lines (names line included)"
