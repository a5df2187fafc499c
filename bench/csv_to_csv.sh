#!/bin/sh
# Converting delimited text to delimited text: a CSV file of CASES rows x 20 columns (12 numbers
# with and without decimals, 2 dates, 6 strings, some of them quoted with a comma or a doubled
# quote, some values missing) converted with the korrapin command, at a quarter of the rows and
# at all of them, so that the rows per second and the peak memory of both sizes can be compared:
# the memory must not grow with the row count. Times and peak memory come from /usr/bin/time.
#
#   bench/csv_to_csv.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/csv_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

make_csv() {
    awk -v n="$1" 'BEGIN {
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
            line = line ",\"name " i "\",\"city, " i % 100 "\",alpha,\"say \"\"hi\"\"\",x" i % 7 ",\"" i * 13 " units\"";
            print line;
        }
    }' > "$2"
}

measure() {
    label=$1
    rows=$2
    shift 2
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        awk -v l="$label" -v r="$rows" -v s="$seconds" -v k="$kib" \
            'BEGIN { printf "%-28s %8.2f s  %10.0f rows/s  %8d KiB peak\n", l, s, (s > 0 ? r / s : 0), k }'
    else
        printf '%-28s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

quarter=$((cases / 4))
make_csv "$quarter" small.csv
make_csv "$cases" large.csv
ls -l small.csv large.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin $quarter rows" "$quarter" "$korrapin" -f small.csv out_small.csv
measure "korrapin $cases rows" "$cases" "$korrapin" -f large.csv out_large.csv
lines=$(wc -l < out_large.csv)
echo "written: $lines lines (names line included)"
