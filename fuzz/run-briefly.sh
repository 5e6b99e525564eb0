#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each briefly over its stored corpus; any crash, hang,
# leak or sanitizer report fails the script. New inputs go to a scratch folder, so the stored corpus
# is left as it is.
#   FUZZ_SECONDS        seconds per target (default 15)
#   BUILD_DIR           build tree (default build/fuzz)
#   QUENDLE_BUILD_LOCK  a lock file to hold while building (shared machines)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-15}

lock=()
if [[ -n ${QUENDLE_BUILD_LOCK:-} ]]; then lock=(flock "$QUENDLE_BUILD_LOCK"); fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUENDLE_FUZZ=ON -DQUENDLE_BUILD_TESTS=OFF \
  -DQUENDLE_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"${lock[@]}" cmake --build "$build" --target fuzz_targets

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for binary in "$build"/fuzz/fuzz_*; do
  [[ -x $binary && -f $binary ]] || continue
  target=$(basename "$binary")
  target=${target#fuzz_}
  echo "== fuzz_$target for ${seconds}s"
  mkdir -p "$scratch/$target"
  corpus=()
  [[ -d $root/fuzz/corpus/$target ]] && corpus=("$root/fuzz/corpus/$target")
  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "$scratch/$target" "${corpus[@]}" \
    >"$scratch/$target.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" || true
  if [[ $status -ne 0 ]]; then
    tail -n 60 "$scratch/$target.log" >&2
    echo "fuzz_$target failed (exit $status); the input is in $artifacts" >&2
    exit "$status"
  fi
done
echo "all fuzz targets ran clean"
