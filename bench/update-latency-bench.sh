#!/usr/bin/env bash
# Continuous updates against one update request per update, on a link with a round trip: updates
# per second, and the delay and age of the picture, of a screen that changes all the time (an
# X client paints the time into it every few milliseconds). Runs alternate (requests, continuous,
# requests, …) against one TigerVNC Xvnc.
#
# The round trip is made by a relay inside the tool that holds every byte for half of it in each
# direction; kernels without the netem queueing discipline (this one) cannot do it with tc.
#
# usage: bench/update-latency-bench.sh [BUILD_DIR]   (default build/release)
#   RUNS pairs of runs (default 3), SECONDS_EACH per run (default 10), ROUND_TRIP_MS (default 50).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
tool=$build/tools/update-latency-bench/update-latency-bench
[ -x "$tool" ] || { echo "missing $tool (cmake --build $build --target update-latency-bench)" >&2; exit 1; }
runs=${RUNS:-3} seconds=${SECONDS_EACH:-10} trip=${ROUND_TRIP_MS:-50}

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
display=$(for n in $(seq 60 199); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || in_use $((5900 + n)) || { echo $n; break; }; done)
port=$((5900 + display))
work=$(mktemp -d)
Xvnc ":$display" -rfbport "$port" -localhost -SecurityTypes None -geometry 1280x800 >"$work/Xvnc.log" 2>&1 &
xvnc=$!
trap 'kill $xvnc 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do in_use "$port" && break; sleep 0.1; done

for _ in $(seq "$runs"); do
  for mode in "" --continuous; do
    "$tool" --display ":$display" --port "$port" --seconds "$seconds" --round-trip-ms "$trip" $mode
  done
done
