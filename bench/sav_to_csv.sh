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
korrapin=${1:-$root/build/release/tools/korrapin}
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sav_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > make.sps <<SPS
INPUT PROGRAM.
LOOP #i = 1 TO $cases.
COMPUTE id = #i.
COMPUTE n1 = MOD(#i, 97).
COMPUTE n2 = #i / 7.
COMPUTE n3 = MOD(#i, 5) - 2.
COMPUTE n4 = #i * 1.25.
COMPUTE n5 = MOD(#i, 1000) / 10.
COMPUTE n6 = MOD(#i, 3).
COMPUTE n7 = SQRT(#i).
COMPUTE n8 = MOD(#i, 151).
COMPUTE n9 = #i / 3.
COMPUTE n10 = MOD(#i, 2).
COMPUTE n11 = LN(#i).
COMPUTE n12 = MOD(#i, 60).
COMPUTE n13 = #i * 100.
COMPUTE n14 = MOD(#i, 11) * 0.5.
COMPUTE n15 = 13166064000 + #i * 60.
STRING s1 (A8) /s2 (A16) /s3 (A24) /s4 (A40).
COMPUTE s1 = STRING(MOD(#i, 1000), F4.0).
COMPUTE s2 = CONCAT("row ", STRING(#i, F8.0)).
COMPUTE s3 = "constant text".
COMPUTE s4 = CONCAT("a longer value ", STRING(MOD(#i, 77), F3.0)).
END CASE.
END LOOP.
END FILE.
END INPUT PROGRAM.
FORMATS n15 (DATETIME20).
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
