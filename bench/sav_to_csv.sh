#!/bin/sh
# Converting an SPSS system file of 1,000,000 cases x 20 variables (16 numbers, 4 strings) to CSV
# with the korrapin command, beside pspp-convert and the readstat command line on the same file,
# plain, bytecode-compressed and zlib-compressed. Times and peak memory come from /usr/bin/time.
#
#   bench/sav_to_csv.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sav_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
cat >> make.sps <<SPS
SAVE OUTFILE="plain.sav" /UNCOMPRESSED.
SAVE OUTFILE="bytecode.sav" /COMPRESSED.
SAVE OUTFILE="zlib.zsav" /ZCOMPRESSED.
SPS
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

echo "$cases cases x 20 variables"
for f in plain.sav bytecode.sav zlib.zsav; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
    measure "korrapin $f" "$korrapin" -f "$f" out_k.csv
    measure "pspp-convert $f" pspp-convert "$f" out_p.csv
    measure "readstat $f" readstat "$f" out_r.csv
    rm -f out_k.csv out_p.csv out_r.csv
done
