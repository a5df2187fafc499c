#!/bin/sh
# SAS transport files of 1,000,000 rows x 20 columns (16 numbers, 4 strings): a version-8 file to
# CSV with the korrapin command beside the readstat command line, and the system file of the same
# data to a transport file with both. Times and peak memory come from /usr/bin/time.
#
#   bench/xpt.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). Needs pspp and
# readstat.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/xpt_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$rows" > make.sps
echo 'SAVE OUTFILE="sample.sav" /UNCOMPRESSED.' >> make.sps
pspp make.sps >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$rows rows x 20 columns"
measure "korrapin sample.sav -> .xpt" "$korrapin" -f sample.sav out_k.xpt
measure "readstat sample.sav -> .xpt" readstat sample.sav out_r.xpt
ls -l out_r.xpt | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin .xpt -> .csv" "$korrapin" -f out_r.xpt out_k.csv
measure "readstat .xpt -> .csv" readstat out_r.xpt out_r.csv
measure "korrapin version 5 .xpt -> .csv" sh -c "\"$korrapin\" -f --to sasx sample.sav v5.xpt >/dev/null && \"$korrapin\" -f v5.xpt v5.csv"
