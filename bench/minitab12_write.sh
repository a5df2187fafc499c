#!/usr/bin/env bash
# Converts a CSV of ROWS x 20 numbers to a Minitab 12+ worksheet (the pre-pass, then the columns
# held in memory and written at close) and the worksheet back to CSV with korrapin, printing wall
# time and peak memory of each step (a baseline: no other program on Debian reads or writes it).
# Usage: bench/minitab12_write.sh [korrapin binary] [rows]
set -euo pipefail
tool=${1:-build/release/tools/korrapin}
rows=${2:-1000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir/in.csv" "$rows" <<'PY'
import random, sys
random.seed(1)
with open(sys.argv[1], "w") as f:
    f.write(",".join(f"v{i}" for i in range(20)) + "\n")
    for _ in range(int(sys.argv[2])):
        f.write(",".join(repr(random.random() * 1000) for _ in range(20)) + "\n")
PY
measure() { /usr/bin/time -o "$dir/time" -f "$1: %e s, %M KB" "${@:2}" >/dev/null 2>&1; cat "$dir/time"; }
measure "korrapin csv -> mtw (12+)" "$tool" --force "$dir/in.csv" "$dir/k.mtw" --to minitab12
measure "korrapin mtw (12+) -> csv" "$tool" --force "$dir/k.mtw" "$dir/k.csv"
