#!/bin/sh
# Converting an S-PLUS object of 1,000,000 rows x 20 columns (written by the korrapin command from
# the mixed CSV of common.sh) to CSV with the korrapin command, beside R's foreign::read.S and
# write.csv. Times and peak memory come from /usr/bin/time.
#
#   bench/splus_to_csv.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/splus_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"
make_mixed_csv "$rows" in.csv
"$korrapin" -f in.csv --to splus data.sdd >/dev/null
ls -l data.sdd | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin S-PLUS to CSV" "$rows" "$korrapin" -f --from splus data.sdd out_k.csv
measure "R read.S + write.csv" "$rows" Rscript -e 'write.csv(foreign::read.S("data.sdd"), "out_r.csv")'
