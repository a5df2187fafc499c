#!/bin/sh
# EViews workfiles: a CSV file of CASES rows x 20 columns (the data of csv_to_parquet.sh) written
# as a workfile by the korrapin command (which runs its pre-pass for the case count first), then
# read back by gretl (gretlcli stores it as CSV) and by the korrapin command. No independent
# program writes workfiles, so gretl only reads. Wall time and peak memory from /usr/bin/time;
# the writer holds one block of 1,000 observations per variable, so its peak stays flat as CASES
# grows.
#
#   bench/csv_to_wf1.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/wf1_write_bench.XXXXXX")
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
        line = line ",\"name " i "\",\"city, " i % 100 "\",alpha,\"say \"\"hi\"\"\",x" i % 7 ",\"" i * 13 " units\"";
        print line;
    }
}' > large.csv

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt; then
        read -r seconds kib < time.txt
        awk -v l="$label" -v r="$cases" -v s="$seconds" -v k="$kib" \
            'BEGIN { printf "%-40s %8.2f s  %10.0f rows/s  %8d KiB peak\n", l, s, (s > 0 ? r / s : 0), k }'
    else
        printf '%-40s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

printf 'open %s/ours.wf1\nset csv_digits 17\nstore %s/gretl.csv\n' "$work" "$work" > read.inp
measure "korrapin csv -> wf1" "$korrapin" -f large.csv ours.wf1
measure "gretlcli wf1 -> csv" env HOME="$work" gretlcli -b read.inp
measure "korrapin wf1 -> csv" "$korrapin" -f ours.wf1 ours.csv
ls -l ours.wf1
printf 'rows read back: gretl %s, korrapin %s\n' "$(($(wc -l < gretl.csv) - 1))" "$(($(wc -l < ours.csv) - 1))"
