#!/bin/sh
# Makes the peer-written tables beside this script: foreign::write.dbf (asterisk numbers,
# "00000000" dates, NUL strings, "?" logicals, no 0x1A), the python3-dbf tables of
# make_python_dbf.py, and LibreOffice's conversion of a CSV file.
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
rm -rf "$tmp"
