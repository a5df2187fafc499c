#!/bin/sh
# Writing an Excel 97 workbook: 65,535 rows (with the names row the format's 65,536) x 20 columns
# (ids, twelve numbers, five texts from a small set, a date, a flag) as delimited text, converted
# to xls with the korrapin command and, beside it, with LibreOffice and Gnumeric's ssconvert, each
# where installed. Times and peak memory come from /usr/bin/time.
#
#   bench/csv_to_xls.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-65535}
work=$(mktemp -d "${TMPDIR:-/tmp}/xls_write_bench.XXXXXX")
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

measure "korrapin" "$korrapin" -f book.csv out.xls
ls -l out.xls | awk '{ printf "out.xls: %d bytes\n", $5 }'
if command -v soffice >/dev/null; then
    measure "libreoffice" soffice --headless -env:UserInstallation=file://"$work/lo" --convert-to xls --outdir lo book.csv
fi
if command -v ssconvert >/dev/null; then
    measure "gnumeric ssconvert" ssconvert -T Gnumeric_Excel:excel_biff8 book.csv gnumeric.xls
fi
