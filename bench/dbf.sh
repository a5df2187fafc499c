#!/bin/sh
# dBASE tables: a CSV file of CASES rows x 20 columns (12 numbers, 2 dates, 6 strings, some values
# missing) converted to .dbf and the table back to CSV with the korrapin command, beside R's
# foreign::write.dbf and foreign::read.dbf on the same data. Times and peak memory come from
# /usr/bin/time; the memory must not grow with the row count.
#
#   bench/dbf.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/dbf_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

awk -v n="$cases" 'BEGIN {
    srand(7);
    printf "id,n1,n2,n3,n4,n5,n6,n7,n8,n9,n10,n11,d1,d2,s1,s2,s3,s4,s5,s6\n";
    for (i = 1; i <= n; i++) {
        line = i;
        for (k = 1; k <= 11; k++) {
            if (k % 4 == 0) v = int(rand() * 100000);
            else v = sprintf("%.2f", rand() * 100000 - 50000);
            if (rand() < 0.02) v = "";
            line = line "," v;
        }
        line = line sprintf(",%d/%02d/%d,%d/%02d/%d", 1 + i % 12, 1 + i % 28, 1950 + i % 70,
                            1 + (i * 7) % 12, 1 + (i * 3) % 28, 2000 + i % 25);
        line = line ",name " i ",city " i % 100 ",alpha,beta gamma,x" i % 7 "," i * 13 " units";
        print line;
    }
}' > data.csv

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        awk -v l="$label" -v r="$cases" -v s="$seconds" -v k="$kib" \
            'BEGIN { printf "%-28s %8.2f s  %10.0f rows/s  %8d KiB peak\n", l, s, (s > 0 ? r / s : 0), k }'
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

measure "korrapin csv -> dbf" "$korrapin" -f data.csv out.dbf
measure "korrapin dbf -> csv" "$korrapin" -f out.dbf back.csv
if command -v Rscript >/dev/null; then
    measure "foreign::write.dbf" Rscript -e 'd <- read.csv("data.csv"); foreign::write.dbf(d, "r.dbf")'
    measure "foreign::read.dbf" Rscript -e 'd <- foreign::read.dbf("out.dbf")'
fi
ls -l out.dbf | awk '{ printf "out.dbf: %d bytes\n", $5 }'
