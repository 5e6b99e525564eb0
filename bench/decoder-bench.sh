#!/usr/bin/env bash
# Decoding speed per encoding, beside the loopback ceiling and libvncclient.
#
# 1. Records, for each encoding, what a real server sends while its screen changes (photos shown one
#    after another on the root window and a terminal scrolling text), with
#    `quendle-cli record --encodings E`: TigerVNC's Xvnc, or x11vnc on Xvfb for Zlib and CoRRE,
#    which Xvnc does not speak. The servers and the changing screens stop before step 2.
# 2. Replays each stream through quendle-replay-server to `quendle-cli bench`, to libvncclient
#    (tools/libvncclient-bench) and to `quendle-cli bench --discard` (the same bytes read and thrown
#    away: the ceiling), and prints megapixels per second (from the end of the handshake to the
#    end of the stream), the processor time each client used (user and system; where both reach
#    the ceiling, this is where they differ) and peak memory.
#
# usage: bench/decoder-bench.sh [BUILD_DIR]   (a release build; default build/release)
#   STREAMS=DIR keeps the recordings in DIR and replays the ones already there, so runs compare
#   the same bytes; ONLY="zrle tight" limits the encodings; RECORD_SECONDS sets each recording's
#   length (default 30); RUNS the number of replays of which the best counts (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cli=$build/tools/quendle-cli/quendle-cli
replay=$build/tools/replay-server/quendle-replay-server
peer=$build/tools/libvncclient-bench/libvncclient-bench
work=$(mktemp -d)
seconds=${RECORD_SECONDS:-30}
streams=${STREAMS:-$work}
mkdir -p "$streams"

# name:quendle-encodings:libvncclient-encodings:server
encodings="raw:raw:raw:xvnc hextile:hextile:hextile:xvnc rre:rre:rre:xvnc corre:coRRE:corre:x11vnc
  zlib:zlib:zlib:x11vnc zrle:zrle:zrle:xvnc tight:tight:tight:xvnc"
selected=()
for entry in $encodings; do
  name=${entry%%:*}
  [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $name "* ]] && selected+=("$entry")
done

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_display() { for n in $(seq "$1" 199); do [ -e /tmp/.X11-unix/X$n ] || in_use $((5900 + n)) || { echo $n; return; }; done; }
wait_port() { for _ in $(seq 200); do in_use "$1" && return; sleep 0.1; done; }
pids=()
stop_all() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; pids=(); }
trap 'stop_all; rm -rf "$work"' EXIT

# --- 1. Record what is missing, one server and its changing screen at a time.
scene() {  # scene DISPLAY: a terminal scrolling text while photos replace each other on the root window
  DISPLAY=":$1" xterm -geometry 120x40+40+40 -e sh -c 'while true; do ls -lR /usr/share; done' &
  pids+=($!)
  (while true; do for i in 1 2 3 4 5 6; do
    DISPLAY=":$1" display -window root "$work/photo$i.png" 2>/dev/null; sleep 0.3
  done; done) &
  pids+=($!)
  sleep 1
}
record() {  # record SERVER DISPLAY: the missing streams of that server
  local entry name ours server
  for entry in "${selected[@]}"; do
    IFS=: read -r name ours _ server <<<"$entry"
    [ "$server" = "$1" ] && [ ! -s "$streams/$name.stream" ] || continue
    "$cli" record --encodings "$ours" --seconds "$seconds" "127.0.0.1::$((5900 + $2))" "$streams/$name.stream" >/dev/null
  done
}
missing() {  # missing SERVER: whether a selected stream of that server is still to be recorded
  local entry
  for entry in "${selected[@]}"; do
    [ "${entry##*:}" = "$1" ] && [ ! -s "$streams/${entry%%:*}.stream" ] && return 0
  done
  return 1
}
if missing xvnc || missing x11vnc; then
  for i in 1 2 3 4 5 6; do convert -size 1280x800 plasma:fractal -blur 0x1 "$work/photo$i.png"; done
fi
if missing xvnc; then
  d=$(free_display 150)
  Xvnc ":$d" -rfbport $((5900 + d)) -localhost -SecurityTypes None -geometry 1280x800 -depth 24 >"$work/Xvnc.log" 2>&1 &
  pids+=($!)
  wait_port $((5900 + d))
  scene "$d"
  record xvnc "$d"
  stop_all
fi
if missing x11vnc; then
  d=$(free_display 150)
  Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp >"$work/Xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$d ] && break; sleep 0.1; done
  x11vnc -display ":$d" -rfbport $((5900 + d)) -localhost -nopw -forever -shared -quiet -noxdamage \
    >"$work/x11vnc.log" 2>&1 &
  pids+=($!)
  wait_port $((5900 + d))
  scene "$d"
  record x11vnc "$d"
  stop_all
fi

# --- 2. Replay.
plays=0
play() {  # play STREAM [--raw]: starts a replay server for one client and sets $p to its port
  plays=$((plays + 1))
  local out="$work/replay-$plays.out"
  "$replay" --file "$1" ${2:-} >"$out" &
  for _ in $(seq 200); do grep -q PORT "$out" 2>/dev/null && break; sleep 0.05; done
  p=$(awk '/PORT/{print $2}' "$out")
}
field() { awk -v k="$1" -F': ' '$1==k{print $2}'; }
better() {  # better NEW OLD KEY: whether NEW has a larger KEY than OLD (or OLD has none)
  local new old
  new=$(echo "$1" | field "$3"); old=$(echo "$2" | field "$3")
  [ -n "$new" ] && { [ -z "$old" ] || [ "$old" = n/a ] || awk -v a="$new" -v b="$old" 'BEGIN{exit !(a > b)}'; }
}

least() {  # least A B: the smaller of two numbers, either possibly empty
  if [ -z "$2" ]; then echo "$1"; elif [ -z "$1" ]; then echo "$2"; else awk -v a="$1" -v b="$2" 'BEGIN{print (a < b) ? a : b}'; fi
}

printf "%-8s %6s %6s %12s %12s %12s %6s %12s %12s %12s %12s\n" encoding MB MP "ceiling MP/s" "quendle MP/s" \
  "libvnc MP/s" ratio "quendle CPU" "libvnc CPU" "quendle KiB" "libvnc KiB"
for entry in "${selected[@]}"; do
  IFS=: read -r name _ theirs _ <<<"$entry"
  stream="$streams/$name.stream"
  megabytes=$(( $(stat -c %s "$stream") / 1000000 ))

  # Best of several runs each: the machine is shared, and the best run is the least disturbed one.
  ours_out="" discard="" theirs_out="megapixels/s: n/a" ours_cpu="" theirs_cpu=""
  for _ in $(seq "${RUNS:-3}"); do
    play "$stream"; out=$("$cli" bench "127.0.0.1::$p"); wait $! || true
    better "$out" "$ours_out" megapixels/s && ours_out=$out
    ours_cpu=$(least "$(echo "$out" | field 'cpu seconds')" "$ours_cpu")
    play "$stream" --raw; out=$("$cli" bench --discard "127.0.0.1::$p"); wait $! || true
    [ -z "$discard" ] || awk -v a="$(echo "$out" | field seconds)" -v b="$(echo "$discard" | field seconds)" \
      'BEGIN{exit !(a < b)}' && discard=$out
    if [ -x "$peer" ]; then
      play "$stream"; out=$("$peer" --encodings "copyrect $theirs" 127.0.0.1 "$p" 2>"$work/peer.log" || true)
      wait $! || true
      better "$out" "$theirs_out" megapixels/s && theirs_out=$out
      theirs_cpu=$(least "$(echo "$out" | field 'cpu seconds')" "$theirs_cpu")
    fi
  done
  mp=$(echo "$ours_out" | field megapixels)
  ceiling=$(awk -v mp="$mp" -v s="$(echo "$discard" | field seconds)" 'BEGIN{printf "%.0f", mp/s}')
  ours_rate=$(echo "$ours_out" | field megapixels/s)
  theirs_rate=$(echo "$theirs_out" | field megapixels/s)
  ratio=$(awk -v a="$ours_rate" -v b="$theirs_rate" 'BEGIN{if (b + 0 > 0) printf "%.2f", a / b; else print "n/a"}')
  printf "%-8s %6s %6.0f %12s %12s %12s %6s %12s %12s %12s %12s\n" "$name" "$megabytes" "$mp" "$ceiling" "$ours_rate" \
    "$theirs_rate" "$ratio" "${ours_cpu:-n/a}" "${theirs_cpu:-n/a}" \
    "$(echo "$ours_out" | field 'peak memory' | cut -d' ' -f1)" "$(echo "$theirs_out" | field 'peak memory' | cut -d' ' -f1)"
done
