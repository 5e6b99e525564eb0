#!/usr/bin/env bash
# Builds the application (release) and opens it on a local demo: a VNC server on loopback (TigerVNC
# Xvnc showing a picture), a saved "Demo" connection to it in the user's connections.json, and
# Quendle Viewer showing that connection. Without a display, the application runs under Xvfb and a
# screenshot of its window is written instead.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDLE_BUILD_TESTS=OFF
cmake --build build/release --target quendle-viewer quendle-demo-connection
app=build/release/Quendle_Viewer/App

workdir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null || true; rm -rf "$workdir"' EXIT
source scripts/demo-server.sh
start_demo_server "$workdir"
pids+=("$demo_server")

# The saved connection, written through the application's own store (and so never over a file it
# could not read).
"$app/quendle-demo-connection" 127.0.0.1 "$demo_port"
echo "A saved connection \"Demo\" goes to the demo server at 127.0.0.1::$demo_port."

# Given the address, the application opens the saved connection to it.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$app/quendle-viewer" "127.0.0.1::$demo_port" || true  # then the demo server stops
  exit 0
fi

screen=$(free_display 100)
Xvfb ":$screen" -screen 0 1000x700x24 -nolisten tcp >"$workdir/Xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$screen" ] && break; sleep 0.1; done
DISPLAY=":$screen" QT_QPA_PLATFORM=xcb "$app/quendle-viewer" "127.0.0.1::$demo_port" >"$workdir/app.log" 2>&1 &
pids+=($!)
output="$PWD/demo-screenshot.png"
# Captured once the demo picture's red shows in the window (the remote screen is drawn), at most 30 s.
shown=no
for _ in $(seq 60); do
  if DISPLAY=":$screen" import -window root "$output" 2>/dev/null &&
    [ "$(convert "$output" -fuzz 8% -fill black +opaque '#e63946' -fill white -opaque '#e63946' \
      -format '%[fx:mean>0.02]' info:)" = 1 ]; then
    shown=yes
    break
  fi
  sleep 0.5
done
if [ "$shown" != yes ]; then
  echo "The remote screen did not appear within 30 seconds; the application's log:" >&2
  cat "$workdir/app.log" >&2
  exit 1
fi
echo "There is no display here, so Quendle Viewer ran under Xvfb; a screenshot of its window is in $output"
