#!/usr/bin/env bash
# Makes the peer-made delimited texts of this folder: pandas (make_fixtures.py), R's write.csv2
# (r-base-core), and LibreOffice (libreoffice-calc) and Gnumeric (gnumeric) exporting one workbook
# as a German user's Calc and a German locale write it (Gnumeric writes a minus as U+2212,
# which none of the peers reads as a number).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
/usr/bin/python3 make_fixtures.py "$tmp"/book.xlsx
Rscript -e 'd <- data.frame(id = 1:4, "Größe" = c(1234.5, -0.25, NA, 1e6), check.names = FALSE,
  Stadt = c("Zürich", "a;b", "say \"hi\"", "line1\nline2"),
  Datum = as.Date(c("2024-01-31", "1999-12-01", "2000-02-29", NA)))
  write.csv2(d, "r_write_csv2.csv", row.names = FALSE, fileEncoding = "UTF-8")
  write.table(d, "r_write_table_tab_latin1.txt", sep = "\t", dec = ",", row.names = FALSE,
              fileEncoding = "latin1")
  # write.table heads the row names with nothing: one name fewer than fields on every record.
  r <- data.frame(id = 1:3, "say \"hi\"" = c("x", "a,b", NA), n = c(1.5, NA, -2), check.names = FALSE,
                  row.names = c("r1", "r2", "r3"))
  write.table(r, "r_write_table_row_names.csv", sep = ",", qmethod = "double")'
# Octave (octave) writes a value that is not a number as NaN.
octave --no-gui --eval "csvwrite('octave_csvwrite_nan.csv', [1 NaN 0.25; 2 Inf NaN; 3 -Inf 1e-300])" >/dev/null 2>&1
# Calc's locale, as a German installation has it, makes its decimal commas.
mkdir -p "$tmp"/profile/user
cat > "$tmp"/profile/user/registrymodifications.xcu <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/L10N"><prop oor:name="ooSetupSystemLocale" oor:op="fuse"><value>de-DE</value></prop></item>
</oor:items>
XCU
export_calc() {  # filter options, file name
    soffice -env:UserInstallation=file://"$tmp"/profile --headless \
        --convert-to "csv:Text - txt - csv (StarCalc):$1" --outdir "$tmp"/out "$tmp"/book.xlsx >/dev/null
    mv "$tmp"/out/book.csv "$2"
}
export_calc 59,34,76,1,,1031 libreoffice_de_semicolon_utf8.csv
export_calc 59,34,1,1,,1031 libreoffice_de_semicolon_cp1252.csv
export_calc 9,34,65535,1,,1031 libreoffice_de_tab_utf16.txt
ssconvert -O 'separator=; format=preserve locale=de_DE.utf8 charset=UTF-8 quoting-mode=always' \
    --export-type=Gnumeric_stf:stf_assistant "$tmp"/book.xlsx gnumeric_de_semicolon.csv 2>/dev/null
rm -rf "$tmp"
