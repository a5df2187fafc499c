#!/bin/sh
# A JMP table of ROWS x 20 columns (doubles, integers, fixed and variable-length strings, wide
# level-6 layout with gzip-compressed string columns) to CSV with the korrapin command, printing
# wall time, peak memory and the table's size. No other program reads or writes JMP tables, so the
# table comes from the tests' builder (bench/jmp_table.cpp).
#
# Then the writer: the benchmarks' sample data (bench/sample_program.sh, ROWS x 20, made by PSPP)
# from .sav to .jmp and that table back to CSV. The writer holds every cell until the close, so
# its peak memory is about the table's size (the column data) plus 8 bytes of link per 248.
#
#   bench/jmp.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). Needs a C++
# compiler, zlib and PSPP.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/jmp_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
c++ -O2 -std=c++20 -I "$root/tests" -I "$root" -o jmp_table "$root/bench/jmp_table.cpp" -lz
./jmp_table table.jmp "$rows"
echo "$rows rows x 20 columns"
ls -l table.jmp | awk '{ printf "%s: %d bytes (%d KiB)\n", $9, $5, $5 / 1024 }'
if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$korrapin" -f table.jmp table.csv >/dev/null 2>err.txt; then
    printf '%-28s %s\n' "korrapin .jmp -> .csv" "$(cat time.txt)"
else
    printf '%-28s failed: %s\n' "korrapin .jmp -> .csv" "$(head -c 200 err.txt | tr '\n' ' ')"
fi

"$root/bench/sample_program.sh" "$rows" > make.sps
echo 'SAVE OUTFILE="in.sav".' >> make.sps
pspp make.sps >/dev/null
measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-28s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}
measure "korrapin .sav -> .jmp" "$korrapin" -f in.sav out.jmp
ls -l out.jmp | awk '{ printf "%s: %d bytes (%d KiB of column data and headers)\n", $9, $5, $5 / 1024 }'
measure "korrapin .jmp -> .csv" "$korrapin" -f out.jmp back.csv
