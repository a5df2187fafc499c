#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a fixed time over its seed corpus.
# Usage: scripts/fuzz_smoke.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
targets=(build/fuzz/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi
pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" \
    > "build/fuzz/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then echo "fuzz $name: no finding in ${seconds}s"
  else echo "fuzz $name: FINDING"; tail -40 "build/fuzz/$name.log"; status=1; fi
done
exit $status
