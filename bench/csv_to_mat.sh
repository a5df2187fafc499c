#!/bin/sh
# MAT-file outputs: two CSV files of CASES rows converted to the Level 5 dataset file (.mat) and
# to the Level 4 matrix (--to matlab) with the korrapin command, beside pandas read_csv +
# scipy.io.savemat (texts as cell arrays). One file is csv_to_csv.sh's mixed data (12 numbers,
# 2 dates, 6 texts, some values missing), the other 20 columns of doubles. Wall time and peak
# memory come from /usr/bin/time; the output sizes follow. Both writers hold the whole dataset
# until the file is written, so the peak memory of ours should stay near the output's size.
#
#   bench/csv_to_mat.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/mat_bench.XXXXXX")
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
}' > mixed.csv

awk -v n="$cases" 'BEGIN {
    srand(11);
    for (k = 1; k <= 20; k++) printf "%sx%d", (k > 1 ? "," : ""), k;
    printf "\n";
    for (i = 1; i <= n; i++) {
        line = sprintf("%.6f", rand() * 1000000 - 500000);
        for (k = 2; k <= 20; k++) line = line sprintf(",%.6f", rand() * 1000000 - 500000);
        print line;
    }
}' > doubles.csv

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

cat > peer.py <<'PY'
import sys, pandas as pd, scipy.io as sio
df = pd.read_csv(sys.argv[1])
columns = {}
for name in df.columns:
    c = df[name]
    columns[name] = c.to_numpy(dtype=object).reshape(-1, 1) if c.dtype == object else c.to_numpy(dtype=float).reshape(-1, 1)
sio.savemat(sys.argv[2], columns)
PY

for data in mixed doubles; do
    measure "korrapin $data.csv -> .mat (dataset)" "$korrapin" -f "$data.csv" "ours_$data.mat"
    measure "korrapin $data.csv -> .mat (Level 4)" "$korrapin" -f --to matlab "$data.csv" "ours4_$data.mat"
    measure "pandas + savemat $data.csv -> .mat" /usr/bin/python3 -W ignore peer.py "$data.csv" "peer_$data.mat"
done
ls -l ./*.csv ./*.mat | awk '{ printf "%-24s %12d bytes\n", $9, $5 }'
