#!/usr/bin/env bash
# Takes the README's screenshots from the real application under Xvfb: the main window, the
# editor, a session and a failure, written to docs/ (or $SHOTS). Needs a release build (scripts/demo.sh
# makes one). QT_SCALE_FACTOR=2 takes them at twice the size.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/release/Quendle_Viewer/App
[ -x "$app/quendle-viewer" ] || { echo "Build first: ./scripts/demo.sh" >&2; exit 1; }

workdir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null || true; rm -rf "$workdir"' EXIT
source scripts/demo-server.sh
start_demo_server "$workdir"
pids+=("$demo_server")
closed=$(free_display $((demo_display + 1)))  # nothing listens on 5900 + this: the failure

# A few saved connections, written as the README shows (connections.json by hand).
mkdir -p "$workdir/data/RemoteFramebufferClient"
cat >"$workdir/data/RemoteFramebufferClient/connections.json" <<JSON
{
  "version": 1,
  "connections": [
    { "id": "0B7E6A52-1C3D-4F5A-8B9C-0D1E2F3A4B5C", "name": "Demo", "expectsUsername": false,
      "route": { "direct": { "host": "127.0.0.1", "port": $demo_port } } },
    { "id": "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B", "name": "Studio", "expectsUsername": false,
      "route": { "sshTunnel": { "sshHost": "192.0.2.10", "sshPort": 22, "username": "viewer",
                                "targetHost": "127.0.0.1", "targetPort": 5900 } } },
    { "id": "3D2C1B0A-9F8E-4D7C-8B6A-5F4E3D2C1B0A", "name": "Help desk", "expectsUsername": true,
      "route": { "repeaterIdentifier": { "repeaterHost": "repeater.example", "repeaterPort": 5901,
                                         "identifier": "4711" } } },
    { "id": "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", "name": "Old laptop", "expectsUsername": false,
      "route": { "direct": { "host": "127.0.0.1", "port": $((5900 + closed)) } } }
  ]
}
JSON

screen=$(free_display $((closed + 1)))
scale=${QT_SCALE_FACTOR:-1}
Xvfb ":$screen" -screen 0 "$((1000 * scale))x$((700 * scale))x24" -nolisten tcp >"$workdir/Xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$screen" ] && break; sleep 0.1; done
export DISPLAY=":$screen"
XDG_DATA_HOME="$workdir/data" XDG_CONFIG_HOME="$workdir/config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
  "$app/quendle-viewer" >"$workdir/app.log" 2>&1 &
pids+=($!)
main=$(timeout 30 xdotool search --sync --onlyvisible --classname quendle-viewer | head -1)
sleep 1
shots=${SHOTS:-docs}
mkdir -p "$shots"
shot() { sleep "$2"; import -window root "$shots/$1.png"; echo "$shots/$1.png"; }
key() { xdotool key --delay 80 "$@"; }
# Rows by number from the top of the list, at any scale (the remote screen keeps the keyboard).
row() { xdotool mousemove --window "$main" $((100 * scale)) $(((100 + 40 * ($1 - 1)) * scale)) click 1; }

xdotool windowfocus "$main"
shot main-window 0
row 1
shot session 3
key ctrl+n
timeout 10 xdotool search --sync --onlyvisible --name 'New Connection' >/dev/null
xdotool type --delay 30 'Office'
key Tab Tab
xdotool type --delay 30 'office.example'
shot editor 1
key Escape
row 4
shot failure 3
