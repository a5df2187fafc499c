#!/bin/sh
# The shared library must export the KR_ interface and nothing else.
set -eu
lib=$1
all=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ -n "$all" ] || { echo "no exported symbols in $lib"; exit 1; }
others=$(printf '%s\n' "$all" | grep -v '^KR_' || true)
if [ -n "$others" ]; then
  echo "symbols exported besides KR_*:"; printf '%s\n' "$others" | head -20; exit 1
fi
echo "$(printf '%s\n' "$all" | wc -l) KR_ symbols exported, nothing else"
