#!/bin/sh
# Opening a scipy-written 1,000,000 x 20 double matrix (bench/mat_data.py), plain and compressed:
# the korrapin command reading the file, its members and the dictionary and passing over the
# rows without writing any (a condition no row meets), beside scipy.io.loadmat of the same file.
# Times and peak memory come from /usr/bin/time.
#
#   bench/mat_open.sh [KORRAPIN] [ROWS]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
rows=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/mat_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$root/bench/mat_data.py" "$rows"

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

echo "$rows rows x 20 columns"
for f in plain.mat packed.mat; do
    ls -l "$f" | awk '{ printf "%s: %d bytes\n", $9, $5 }'
    measure "korrapin open $f" "$korrapin" -f "$f" none.csv --where "col0 > 1e300"
    measure "scipy loadmat $f" /usr/bin/python3 -c "import scipy.io as s; s.loadmat('$f')"
done
