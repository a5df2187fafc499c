#!/bin/sh
# Makes the SPSS system files of this folder with PSPP and R haven (Debian packages pspp and
# r-cran-haven). Run from this folder; the files are small and checked in.
set -e
cd "$(dirname "$0")"
pspp fixtures.sps >/dev/null
pspp no_cases.sps >/dev/null
pspp long_missing.sps >/dev/null
pspp attributes.sps >/dev/null
pspp negative_zero.sps >/dev/null
pspp mrsets_documents.sps >/dev/null
pspp --syntax-encoding=UTF-8 attributes_1252.sps >/dev/null
Rscript -e '
library(haven)
d <- data.frame(num = c(1.5, NA, -3), txt = c("alpha", "", "gamma"),
                day = as.Date(c("2000-01-01", "1999-03-15", NA)), stringsAsFactors = FALSE)
d$lab <- labelled(c(1, 2, 1), c(yes = 1, no = 2))
attr(d$num, "label") <- "A number"
for (c in c("none", "byte", "zsav")) {
  ext <- if (c == "zsav") "zsav" else "sav"
  write_sav(d, paste0("haven_", c, ".", ext), compress = c)
}'
Rscript -e '
library(haven)
d <- data.frame(id = 1:4)
d$answer <- labelled_spss(c(1, 2, 99, 98), c(yes = 1, no = 2, refused = 99), na_values = c(98, 99))
d$level <- labelled_spss(c(1, 5, 9, -3), c(low = 1), na_range = c(8, 10))
d$comment <- labelled(c("a rather long answer", "short", "", "a rather long answer"),
                      c("Long one" = "a rather long answer", "Short one" = "short"))
d$when <- as.POSIXct(c("2020-01-02 03:04:05", NA, "1999-12-31 23:59:59", "2000-01-01 00:00:00"), tz = "UTC")
write_sav(d, "haven_missing.sav")'
Rscript -e '
library(haven)
d <- data.frame(id = 1:3)
d$code <- labelled_spss(c("refused answer", "not applicable", "a valid answer"),
                        na_values = c("refused answer", "not applicable"))
d$note <- labelled_spss(c("none at all here", "some text here", "qqqq"), na_values = "qqqq")
write_sav(d, "haven_long_missing.sav")'
