#!/bin/sh
# OpenDocument spreadsheets beside LibreOffice and Gnumeric's ssconvert (each where installed):
#   1. a ROWS-row x 20-column spreadsheet (default 1,000,000 rows: numbers, texts, dates and
#      times, blank stretches as repeats, as LibreOffice writes them) converted to CSV;
#   2. 65,536 rows of CSV (the writer's limit) converted to a spreadsheet.
# Times and peak memory come from /usr/bin/time.
#
#   bench/ods.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/ods_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > make.py <<'PY'
import random, sys, zipfile
rows = int(sys.argv[1])
random.seed(1)
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
words = ["alpha", "beta", "gamma", "Zo\u00eb", "\u65e5\u672c\u8a9e"]
with zipfile.ZipFile("book.ods", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
    with z.open("content.xml", "w", force_zip64=True) as f:
        out = ['<?xml version="1.0" encoding="UTF-8"?><office:document-content %s office:version="1.2">'
               '<office:body><office:spreadsheet><table:table table:name="Data"><table:table-row>' % ns]
        out += ['<table:table-cell office:value-type="string"><text:p>c%d</text:p></table:table-cell>' % j
                for j in range(20)]
        out.append("</table:table-row>")
        for i in range(rows):
            cells = []
            for j in range(14):
                v = round(random.gauss(0, 1000), 3)
                cells.append('<table:table-cell office:value-type="float" office:value="%r"><text:p>%r</text:p>'
                             '</table:table-cell>' % (v, v))
            for j in range(4):
                cells.append('<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>'
                             % random.choice(words))
            d = random.randint(1, 28)
            cells.append('<table:table-cell office:value-type="date" office:date-value="2001-02-%02d">'
                         '<text:p>02/%02d/01</text:p></table:table-cell>' % (d, d))
            cells.append('<table:table-cell office:value-type="time" office:time-value="PT%02dH30M00S">'
                         '<text:p>%02d:30:00</text:p></table:table-cell>' % (d % 24, d % 24))
            out.append("<table:table-row>" + "".join(cells) + "</table:table-row>")
            if len(out) > 2000:
                f.write("".join(out).encode())
                out = []
        out.append('<table:table-row table:number-rows-repeated="%d"><table:table-cell '
                   'table:number-columns-repeated="1024"/></table:table-row>' % (1048576 - rows - 1 if rows < 1048575 else 1))
        out.append("</table:table></office:spreadsheet></office:body></office:document-content>")
        f.write("".join(out).encode())
with open("rows.csv", "w") as f:
    f.write(",".join("c%d" % j for j in range(20)) + "\n")
    for i in range(65536):
        f.write(",".join([repr(round(random.gauss(0, 1000), 3)) for j in range(16)] +
                         [random.choice(words) for j in range(4)]) + "\n")
PY
/usr/bin/python3 make.py "$rows"
ls -l book.ods | awk '{ printf "book.ods: %d bytes\n", $5 }'

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        printf '%-32s %8.2f s  %8d KiB peak\n' "$label" "$seconds" "$kib"
    else
        printf '%-32s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

measure "korrapin ods to csv" "$korrapin" -f -s wks-blank-rows=use book.ods out.csv
if command -v ssconvert >/dev/null; then measure "gnumeric ods to csv" ssconvert book.ods gnumeric.csv; fi
if command -v soffice >/dev/null; then
    measure "libreoffice ods to csv" soffice --headless -env:UserInstallation=file://"$work/lo" --convert-to csv --outdir "$work/lo_out" book.ods
fi
for f in out.csv gnumeric.csv lo_out/book.csv; do
    [ -f "$f" ] && echo "$f: $(wc -l < "$f") lines (names line included)" || echo "$f: not written"
done
measure "korrapin csv to ods" "$korrapin" -f rows.csv rows.ods
if command -v ssconvert >/dev/null; then measure "gnumeric csv to ods" ssconvert rows.csv gnumeric.ods; fi
if command -v soffice >/dev/null; then
    measure "libreoffice csv to ods" soffice --headless -env:UserInstallation=file://"$work/lo" --convert-to ods --outdir "$work/lo_out" rows.csv
fi
ls -l rows.ods gnumeric.ods lo_out/rows.ods 2>/dev/null | awk '{ printf "%s: %d bytes\n", $9, $5 }'
