#!/bin/sh
# Makes the format catalog of this folder and the dataset that names its formats with libreadstat
# (Debian package libreadstat-dev). Run it here; the files are checked in. Neither haven nor the
# readstat command reads the catalog back ("Unable to read from file"): its directory page is left
# empty and its location records name wrong offsets past the first entry.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O1 -o "$tmp/gen" readstat_catalog.c -lreadstat
"$tmp/gen" readstat.sas7bcat readstat_labelled.sas7bdat
