#!/usr/bin/env bash
# Converts a Minitab 16 worksheet of ROWS x 20 random numbers to CSV with korrapin, printing wall
# time and peak memory (a baseline: no other program reads the format). The worksheet is made by
# the tests' builders (bench/make_mtw_files.cpp, compiled here).
# Usage: bench/minitab_compound.sh [korrapin binary] [rows]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/tools/korrapin}
rows=${2:-1000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
c++ -std=c++20 -O3 -DNDEBUG -I. -Itests bench/make_mtw_files.cpp formats/packages/mtw_lzh.cpp \
  tests/support/compound_builder.cpp -o "$dir/make_mtw_files"
"$dir/make_mtw_files" ws16 "$dir/in.mtw" "$rows" 20
measure() { /usr/bin/time -o "$dir/time" -f "$1: %e s, %M KB" "${@:2}" >/dev/null 2>&1; cat "$dir/time"; }
measure "korrapin mtw16 -> csv" "$tool" --force "$dir/in.mtw" "$dir/out.csv"
