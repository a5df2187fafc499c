#!/bin/sh
# Paradox tables: the 20-column mixed CSV of csv_to_csv.sh (default 1,000,000 rows) converted to
# a .db table and back with the korrapin command; then PEER_ROWS rows (default 100,000) converted
# to a table by korrapin and by Gnumeric's Paradox export (ssconvert, gnumeric-plugins-extra),
# whose CSV header cells must give each field's type and size. Wall time and peak memory from
# /usr/bin/time.
#
#   bench/paradox.sh [KORRAPIN] [ROWS] [PEER_ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
peer_rows=${3:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/paradox_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

make_mixed_csv "$rows" in.csv
ls -l in.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin CSV -> .db" "$rows" "$korrapin" -f in.csv out.db
ls -l out.db | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin .db -> CSV" "$rows" "$korrapin" -f out.db back.csv
echo "read back: $(($(wc -l < back.csv) - 1)) records"

# The same columns for Gnumeric: numbers as N, the dates as texts (its export takes no date
# format from a CSV), the strings as A fields of 20 characters.
head -n $((peer_rows + 1)) in.csv > peer.csv
{
    printf '"id,N,8"'
    for k in 1 2 3 4 5 6 7 8 9 10 11; do printf ',"n%d,N,8"' "$k"; done
    printf ',"d1,A,10","d2,A,10"'
    for k in 1 2 3 4 5 6; do printf ',"s%d,A,20"' "$k"; done
    printf '\n'
    tail -n +2 peer.csv
} > peer_typed.csv
measure "korrapin CSV -> .db" "$peer_rows" "$korrapin" -f peer.csv peer.db
if command -v ssconvert >/dev/null 2>&1; then
    measure "ssconvert CSV -> .db" "$peer_rows" ssconvert -T Gnumeric_paradox:paradox peer_typed.csv peer_g.db
else
    echo "ssconvert not installed (gnumeric-plugins-extra): the peer is not measured"
fi
