#!/bin/sh
# OSIRIS datasets: an EBCDIC dictionary of 20 numeric variables (6 columns each, 2 of them with
# implied decimals and missing-data codes) and CASES EBCDIC records (default 1,000,000) beside it,
# converted to CSV with the korrapin command. OSIRIS is input only and no other program in Debian
# or npm reads it, so only our own time is measured: wall time and peak memory from /usr/bin/time.
#
#   bench/osiris.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/osiris_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

# Letters, digits and blanks are the same in code page 037 and the library's table.
/usr/bin/python3 - "$cases" <<'PY'
import random, struct, sys
n = int(sys.argv[1])
random.seed(9)
first = struct.pack('>i', 1) + bytes(76)
records = [first]
for v in range(20):
    r = bytearray(' ' * 80, 'cp037')
    r[0:1] = 'T'.encode('cp037')
    struct.pack_into('>H', r, 2, v + 1)
    r[4] = 0
    r[6:29] = ('variable %d' % (v + 1)).ljust(23).encode('cp037')
    struct.pack_into('>HH', r, 30, 6 * v + 1, 6)
    r[34] = 2 if v % 10 == 0 else 0
    struct.pack_into('>H', r, 35, 1)
    if v % 10 == 0:
        r[40:47] = '999999 '.encode('cp037')
        r[47:54] = '-9     '.encode('cp037')
    records.append(bytes(r))
with open('study.dct', 'wb') as f:
    f.write(b''.join(records))
with open('study.dat', 'wb') as f:
    chunk = []
    for i in range(n):
        chunk.append(''.join('%6d' % random.randint(-99, 99999) for _ in range(20)).encode('cp037'))
        if len(chunk) == 10000:
            f.write(b''.join(chunk)); chunk = []
    f.write(b''.join(chunk))
PY
ls -l study.dat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin OSIRIS -> CSV" "$cases" "$korrapin" -f study.dct study.csv
echo "records: $(($(wc -l < study.csv) - 1))"
