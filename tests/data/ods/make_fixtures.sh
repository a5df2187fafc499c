#!/usr/bin/env bash
# Makes the peer-made spreadsheets of this folder: python3-odf and pandas (make_fixtures.py), then
# LibreOffice's (libreoffice-calc) and Gnumeric's (gnumeric) own writing of odfpy.ods and of a
# delimited text.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 make_fixtures.py
tmp=$(mktemp -d)
cp odfpy.ods "$tmp"/in.ods
soffice --headless -env:UserInstallation=file://"$tmp" --convert-to 'ods:calc8' --outdir "$tmp/out" "$tmp"/in.ods
mv "$tmp"/out/in.ods libreoffice.ods
ssconvert --export-type=Gnumeric_OpenCalc:odf odfpy.ods gnumeric.ods 2>/dev/null
# From delimited text both infer dates, times and percentages and write them with their styles.
printf 'num,pct,text,day,stamp,clock,flag\n1.5,25%%,Zo\303\253 \346\227\245,2024-12-31,2021-06-01 08:00:00,13:45:30,TRUE\n-2,,a  b,1900-03-01,1999-12-31 23:59:59,23:00:00,FALSE\n3,50%%,x,2000-02-29,2000-02-29 12:00:00,00:00:01,TRUE\n' > "$tmp"/typed.csv
soffice --headless -env:UserInstallation=file://"$tmp" --infilter=CSV:44,34,76,1 --convert-to 'ods:calc8' --outdir "$tmp/out" "$tmp"/typed.csv
mv "$tmp"/out/typed.ods libreoffice_csv.ods
ssconvert --export-type=Gnumeric_OpenCalc:odf "$tmp"/typed.csv gnumeric_csv.ods 2>/dev/null
# Formulas whose results are errors, in a column of numbers, beside texts that only look like
# errors: LibreOffice marks them calcext:value-type="error", Gnumeric writes the error's text as
# the string value.
printf 'n,e,t\n1,=1/0,#N/A\n2,=NA(),x\n3,=SQRT(-1),y\n4,2.5,z\n' > "$tmp"/errors.csv
soffice --headless -env:UserInstallation=file://"$tmp" --infilter=CSV:44,34,76,1 --convert-to 'ods:calc8' --outdir "$tmp/out" "$tmp"/errors.csv
mv "$tmp"/out/errors.ods errors_libreoffice.ods
ssconvert --export-type=Gnumeric_OpenCalc:odf "$tmp"/errors.csv errors_gnumeric.ods 2>/dev/null
rm -rf "$tmp"
