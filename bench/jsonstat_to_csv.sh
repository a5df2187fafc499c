#!/bin/sh
# Unfolding a JSON-stat 2.0 cube of 1,000,000 rows x 20 columns (two dimensions of 1,000
# categories and a metric dimension of 18, some 150 MB of JSON) to CSV with the korrapin command,
# beside jsonstat-toolkit's Transform in node writing the same CSV. Times and peak memory come from
# /usr/bin/time. The parsed document dominates memory in both.
#
#   bench/jsonstat_to_csv.sh [KORRAPIN] [CATEGORIES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin); CATEGORIES
# (1000) is the size of each of the two record dimensions.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
n=${2:-1000}
work=$(mktemp -d "${TMPDIR:-/tmp}/jsonstat_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - "$n" <<'PY'
import json, sys
n, m = int(sys.argv[1]), 18
def dim(name, size, labels):
    keys = ["%s%d" % (name, i) for i in range(size)]
    c = {"index": keys}
    if labels:
        c["label"] = {k: "%s category %d" % (name, i) for i, k in enumerate(keys)}
    return {"category": c}
with open("cube.json", "w") as f:
    f.write('{"version":"2.0","class":"dataset","id":["a","b","m"],"size":[%d,%d,%d],' % (n, n, m))
    f.write('"role":{"metric":["m"]},"dimension":%s,"value":[' %
            json.dumps({"a": dim("a", n, True), "b": dim("b", n, False), "m": dim("m", m, True)}))
    cells = n * n * m
    for i in range(cells):
        f.write(("%d" % (i % 1000) if i % 3 else "%.3f" % (i / 7.0)) + ("," if i + 1 < cells else ""))
    f.write("]}")
PY

cp "$root/tests/oracle/jsonstat/package.json" .
npm install --no-audit --no-fund >/dev/null 2>&1 || echo "npm could not install jsonstat-toolkit"
cat > toolkit.cjs <<'JS'
const fs = require('fs');
let J = require('jsonstat-toolkit'); J = J.default || J;
const ds = J(JSON.parse(fs.readFileSync('cube.json', 'utf8'))).Dataset(0);
const rows = ds.Transform({ type: 'arrobj', by: 'm' });
const keys = Object.keys(rows[0]);
const out = fs.createWriteStream('toolkit.csv');
out.write(keys.join(',') + '\n');
for (const r of rows) out.write(keys.map((k) => r[k] === null ? '' : r[k]).join(',') + '\n');
out.end();
JS

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$(du -m cube.json | cut -f1) MB of JSON, $((n * n)) rows"
measure "korrapin cube.json cube.csv" "$korrapin" -f cube.json cube.csv
measure "node jsonstat-toolkit Transform" node --max-old-space-size=8192 toolkit.cjs
