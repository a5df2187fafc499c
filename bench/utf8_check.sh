#!/bin/sh
# The cost of checking UTF-8 text that is read and written as UTF-8: the CSV file of
# csv_to_csv.sh (CASES rows x 20 columns, 6 of them texts) and its system file converted
# CSV -> CSV, CSV -> .sav, .sav -> CSV and .sav -> .sav by the korrapin command as it runs by
# default (every string checked, bad bytes replaced and counted) and with -s suppress-char-conv=Y
# (no string looked at), the two runs of each conversion back to back, in REPEAT rounds. The
# machine may be busy: compare the pair within a round.
#
#   bench/utf8_check.sh [KORRAPIN] [CASES] [REPEAT]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
repeat=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/utf8_check.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$root/bench/common.sh"
cd "$work"
make_mixed_csv "$cases" in.csv
"$korrapin" -f in.csv in.sav >/dev/null
echo "$cases rows x 20 columns; $(nproc) cores"

round=1
while [ "$round" -le "$repeat" ]; do
    echo "round $round"
    for pair in "in.csv out.csv" "in.csv out.sav" "in.sav out.csv" "in.sav out.sav"; do
        set -- $pair
        sync
        measure "$1 -> $2 checked" "$cases" "$korrapin" -f "$1" "$2"
        sync
        measure "$1 -> $2 unchecked" "$cases" "$korrapin" -f -s suppress-char-conv=Y "$1" "$2"
    done
    round=$((round + 1))
done
