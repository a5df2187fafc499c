#!/usr/bin/env bash
# Makes the peer-made workbooks of this folder: python3-openpyxl and pandas (make_fixtures.py),
# r-cran-openxlsx (write.xlsx and a named region), Gnumeric's two xlsx exports (gnumeric) and
# LibreOffice's (libreoffice-calc-nogui), and LibreOffice's of texts that look like escapes.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 make_fixtures.py
Rscript -e '
suppressMessages(library(openxlsx))
d <- data.frame(id = 1:3, score = c(2.5, -7.25, 1e10), city = c("Zo\u00eb", "\u65e5\u672c\u8a9e", "Paris"),
                day = as.Date(c("2020-01-31", "1900-03-01", "2001-09-09")),
                stamp = as.POSIXct(c("2020-01-31 13:45:30", "1999-12-31 23:59:59", "2001-09-09 01:46:40"), tz = "UTC"))
wb <- createWorkbook()
addWorksheet(wb, "Data")
writeData(wb, "Data", d)
createNamedRegion(wb, "Data", cols = 1:3, rows = 1:4, name = "DATA")
saveWorkbook(wb, "openxlsx.xlsx", overwrite = TRUE)'
ssconvert --export-type=Gnumeric_Excel:xlsx openpyxl_types.xlsx gnumeric.xlsx
ssconvert --export-type=Gnumeric_Excel:xlsx2 openpyxl_types.xlsx gnumeric2.xlsx
tmp=$(mktemp -d)
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$tmp" openpyxl_types.xlsx
mv "$tmp"/openpyxl_types.xlsx libreoffice.xlsx
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir "$tmp" openpyxl_1904.xlsx
mv "$tmp"/openpyxl_1904.xlsx libreoffice_1904.xlsx
# Texts that look like the "_xHHHH_" escapes of cell texts: LibreOffice writes their underscores
# as _x005F_.
printf 'n,text\n1,x_x000D_y\n2,a_x005F_b\n3,__x0041__\n4,_x00e9_\n' > "$tmp"/escapes.csv
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'xlsx:Calc MS Excel 2007 XML' \
    --infilter=CSV:44,34,76 --outdir "$tmp" "$tmp"/escapes.csv
mv "$tmp"/escapes.xlsx libreoffice_escapes.xlsx
rm -rf "$tmp"
