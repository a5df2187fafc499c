#!/bin/sh
# Writing Parquet: a CSV file of CASES rows x 20 columns (the data of csv_to_csv.sh) converted to
# Parquet with the korrapin command and with DuckDB (COPY ... TO ... (FORMAT parquet)), each at
# its default threads and at one, with the default codec (snappy in both) and with gzip; then
# the 20-variable SPSS file of sample_program.sh (made by PSPP) converted to Parquet, at a
# quarter of the rows and at all of them: wall time and peak memory from /usr/bin/time. DuckDB
# then reads our files back: same row count and column sums.
#
#   bench/csv_to_parquet.sh [KORRAPIN] [CASES] [REPEAT]
#
# The CSV runs come REPEAT times (default 1), each round the programs one after the other, so
# that on a shared machine the figures of one round compare like with like; with hyperfine
# installed, the all-thread runs then once more through it.
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin). DuckDB comes
# from the oracle tests' npm folder (build/asan/npm-oracles), installed there when missing.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
repeat=${3:-1}
npm_dir=${NPM_ORACLES:-$root/build/asan/npm-oracles}
work=$(mktemp -d "${TMPDIR:-/tmp}/parquet_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -d "$npm_dir/node_modules/@duckdb/node-api" ]; then
    mkdir -p "$npm_dir"
    cp "$root/tests/oracle/parquet/package.json" "$root/tests/oracle/parquet/package-lock.json" "$npm_dir/"
    (cd "$npm_dir" && npm install --no-audit --no-fund >/dev/null)
fi
# A small DuckDB runner: the SQL of its arguments, the first row's values printed.
cat > "$npm_dir/bench_duckdb.mjs" <<'JS'
import { DuckDBInstance } from '@duckdb/node-api';
const [threads, ...sql] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:', threads === 'default' ? {} : { threads });
const c = await db.connect();
let last = [];
for (const q of sql) last = (await c.runAndReadAll(q)).getRowsJson();
if (last.length) console.log(last[0].join(' '));
JS
duckdb() { node "$npm_dir/bench_duckdb.mjs" "$@"; }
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
            'BEGIN { printf "%-40s %8.2f s  %10.0f rows/s  %8d KiB peak\n", l, s, (s > 0 ? r / s : 0), k }'
    else
        printf '%-40s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

quarter=$((cases / 4))
make_csv "$quarter" small.csv
make_csv "$cases" large.csv
measure "korrapin csv $quarter rows" "$quarter" "$korrapin" -f small.csv small.parquet
round=1
while [ "$round" -le "$repeat" ]; do
    [ "$repeat" -gt 1 ] && echo "round $round"
    measure "korrapin csv $cases rows" "$cases" "$korrapin" -f large.csv large.parquet
    measure "korrapin csv $cases rows (1 thread)" "$cases" "$korrapin" --threads 1 -f large.csv large1.parquet
    cmp -s large.parquet large1.parquet || echo "snappy files differ between the thread counts"
    measure "duckdb csv $cases rows (threads)" "$cases" node "$npm_dir/bench_duckdb.mjs" default \
        "COPY (SELECT * FROM read_csv('large.csv')) TO 'duck.parquet' (FORMAT parquet)"
    measure "duckdb csv $cases rows (1 thread)" "$cases" node "$npm_dir/bench_duckdb.mjs" 1 \
        "COPY (SELECT * FROM read_csv('large.csv')) TO 'duck1.parquet' (FORMAT parquet)"
    # gzip pages: the command at its default threads and at one, DuckDB likewise.
    measure "korrapin csv $cases rows gzip" "$cases" "$korrapin" -f large.csv large_gz.parquet \
        -s parquet-compression=gzip
    measure "korrapin csv $cases rows gzip (1 thread)" "$cases" "$korrapin" --threads 1 -f large.csv large_gz1.parquet \
        -s parquet-compression=gzip
    cmp -s large_gz.parquet large_gz1.parquet || echo "gzip files differ between the thread counts"
    measure "duckdb csv $cases rows gzip (threads)" "$cases" node "$npm_dir/bench_duckdb.mjs" default \
        "COPY (SELECT * FROM read_csv('large.csv')) TO 'duck_gz.parquet' (FORMAT parquet, COMPRESSION gzip)"
    measure "duckdb csv $cases rows gzip (1 thread)" "$cases" node "$npm_dir/bench_duckdb.mjs" 1 \
        "COPY (SELECT * FROM read_csv('large.csv')) TO 'duck_gz1.parquet' (FORMAT parquet, COMPRESSION gzip)"
    round=$((round + 1))
done

# With hyperfine installed, the all-thread runs of both programs once more through it (HYPERFINE_RUNS
# runs each, default 5, after one warm-up): mean and spread of the wall time, the same minutes.
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N -w 1 -r "${HYPERFINE_RUNS:-5}" \
        -n "korrapin snappy" "$korrapin -f large.csv large.parquet" \
        -n "duckdb snappy" "node $npm_dir/bench_duckdb.mjs default \"COPY (SELECT * FROM read_csv('large.csv')) TO 'duck.parquet' (FORMAT parquet)\"" \
        -n "korrapin gzip" "$korrapin -f large.csv large_gz.parquet -s parquet-compression=gzip" \
        -n "duckdb gzip" "node $npm_dir/bench_duckdb.mjs default \"COPY (SELECT * FROM read_csv('large.csv')) TO 'duck_gz.parquet' (FORMAT parquet, COMPRESSION gzip)\""
fi

"$root/bench/sample_program.sh" "$quarter" > small.sps
echo "SAVE OUTFILE='small.sav'." >> small.sps
"$root/bench/sample_program.sh" "$cases" > large.sps
echo "SAVE OUTFILE='large.sav'." >> large.sps
pspp small.sps >/dev/null && pspp large.sps >/dev/null
measure "korrapin sav $quarter rows" "$quarter" "$korrapin" -f small.sav small_sav.parquet
measure "korrapin sav $cases rows" "$cases" "$korrapin" -f large.sav large_sav.parquet

echo "read back by DuckDB (count, sum of id, sum of n1 / n4):"
duckdb 1 "SELECT count(*), sum(id), sum(n4) FROM read_parquet('large.parquet')"
duckdb 1 "SELECT count(*), sum(id), sum(n4) FROM read_parquet('large_gz.parquet')"
duckdb 1 "SELECT count(*), sum(id), sum(n4) FROM read_csv('large.csv')"
duckdb 1 "SELECT count(*), sum(id), sum(n1) FROM read_parquet('large_sav.parquet')"
