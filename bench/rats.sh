#!/bin/sh
# RATS databases: CASES business days (default 1,000,000) x 20 series, made as CSV, converted to a
# RATS file and back to CSV with the korrapin command. No other program converts whole RATS files
# (gretl loads one series at a time), so only our own times are measured: wall time and peak
# memory from /usr/bin/time. The writer holds the values until close (the file's directory comes
# before its data); the reader holds one data block per series.
#
#   bench/rats.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/rats_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/common.sh"

# Business days from Monday 1990-01-01 (7,305 days after 1970-01-01), written as YYYY-MM-DD.
awk -v n="$cases" 'function civil(z,   era, doe, yoe, y, doy, mp, d, m) {
        z += 719468; era = int(z / 146097); doe = z - era * 146097;
        yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365);
        y = yoe + era * 400; doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100));
        mp = int((5 * doy + 2) / 153); d = doy - int((153 * mp + 2) / 5) + 1;
        m = mp < 10 ? mp + 3 : mp - 9; if (m <= 2) y++;
        return sprintf("%04d-%02d-%02d", y, m, d) }
    BEGIN { srand(3); printf "when"; for (k = 1; k <= 20; k++) printf ",s%d", k; printf "\n";
        day = 7305; for (i = 0; i < n; i++) {
            line = civil(day);
            for (k = 1; k <= 20; k++) line = line "," sprintf("%.4f", rand() * 1000);
            print line; day += (i % 5 == 4) ? 3 : 1 } }' > in.csv
head -3 in.csv
ls -l in.csv | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin CSV -> RATS" "$cases" "$korrapin" -f -s date-fmt-read=YMD in.csv out.rat
ls -l out.rat | awk '{ printf "%s: %d bytes\n", $9, $5 }'
measure "korrapin RATS -> CSV" "$cases" "$korrapin" -f out.rat back.csv
echo "read back: $(($(wc -l < back.csv) - 1)) records"
