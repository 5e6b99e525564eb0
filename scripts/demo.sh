#!/usr/bin/env bash
# Builds everything in release mode and runs the main job: until the desktop application lands,
# that is a snapshot of a local demo VNC server (TigerVNC Xvnc on a free display), saved as a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDLE_BUILD_TESTS=OFF
cmake --build build/release

workdir=$(mktemp -d)
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
display=$(for n in $(seq 40 99); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || in_use $((5900 + n)) || { echo $n; break; }; done)
port=$((5900 + display))
Xvnc ":$display" -rfbport "$port" -localhost -SecurityTypes None -geometry 1024x768 -depth 24 >"$workdir/Xvnc.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do in_use "$port" && break; sleep 0.1; done

convert -size 1024x768 gradient:'#1d3557'-'#a8dadc' -fill '#e63946' -draw 'circle 512,384 512,200' \
  -fill '#f1faee' -draw 'rectangle 80,80 300,200' "$workdir/pattern.png"
DISPLAY=":$display" timeout 10 display -window root "$workdir/pattern.png" || true

output="$PWD/demo-snapshot.png"
./build/release/tools/quendle-cli/quendle-cli snapshot "127.0.0.1::$port" "$output"
echo "The demo server's screen is in $output"
