#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a fixed time over its seed corpus, at most one
# target per processor at a time (FUZZ_JOBS sets another number), so that each gets its time.
# Usage: scripts/fuzz_smoke.sh SECONDS
# A target's corpus starts from fuzz/seeds/<target>/ and the small files that other programs wrote
# for the tests (tests/data/<format>/). An input that makes a target fail is kept under
# build/fuzz/findings/<target>/; once mended it belongs in fuzz/seeds/<target>/ as a regression seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
targets=(build/fuzz/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi

# Peer-made test files that a reader's target takes as they stand: target, folder, extensions.
# Files above 64 KiB stay out, as they would raise the input length every target tries.
peer_files=(
  "fuzz_dbf dbf dbf" "fuzz_jsonstat jsonstat json" "fuzz_mtw19 mtw19 mwx mpx" "fuzz_ods ods ods"
  "fuzz_por por por" "fuzz_rdata rdata rds rdata" "fuzz_sas7bdat sas7bdat sas7bdat"
  "fuzz_sav sav sav zsav" "fuzz_sav_ahead sav sav zsav" "fuzz_xls xls xls" "fuzz_xlsx xlsx xlsx"
  "fuzz_xpt xpt xpt"
)
seed_from_peers() {  # target corpus
  local entry words folder ext file
  for entry in "${peer_files[@]}"; do
    read -r -a words <<< "$entry"
    [ "${words[0]}" = "$1" ] || continue
    folder=tests/data/${words[1]}
    for ext in "${words[@]:2}"; do
      for file in "$folder"/*."$ext"; do
        [ "$(stat -c %s "$file")" -le 65536 ] && cp -n "$file" "$2"/ 2>/dev/null || true
      done
    done
  done
}

declare -A names=()
status=0
finish() {  # waits for one running target and reports it
  local pid name
  if wait -n -p pid; then
    name=${names[$pid]}; echo "fuzz $name: no finding in ${seconds}s"
  else
    name=${names[$pid]}; echo "fuzz $name: FINDING (input kept in build/fuzz/findings/$name/)"
    tail -40 "build/fuzz/$name.log"; status=1
  fi
  unset "names[$pid]"
}
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus=build/fuzz/corpus/$name
  findings=build/fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  seed_from_peers "$name" "$corpus"
  while [ ${#names[@]} -ge "$jobs" ]; do finish; done
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$findings/" "$corpus" \
    > "build/fuzz/$name.log" 2>&1 &
  names[$!]=$name
done
while [ ${#names[@]} -gt 0 ]; do finish; done
exit $status
