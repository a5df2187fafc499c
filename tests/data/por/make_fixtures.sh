#!/bin/sh
# Makes the SPSS portable files of this folder with PSPP and ReadStat (Debian packages pspp and
# readstat). Run from this folder; the files are small and checked in.
set -e
cd "$(dirname "$0")"
pspp fixtures.sps >/dev/null
readstat pspp.sav readstat.por >/dev/null
rm -f pspp.sav
