#!/bin/sh
# Makes the SAS 7-9 datasets of this folder with independent programs (Debian packages r-cran-haven,
# readstat, pspp, libreadstat-dev). Run it here; the files are checked in.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# R haven: labels, BEST12, DATE9, DATETIME, TIME, lettered missing values.
Rscript --vanilla - <<'R'
library(haven)
df <- data.frame(id = c(1, 2, 3, NA, 5),
  name = c("alpha", "beta", "", "delta", "epsilon with blanks   "),
  when = as.Date(c("2020-01-01", "1960-01-01", "1899-12-31", NA, "1582-10-15")),
  stamp = as.POSIXct(c("2020-01-01 12:30:00", "1960-01-01 00:00:01", "1850-06-01 06:00:00", NA,
                       "2100-12-31 23:59:59"), tz = "UTC"),
  tod = hms::hms(c(0, 3600, 86399, NA, 45296)), stringsAsFactors = FALSE)
df$score <- labelled(c(1.5, tagged_na("A"), tagged_na("Z"), 7, -1e300))
attr(df$id, "label") <- "Identifier"
attr(df$name, "label") <- "Name of the row"
attr(df$score, "format.sas") <- "BEST12"
attr(df$when, "format.sas") <- "DATE9"
write_sas(df, "haven.sas7bdat")
R

# readstat from an SPSS file that PSPP writes.
cat > "$tmp/make.sps" <<SPS
DATA LIST FREE / num (F8.2) code (F3.0) word (A10) born (DATE11).
BEGIN DATA
1.25 1 first 01-JAN-2000
-3.5 2 second 31-DEC-1999
1e10 3 third 29-FEB-2024
0 99 "" 15-OCT-1582
END DATA.
VARIABLE LABELS num 'A number' word 'A word'.
SAVE OUTFILE='$tmp/pspp.sav'.
SPS
pspp "$tmp/make.sps" >/dev/null
readstat "$tmp/pspp.sav" readstat_from_pspp.sas7bdat >/dev/null

# A small generator over libreadstat: both layouts, plain and RLE-compressed rows.
cc -O1 -o "$tmp/gen" readstat_gen.c -lreadstat
for bits in 32 64; do
  for kind in plain rle; do
    "$tmp/gen" "readstat_${bits}_${kind}.sas7bdat" "$bits" "$kind" 500
  done
done
# With 24 more columns, whose names come first in the text subheader: the dataset label lies at
# byte 428 of it.
"$tmp/gen" readstat_label_past_256.sas7bdat 32 plain 4 24

# Numbers under SAS's built-in display formats (COMMA10.2, DOLLAR12.2, PERCENT8.1, E10., Z6., dates).
cc -O1 -o "$tmp/formats" readstat_formats.c -lreadstat
"$tmp/formats" readstat_formats.sas7bdat

# The example dataset r-cran-haven ships (SAS 9.4, 64-bit Windows, 64 KiB pages, a mix page).
cp /usr/lib/R/site-library/haven/examples/iris.sas7bdat iris.sas7bdat
