#!/bin/sh
# Makes the Stata files of this folder with R foreign (Debian package r-cran-foreign). Run from
# this folder; the files are small and checked in.
set -e
cd "$(dirname "$0")"
# A table without rows whose text column foreign writes as a string of width 0 ("str0").
Rscript -e '
library(foreign)
write.dta(data.frame(x = numeric(0), s = character(0), stringsAsFactors = FALSE), "foreign_str0.dta")'
