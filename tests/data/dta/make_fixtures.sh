#!/bin/sh
# Makes the Stata files of this folder with R foreign (Debian package r-cran-foreign). Run from
# this folder; the files are small and checked in.
set -e
cd "$(dirname "$0")"
# A table without rows whose text column foreign writes as a string of width 0 ("str0").
Rscript -e '
library(foreign)
write.dta(data.frame(x = numeric(0), s = character(0), stringsAsFactors = FALSE), "foreign_str0.dta")'
# Datasets of libreadstat (Debian package libreadstat-dev): every numeric storage type with its
# extremes and its lettered missing values, a label set of two variables with a lettered label, a
# note, and from release 117 a strL column whose texts share one block and one empty text.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O1 -o "$tmp/readstat_dta" readstat_dta.c -lreadstat
for release in 113 118; do "$tmp/readstat_dta" "readstat_$release.dta" "$release"; done
