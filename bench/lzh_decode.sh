#!/usr/bin/env bash
# Decodes a -lh5- LHA archive of MEGABYTES of CSV-like text with the library's LZH decoder and
# with lhasa (`lha p`), printing wall time and peak memory of each. The archive is made by the
# tests' LZH encoder (bench/make_mtw_files.cpp, compiled here with -O3).
# Usage: bench/lzh_decode.sh [megabytes]
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-100}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
c++ -std=c++20 -O3 -DNDEBUG -I. -Itests bench/make_mtw_files.cpp formats/packages/mtw_lzh.cpp \
  tests/support/compound_builder.cpp -o "$dir/make_mtw_files"
"$dir/make_mtw_files" lh5 "$dir/data.lzh" "$mb"
measure() { /usr/bin/time -o "$dir/time" -f "$1: %e s, %M KB" "${@:2}" >/dev/null 2>&1; cat "$dir/time"; }
measure "korrapin LZH decoder" "$dir/make_mtw_files" unlh5 "$dir/data.lzh"
measure "lhasa lha p" lha pq "$dir/data.lzh"
