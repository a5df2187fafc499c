#!/bin/sh
# Makes the SPSS system files of this folder with PSPP and R haven (Debian packages pspp and
# r-cran-haven). Run from this folder; the files are small and checked in.
set -e
cd "$(dirname "$0")"
pspp fixtures.sps >/dev/null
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
