#!/bin/sh
# ODBC data sources: a table of CASES rows x 20 columns in an SQLite file, read through the ODBC
# driver library to CSV beside `sqlite3 -csv`, and a CSV file of the same rows written to a new
# table beside `sqlite3 .import`. The source is made in a temporary folder (odbcinst.ini and
# odbc.ini through ODBCSYSINI and ODBCINI, the SQLite3 driver of libsqliteodbc).
#
#   bench/odbc.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
[ -f "$driver" ] || { echo "libsqliteodbc is not installed"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/odbc_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '[SQLite3]\nDriver=%s\n' "$driver" > odbcinst.ini
# StepAPI=1: the SQLite driver steps through the rows instead of holding the whole result.
printf '[bench]\nDriver=SQLite3\nDatabase=%s/bench.sqlite\nStepAPI=1\n' "$work" > odbc.ini
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

make_mixed_csv "$cases" data.csv
sqlite3 bench.sqlite ".import --csv data.csv t"
measure "korrapin odbc -> csv" "$cases" "$korrapin" -f --from odbc bench out.csv -s table=t
measure "sqlite3 -csv" "$cases" sqlite3 -csv bench.sqlite "SELECT * FROM t"
measure "korrapin csv -> odbc" "$cases" "$korrapin" data.csv --to odbc bench -s table=written
measure "sqlite3 .import" "$cases" sqlite3 bench.sqlite ".import --csv data.csv imported"
sqlite3 bench.sqlite "SELECT count(*) FROM written" | awk '{ printf "written: %d rows\n", $1 }'
