#!/bin/sh
# Converting an Excel 97 workbook to CSV: a 65,000-row x 20-column workbook written by pandas
# through xlwt (about 21 MB, a compound file with DIFAT sectors), converted with the korrapin
# command, and read beside it by xlrd, readxl, Gnumeric's ssconvert and LibreOffice (each where
# installed). Times and peak memory come from /usr/bin/time.
#
#   bench/xls_to_csv.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-65000}
work=$(mktemp -d "${TMPDIR:-/tmp}/xls_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - "$rows" <<'PY'
import sys, datetime, xlwt
rows = int(sys.argv[1])
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("data")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
names = ["id"] + ["n%d" % k for k in range(1, 12)] + ["d1", "d2"] + ["s%d" % k for k in range(1, 7)]
for c, n in enumerate(names):
    ws.write(0, c, n)
base = datetime.date(1950, 1, 1)
for i in range(1, rows + 1):
    ws.write(i, 0, i)
    for k in range(1, 12):
        ws.write(i, k, (i * 7919 + k * 104729) % 100000 / (100.0 if k % 4 else 1.0))
    ws.write(i, 12, base + datetime.timedelta(days=i % 25000), date)
    ws.write(i, 13, base + datetime.timedelta(days=(i * 3) % 25000), date)
    for k in range(6):
        ws.write(i, 14 + k, "text %d %d" % (k, i % (500 * (k + 1))))
wb.save("book.xls")
PY
ls -l book.xls | awk '{ printf "book.xls: %d bytes\n", $5 }'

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

measure "korrapin" "$korrapin" -f book.xls out.csv
cat > read_xlrd.py <<'PY'
import csv, sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
with open(sys.argv[2], "w", newline="") as f:
    w = csv.writer(f)
    for r in range(sheet.nrows):
        w.writerow(sheet.row_values(r))
PY
measure "xlrd" /usr/bin/python3 read_xlrd.py book.xls xlrd.csv
if command -v Rscript >/dev/null; then
    measure "readxl" Rscript -e 'write.csv(readxl::read_xls("book.xls"), "readxl.csv", row.names = FALSE)'
fi
if command -v ssconvert >/dev/null; then measure "gnumeric ssconvert" ssconvert book.xls gnumeric.csv; fi
if command -v soffice >/dev/null; then
    measure "libreoffice" soffice --headless -env:UserInstallation=file://"$work/lo" --convert-to csv book.xls
fi
echo "written: $(wc -l < out.csv) lines (names line included)"
