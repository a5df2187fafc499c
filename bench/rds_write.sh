#!/bin/sh
# R outputs: a CSV file of CASES rows x 20 columns (the data of csv_to_parquet.sh) and the same data
# as an SPSS system file, written as .rds and .rdata by the korrapin command, beside R reading the
# same file (read.csv, haven::read_sav) and saving it with saveRDS and save: wall time and peak
# memory from /usr/bin/time. R's own saveRDS is timed alone too.
#
#   bench/rds_write.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/rds_bench.XXXXXX")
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
"$korrapin" -f large.csv large.sav >/dev/null 2>&1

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

measure "korrapin csv -> rds" "$korrapin" -f large.csv ours.rds
measure "korrapin csv -> rdata" "$korrapin" -f large.csv ours.rdata
measure "korrapin sav -> rds" "$korrapin" -f large.sav ours_sav.rds
measure "korrapin sav -> rdata" "$korrapin" -f large.sav ours_sav.rdata
measure "R read.csv + saveRDS" Rscript -e "saveRDS(read.csv('large.csv'), 'peer.rds')"
measure "R read.csv + save" Rscript -e "large <- read.csv('large.csv'); save(large, file = 'peer.rdata')"
measure "R read_sav + saveRDS" Rscript -e "saveRDS(haven::read_sav('large.sav'), 'peer_sav.rds')"
Rscript -e "x <- readRDS('peer.rds'); cat(sprintf('%-40s %8.2f s\n', 'R saveRDS alone', system.time(saveRDS(x, 'again.rds'))[['elapsed']]))"
ls -l ours.rds ours.rdata ours_sav.rds peer.rds peer.rdata peer_sav.rds
