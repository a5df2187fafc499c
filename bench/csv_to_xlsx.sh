#!/bin/sh
# Writing an Excel 2007 workbook: the 100,000-row x 20-column data of bench/xlsx_to_csv.sh (ids,
# twelve numbers, five texts from a small set, a date, a flag) as delimited text, converted to
# xlsx with the korrapin command and, beside it, with LibreOffice, Gnumeric's ssconvert, R's
# openxlsx (write.xlsx of the data read with read.csv) and pandas (to_excel through openpyxl),
# each where installed. Times and peak memory come from /usr/bin/time; with ROWS 1000000 the
# command's memory stays that of 100,000 rows (only the distinct texts are kept).
#
#   bench/csv_to_xlsx.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/xlsx_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

Rscript -e '
set.seed(1)
n <- as.integer(commandArgs(trailingOnly = TRUE)[1])
d <- data.frame(id = seq_len(n))
for (j in 1:12) d[[paste0("x", j)]] <- round(rnorm(n) * 1000, 3)
for (j in 1:5) d[[paste0("s", j)]] <- sample(c("alpha", "beta", "gamma", "Zo\u00eb", "\u65e5\u672c\u8a9e"), n, TRUE)
d$day <- as.Date("2000-01-01") + sample(0:9000, n, TRUE)
d$flag <- as.integer(sample(c(TRUE, FALSE), n, TRUE))
write.csv(d, "book.csv", row.names = FALSE, fileEncoding = "UTF-8")' "$rows"
ls -l book.csv | awk '{ printf "book.csv: %d bytes\n", $5 }'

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

measure "korrapin" "$korrapin" -f book.csv out.xlsx
ls -l out.xlsx | awk '{ printf "out.xlsx: %d bytes\n", $5 }'
if command -v soffice >/dev/null; then
    measure "libreoffice" soffice --headless -env:UserInstallation=file://"$work/lo" --convert-to xlsx --outdir lo book.csv
fi
if command -v ssconvert >/dev/null; then measure "gnumeric ssconvert" ssconvert book.csv gnumeric.xlsx; fi
measure "openxlsx write.xlsx" Rscript -e 'openxlsx::write.xlsx(read.csv("book.csv", encoding = "UTF-8"), "openxlsx.xlsx")'
measure "pandas to_excel" /usr/bin/python3 -c 'import pandas; pandas.read_csv("book.csv").to_excel("pandas.xlsx", index=False)'
