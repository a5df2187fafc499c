#!/bin/sh
# Writing the benchmarks' sample data (1,000,000 cases x 20 variables, made by PSPP from
# bench/sample_program.sh) as a SYSTAT v.8-11 file with the korrapin command, then converting that
# file to CSV with korrapin and with R's foreign::read.systat + write.csv. Times and peak memory
# come from /usr/bin/time.
#
#   bench/systat.sh [KORRAPIN] [CASES]
#
# KORRAPIN defaults to the release build's command (build/release/tools/korrapin).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
korrapin=$(realpath "${1:-$root/build/release/tools/korrapin}")
cases=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/syd_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$root/bench/sample_program.sh" "$cases" > make.sps
echo 'SAVE OUTFILE="sample.sav" /UNCOMPRESSED.' >> make.sps
pspp make.sps >/dev/null

measure() {
    label=$1
    shift
    if /usr/bin/time -f "%e s  %M KiB" -o time.txt "$@" >/dev/null 2>err.txt; then
        printf '%-34s %s\n' "$label" "$(cat time.txt)"
    else
        printf '%-34s failed: %s\n' "$label" "$(head -c 200 err.txt | tr '\n' ' ')"
    fi
}

measure "korrapin sav -> syd" "$korrapin" --force sample.sav sample.syd
printf '%-34s %s bytes\n' "SYSTAT file" "$(stat -c %s sample.syd)"
measure "korrapin syd -> csv" "$korrapin" --force sample.syd k.csv
measure "R read.systat + write.csv" Rscript -e \
    'library(foreign); write.csv(read.systat("sample.syd"), "r.csv", row.names = FALSE)'

# A compressed v.12-13 file of the same shape from the tests' builder (no program on Debian
# writes one).
c++ -O2 -std=c++20 -I "$root/tests" -I "$root" -o syd_make "$root/bench/syd_make.cpp"
./syd_make coded.syd "$cases"
printf '%-34s %s bytes\n' "compressed v.12-13 file" "$(stat -c %s coded.syd)"
measure "korrapin coded syd -> csv" "$korrapin" --force coded.syd c.csv
