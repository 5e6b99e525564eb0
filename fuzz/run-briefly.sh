#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each briefly over its stored corpus (CI's smoke run).
# FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDLE_FUZZ=ON \
  -DQUENDLE_BUILD_TESTS=OFF -DQUENDLE_BUILD_APP=OFF >/dev/null
cmake --build build/fuzz --target fuzz_targets
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$work" \
      >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|DONE' "$work.log" | tail -n 2
  fi
  rm -rf "$work" "$work.log"
done
exit $status
