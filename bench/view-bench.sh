#!/usr/bin/env bash
# The framebuffer view's speed, and the time to show a whole stream beside TigerVNC's viewer.
#
# 1. Streams: generated ones of a changing screen (whole Raw frames that differ, and scrolling:
#    CopyRect plus new rows) at 1920×1080 and 3840×2160, and recordings of what TigerVNC's Xvnc
#    sends in Hextile, ZRLE and Tight at 1920×1080 while photos replace each other on its root
#    window and a terminal scrolls text (`quendle-cli record --encodings E`).
# 2. The table of tools/view-bench on all of them (its own Xvfb): repaints per second, coalesced
#    updates, update-to-painted latency, processor time per repaint and the decoding rate with the
#    view attached against `quendle-cli bench`, for each drawing path, scaled and at actual size.
#    Under Xvfb, OpenGL is Mesa's software renderer (llvmpipe, from libgl1-mesa-dri).
# 3. Time to the end of each stream, viewers interleaved (ours on each path, TigerVNC's, ours, …)
#    on one Xvfb at actual size: from starting the viewer until the replay server has handed it the
#    whole stream and the viewer has closed the connection. The least time of each counts.
#
# usage: bench/view-bench.sh [BUILD_DIR]   (a release build with the view; default build/release)
#   STREAMS=DIR keeps the streams in DIR and reuses the ones already there; ONLY="raw-1080 tight"
#   limits the streams; RECORD_SECONDS sets each recording's length (default 20); RUNS the
#   interleaved runs of step 3 (default 5); TABLE=0 skips step 2, TIMES=0 step 3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cli=$build/tools/quendle-cli/quendle-cli
replay=$build/tools/replay-server/quendle-replay-server
viewbench=$build/tools/view-bench/view-bench
work=$(mktemp -d)
streams=${STREAMS:-$work}
seconds=${RECORD_SECONDS:-20}
mkdir -p "$streams"
for tool in "$cli" "$replay" "$viewbench"; do [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }; done
command -v xtigervncviewer >/dev/null || { echo "xtigervncviewer is missing (package tigervnc-viewer)" >&2; exit 1; }

# name:how (generate ENCODING SIZE FRAMES, or record ENCODING)
all="raw-1080:generate:raw:1920x1080:160 copyrect-1080:generate:copyrect:1920x1080:1500
  raw-2160:generate:raw:3840x2160:40 copyrect-2160:generate:copyrect:3840x2160:600
  hextile:record:hextile zrle:record:zrle tight:record:tight"
selected=()
for entry in $all; do
  name=${entry%%:*}
  [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $name "* ]] && selected+=("$entry")
done

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_display() { for n in $(seq "$1" 199); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || in_use $((5900 + n)) || { echo $n; return; }; done; }
wait_port() { for _ in $(seq 200); do in_use "$1" && return; sleep 0.1; done; }
wait_display() { for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$1 ] && return; sleep 0.1; done; }
pids=()
stop_all() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; pids=(); }
trap 'stop_all; rm -rf "$work"' EXIT

# --- 1. Streams.
to_record=()
for entry in "${selected[@]}"; do
  IFS=: read -r name how encoding size frames <<<"$entry"
  file="$streams/$name.stream"
  [ -s "$file" ] && continue
  if [ "$how" = generate ]; then
    # The replay server writes the stream before it listens; once it names its port, the file is whole.
    "$replay" --generate "$encoding" --size "$size" --frames "$frames" --write "$file" >"$work/gen.out" &
    gen=$!
    for _ in $(seq 1200); do grep -q PORT "$work/gen.out" 2>/dev/null && break; sleep 0.1; done
    kill $gen 2>/dev/null || true; wait $gen 2>/dev/null || true
  else
    to_record+=("$name:$encoding")
  fi
done
if ((${#to_record[@]})); then
  for i in 1 2 3 4 5 6; do convert -size 1920x1080 plasma:fractal -blur 0x1 "$work/photo$i.png"; done
  d=$(free_display 150)
  Xvnc ":$d" -rfbport $((5900 + d)) -localhost -SecurityTypes None -geometry 1920x1080 -depth 24 >"$work/Xvnc.log" 2>&1 &
  pids+=($!)
  wait_port $((5900 + d))
  DISPLAY=":$d" xterm -geometry 160x50+40+40 -e sh -c 'while true; do ls -lR /usr/share; done' &
  pids+=($!)
  (while true; do for i in 1 2 3 4 5 6; do
    DISPLAY=":$d" display -window root "$work/photo$i.png" 2>/dev/null; sleep 0.3
  done; done) &
  pids+=($!)
  sleep 1
  for item in "${to_record[@]}"; do
    "$cli" record --encodings "${item#*:}" --seconds "$seconds" "127.0.0.1::$((5900 + d))" "$streams/${item%%:*}.stream" >/dev/null
  done
  stop_all
fi

# --- 2. The view's table.
if [ "${TABLE:-1}" != 0 ]; then
  args=()
  for entry in "${selected[@]}"; do args+=(--stream "${entry%%:*}=$streams/${entry%%:*}.stream"); done
  env -u DISPLAY "$viewbench" --no-generated "${args[@]}"
  echo
fi

# --- 3. Time to the end of the stream, beside TigerVNC's viewer.
[ "${TIMES:-1}" != 0 ] || exit 0
d=$(free_display 120)
Xvfb ":$d" -screen 0 3840x2160x24 -nolisten tcp >"$work/Xvfb.log" 2>&1 &
pids+=($!)
wait_display "$d"
export DISPLAY=":$d"

plays=0
now() { date +%s.%N; }
# timed VIEWER STREAM: seconds from starting VIEWER until the replay server has sent the stream
# and the viewer closed the connection; empty when it did not finish within two minutes.
timed() {
  plays=$((plays + 1))
  local out="$work/replay-$plays.out" server p start viewer
  "$replay" --file "$2" >"$out" &
  server=$!
  for _ in $(seq 1200); do grep -q PORT "$out" 2>/dev/null && break; sleep 0.05; done
  p=$(awk '/PORT/{print $2}' "$out")
  start=$(now)
  case $1 in
    tigervnc) xtigervncviewer -SecurityTypes None -AutoSelect=0 -FullColor -RemoteResize=0 -Shared \
                -geometry +0+0 "127.0.0.1::$p" >"$work/viewer.log" 2>&1 & ;;
    *) "$viewbench" --play "$p" --path "$1" >"$work/viewer.log" 2>&1 & ;;
  esac
  viewer=$!
  local waited=0
  while kill -0 "$server" 2>/dev/null && [ $waited -lt 2400 ]; do sleep 0.05; waited=$((waited + 1)); done
  if kill -0 "$server" 2>/dev/null; then
    kill "$server" "$viewer" 2>/dev/null || true; wait "$server" "$viewer" 2>/dev/null || true
    return
  fi
  awk -v a="$start" -v b="$(now)" 'BEGIN{printf "%.3f", b - a}'
  # A viewer that stays open after the end (an error dialogue) is closed here, untimed.
  for _ in $(seq 20); do kill -0 "$viewer" 2>/dev/null || break; sleep 0.05; done
  kill "$viewer" 2>/dev/null || true; wait "$viewer" 2>/dev/null || true
}
least() { tr ' ' '\n' | awk 'NF && (m == "" || $1 < m) {m = $1} END {print (m == "" ? "-" : m)}'; }

viewers=(opengl image tigervnc)
printf "%-14s %12s %12s %12s %9s %9s   (seconds, least of %s runs)\n" stream "ours opengl" "ours image" tigervnc \
  "gl/tiger" "img/tiger" "${RUNS:-5}"
for entry in "${selected[@]}"; do
  name=${entry%%:*}
  declare -A times=()
  for _ in $(seq "${RUNS:-5}"); do
    for v in "${viewers[@]}"; do times[$v]="${times[$v]:-} $(timed "$v" "$streams/$name.stream")"; done
  done
  gl=$(echo "${times[opengl]}" | least); img=$(echo "${times[image]}" | least); tiger=$(echo "${times[tigervnc]}" | least)
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN{if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-"}'; }
  printf "%-14s %12s %12s %12s %9s %9s\n" "$name" "$gl" "$img" "$tiger" "$(ratio "$gl" "$tiger")" "$(ratio "$img" "$tiger")"
  unset times
done
