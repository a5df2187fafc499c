#!/bin/sh
# Writing SPSS, Stata and SAS programs with their fixed-column data: a file of 1,000,000 cases x 20
# variables made by PSPP, converted .sav -> .sps/.dat, .sav -> .do/.dct/.dat, .sav -> .sas/.dat and
# .sav -> .fix with its three programs with the korrapin
# command (which runs its width pre-pass first), beside PSPP writing the same columns as fixed text
# (GET FILE, WRITE OUTFILE). Times and peak memory come from /usr/bin/time.
#
#   bench/program_write.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/program_write_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
cat >> make.sps <<SPS
SAVE OUTFILE="in.sav" /COMPRESSED.
SPS
pspp make.sps >/dev/null

cat > write.sps <<SPS
GET FILE="in.sav".
WRITE OUTFILE="out_p.dat" /ALL.
EXECUTE.
SPS

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >out.txt 2>err.txt && ! grep -qi error out.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(cat err.txt out.txt | head -c 200 | tr '\n' ' ')"
    fi
}

echo "$cases cases x 20 variables"
ls -l in.sav | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin in.sav -> .sps/.dat" "$korrapin" -f in.sav out_k.sps
measure "korrapin in.sav -> .do/.dct/.dat" "$korrapin" -f in.sav out_s.do
measure "korrapin in.sav -> .sas/.dat" "$korrapin" -f in.sav out_a.sas
measure "korrapin in.sav -> .fix + 3 programs" "$korrapin" -f in.sav out_f.fix
measure "pspp WRITE OUTFILE in.sav -> .dat" pspp write.sps
ls -l out_k.dat out_s.dat out_a.dat out_f.fix out_p.dat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
