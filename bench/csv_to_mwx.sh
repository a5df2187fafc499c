#!/bin/sh
# Minitab 19 worksheets: a CSV file of CASES rows x 20 columns (the data of csv_to_csv.sh)
# converted to .mwx (every column embedded in the worksheet document) and back to CSV, then the
# same worksheet with its columns moved into data streams (by Python's zipfile and json) read
# back: wall time and peak memory from /usr/bin/time. No peer program converts these files.
#
#   bench/csv_to_mwx.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/mwx_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

make_mixed_csv "$cases" large.csv
measure "korrapin csv -> mwx" "$cases" "$korrapin" -f large.csv embedded.mwx
measure "korrapin mwx -> csv" "$cases" "$korrapin" -f embedded.mwx embedded.csv

# The worksheet again with every column in a stream: doubles, or UTF-16LE texts after a mark.
/usr/bin/python3 - <<'PY'
import json, struct, zipfile
src = zipfile.ZipFile("embedded.mwx")
doc = json.loads(src.read("/sheets/0/sheet.json"))
streams = []
for k, c in enumerate(doc["Data"]["Columns"]):
    body = c["WorksheetVarBody"]["VarData"]["VarDataBody"]
    key = "TextData" if "TextData" in body else "NumericData"
    values = body[key]
    name = "sheets/0/col%d" % k
    if key == "TextData":
        data = b"\xff\xfe" + b"".join(v.encode("utf-16-le") + b"\0\0" for v in values)
    else:
        data = struct.pack("<%dd" % len(values), *values)
    body[key] = "%s?size=%d" % (name, len(values))
    streams.append((name, data))
with zipfile.ZipFile("streams.mwx", "w", zipfile.ZIP_DEFLATED) as out:
    out.writestr("/sheet_metadata.json", src.read("/sheet_metadata.json"))
    out.writestr("/sheets/0/sheet.json", json.dumps(doc))
    for name, data in streams:
        out.writestr(name, data)
PY
measure "korrapin mwx (streams) -> csv" "$cases" "$korrapin" -f streams.mwx streams.csv
cmp -s embedded.csv streams.csv && echo "the two worksheets read the same" || echo "the two worksheets differ"
ls -l embedded.mwx streams.mwx
