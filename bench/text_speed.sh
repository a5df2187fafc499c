#!/bin/sh
# Whole conversions of a large delimited file beside independent programs, in one run: a CSV file
# of CASES rows x 20 columns (the generator of csv_to_csv.sh) converted CSV -> CSV, CSV -> .sav,
# .sav -> CSV and .sav -> .sav with the korrapin command (each also on one thread),
# CSV -> CSV with DuckDB (its default threads; the pinned npm packages of the Parquet oracle
# tests, installed under the build tree) and .sav -> CSV / .sav -> .sav with pspp-convert. Each run is repeated REPEAT times and every
# figure printed (elapsed seconds and peak memory from /usr/bin/time): the machine may be busy,
# so compare figures of the same round, never across runs.
#
#   bench/text_speed.sh [KORRAPIN] [CASES] [REPEAT]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
repeat=${3:-3}
npm_dir="$root/build/release/npm-oracles"
work=$(mktemp -d "${TMPDIR:-/tmp}/text_speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -d "$npm_dir/node_modules/@duckdb/node-api" ]; then
    mkdir -p "$npm_dir"
    cp "$root/tests/oracle/parquet/package.json" "$root/tests/oracle/parquet/package-lock.json" "$npm_dir/"
    (cd "$npm_dir" && npm install --no-audit --no-fund >/dev/null)
fi
cp "$root/bench/npm/duckdb_copy.mjs" "$npm_dir/"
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
}' > in.csv
"$korrapin" -f in.csv in.sav >/dev/null
echo "$cases rows x 20 columns; $(nproc) cores"
ls -l in.csv in.sav | awk '{ printf "%s: %d bytes\n", $9, $5 }'

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e %M" -o time.txt "$@" >out.txt 2>err.txt; then
        read -r seconds kib < time.txt
        printf '%-32s %7.2f s %9d KiB\n' "$label" "$seconds" "$kib"
    else
        printf '%-32s failed: %s\n' "$label" "$(cat err.txt out.txt | head -c 200 | tr '\n' ' ')"
    fi
    rm -f out.csv out.sav
}

round=1
while [ "$round" -le "$repeat" ]; do
    echo "round $round"
    measure "korrapin CSV -> CSV" "$korrapin" -f in.csv out.csv
    measure "korrapin CSV -> CSV, 1 thread" "$korrapin" --threads 1 -f in.csv out.csv
    measure "duckdb CSV -> CSV" node "$npm_dir/duckdb_copy.mjs" in.csv out.csv
    measure "korrapin CSV -> .sav" "$korrapin" -f in.csv out.sav
    measure "korrapin CSV -> .sav, 1 thread" "$korrapin" --threads 1 -f in.csv out.sav
    measure "korrapin .sav -> CSV" "$korrapin" -f in.sav out.csv
    measure "korrapin .sav -> CSV, 1 thread" "$korrapin" --threads 1 -f in.sav out.csv
    measure "pspp-convert .sav -> CSV" pspp-convert in.sav out.csv
    # The binary round trip takes well under a second, less than the kernel may still spend
    # writing back the output of the run before: each of these two starts on clean pages.
    sync
    measure "korrapin .sav -> .sav" "$korrapin" -f in.sav out.sav
    sync
    measure "korrapin .sav -> .sav, 1 thread" "$korrapin" --threads 1 -f in.sav out.sav
    sync
    measure "pspp-convert .sav -> .sav" pspp-convert in.sav out.sav
    round=$((round + 1))
done
