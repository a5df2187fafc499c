#!/bin/sh
# Makes the peer-written tables beside this script: foreign::write.dbf (asterisk numbers,
# "00000000" dates, NUL strings, "?" logicals, no 0x1A), the python3-dbf tables of
# make_python_dbf.py, and LibreOffice's conversions of CSV files (one with accented texts and a
# date column, written in code pages 850 and 1252 and in UTF-8: LibreOffice's language driver
# byte is 0 whichever it writes).
set -eu
cd "$(dirname "$0")"
Rscript -e 'library(foreign)
d <- data.frame(x = c(1.5, NA, 3), s = c("ab", NA, "c"), dt = as.Date(c("2024-01-31", NA, "1999-12-31")),
                l = c(TRUE, NA, FALSE), i = c(1L, 2L, NA))
write.dbf(d, "r_foreign.dbf")'
/usr/bin/python3 make_python_dbf.py .
printf 'name,score,day\nann,1.5,2024-01-31\nbob,-2,\n' > lo_source.csv
tmp=$(mktemp -d)
soffice --headless -env:UserInstallation=file://$tmp --convert-to dbf --outdir . lo_source.csv >/dev/null 2>&1
printf 'name,score,day\nAnn\303\244 Gr\303\266\303\237e,1.5,2024-01-31\nB\303\270b \342\202\254,-2,\n\303\247\303\240,3.25,1999-12-31\n' > lo_accents.csv
# LibreOffice's character sets: 4 code page 850, 1 code page 1252, 76 UTF-8.
for set in 4:cp850 1:cp1252 76:utf8; do
    soffice --headless -env:UserInstallation=file://$tmp --infilter=CSV:44,34,76 \
        --convert-to "dbf:dBase:${set%%:*}" --outdir "$tmp" lo_accents.csv >/dev/null 2>&1
    mv "$tmp/lo_accents.dbf" "lo_accents_${set#*:}.dbf"
done
rm -rf "$tmp"
