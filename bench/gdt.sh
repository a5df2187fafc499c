#!/usr/bin/env bash
# Converts a CSV of ROWS x 20 numbers to .gdt and back with korrapin and with gretlcli, printing
# wall time and peak memory of each step. Usage: bench/gdt.sh [korrapin binary] [rows]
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
measure "korrapin csv -> gdt" "$tool" --force "$dir/in.csv" "$dir/k.gdt"
measure "korrapin gdt -> csv" "$tool" --force "$dir/k.gdt" "$dir/k.csv"
if command -v gretlcli >/dev/null; then
    printf 'open %s\nstore %s\n' "$dir/in.csv" "$dir/g.gdt" > "$dir/a.inp"
    printf 'open %s\nstore %s\n' "$dir/g.gdt" "$dir/g.csv" > "$dir/b.inp"
    measure "gretlcli csv -> gdt" env HOME="$dir" gretlcli -b "$dir/a.inp"
    measure "gretlcli gdt -> csv" env HOME="$dir" gretlcli -b "$dir/b.inp"
fi
