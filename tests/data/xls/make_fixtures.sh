#!/usr/bin/env bash
# Makes the peer-made workbooks of this folder: xlwt (python3-xlwt), Gnumeric's BIFF8 and BIFF5
# exports (gnumeric) and LibreOffice's Excel 97 export (libreoffice-calc-nogui).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 make_fixtures.py
ssconvert --export-type=Gnumeric_Excel:excel_biff8 xlwt_types.xls gnumeric_biff8.xls
# Gnumeric's BIFF5 export writes non-ASCII texts as UTF-16 that no reader reads back: ASCII only.
ssconvert --export-type=Gnumeric_Excel:excel_biff7 ascii.xls gnumeric_biff5.xls
tmp=$(mktemp -d)
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'xls:MS Excel 97' --outdir "$tmp" xlwt_types.xls
mv "$tmp"/xlwt_types.xls libreoffice.xls
rm -rf "$tmp"
# Defined names ('My Data'!$A$3:$C$8 and Other!$A$1:$B$2) as LibreOffice and Gnumeric store them.
tmp=$(mktemp -d)
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'xls:MS Excel 97' --outdir "$tmp" names.fods
mv "$tmp"/names.xls names_libreoffice.xls
rm -rf "$tmp"
ssconvert --export-type=Gnumeric_Excel:excel_biff8 names_libreoffice.xls names_gnumeric.xls
# Cells of rich text (a bold run inside the text, two paragraphs): LibreOffice keeps them in the
# string table, Gnumeric writes them as RSTRING records in both BIFF8 and BIFF5.
tmp=$(mktemp -d)
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'xls:MS Excel 97' --outdir "$tmp" rich_text.fods
mv "$tmp"/rich_text.xls rich_text_libreoffice.xls
rm -rf "$tmp"
ssconvert --export-type=Gnumeric_Excel:excel_biff8 rich_text_libreoffice.xls rich_text_gnumeric_biff8.xls
ssconvert --export-type=Gnumeric_Excel:excel_biff7 rich_text_libreoffice.xls rich_text_gnumeric_biff5.xls
# Texts longer than a record's room (a label of 3,000 characters, formula results of 4,500 and
# 6,000): Gnumeric runs them on into CONTINUE records, in BIFF8 cut within a UTF-16 character.
tmp=$(mktemp -d)
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to ods --outdir "$tmp" continued_text.fods
ssconvert --export-type=Gnumeric_Excel:excel_biff7 "$tmp"/continued_text.ods continued_text_gnumeric_biff7.xls
ssconvert --export-type=Gnumeric_Excel:excel_biff8 "$tmp"/continued_text.ods continued_text_gnumeric_biff8.xls
rm -rf "$tmp"
