#!/usr/bin/env bash
# The 20-column mixed CSV (bench/common.sh) as an XML row set, written by korrapin and by pandas'
# to_xml, and each document read back by both, with wall time and peak memory of every step.
# Reading holds the whole document in memory (pandas holds lxml's tree and its frame).
# Usage: bench/xmldoc.sh [korrapin binary] [rows]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/tools/korrapin}
tool=$(realpath "$tool")
rows=${2:-1000000}
. bench/common.sh
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
make_mixed_csv "$rows" in.csv

measure "korrapin csv -> xml" "$rows" "$tool" --force -s xml-output-type=oracle --to xml in.csv k.xml
measure "pandas csv -> xml" "$rows" /usr/bin/python3 -c \
    "import pandas as pd; pd.read_csv('in.csv').to_xml('p.xml', index=False, root_name='ROWSET', row_name='ROW')"
for doc in k p; do
    measure "korrapin $doc.xml -> csv" "$rows" "$tool" --force --from xml "$doc.xml" "$doc.k.csv"
    measure "pandas $doc.xml -> csv" "$rows" /usr/bin/python3 -c \
        "import pandas as pd; pd.read_xml('$doc.xml').to_csv('$doc.p.csv', index=False)"
done
ls -l k.xml p.xml | awk '{ print $9 ": " $5 " bytes" }'
