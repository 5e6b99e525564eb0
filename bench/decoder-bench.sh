#!/usr/bin/env bash
# Decoding speed per encoding, beside the loopback ceiling and libvncclient.
#
# 1. Records, for each encoding, what a real TigerVNC Xvnc sends while its screen changes (photos
#    shown one after another on the root window and a terminal scrolling text), with
#    `quendle-cli record --encodings E`.
# 2. Replays each stream through quendle-replay-server to `quendle-cli bench`, to libvncclient
#    (tools/libvncclient-bench) and to `quendle-cli bench --discard` (the same bytes read and thrown
#    away: the ceiling), and prints megapixels per second and peak memory.
#
# usage: bench/decoder-bench.sh [BUILD_DIR]   (a release build; default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cli=$build/tools/quendle-cli/quendle-cli
replay=$build/tools/replay-server/quendle-replay-server
peer=$build/tools/libvncclient-bench/libvncclient-bench
work=$(mktemp -d)
seconds=${RECORD_SECONDS:-8}

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
display=$(for n in $(seq 150 199); do [ -e /tmp/.X11-unix/X$n ] || in_use $((5900 + n)) || { echo $n; break; }; done)
port=$((5900 + display))
Xvnc ":$display" -rfbport "$port" -localhost -SecurityTypes None -geometry 1280x800 -depth 24 >"$work/Xvnc.log" 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do in_use "$port" && break; sleep 0.1; done

for i in 1 2 3 4 5 6; do
  convert -size 1280x800 plasma:fractal -blur 0x1 "$work/photo$i.png"
done
DISPLAY=":$display" xterm -geometry 120x40+40+40 -e sh -c 'while true; do ls -lR /usr/share; done' &
pids+=($!)
# The screen keeps changing while each recording runs.
(while true; do for i in 1 2 3 4 5 6; do DISPLAY=":$display" display -window root "$work/photo$i.png" 2>/dev/null; sleep 0.7; done; done) &
pids+=($!)
sleep 1

# name:quendle-encodings:libvncclient-encodings
encodings="raw:raw:raw hextile:hextile:hextile rre:rre:rre corre:coRRE:corre zlib:zlib:zlib zrle:zrle:zrle tight:tight:tight"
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

printf "%-8s %10s %14s %14s %14s %14s %12s\n" encoding MB "ceiling MP/s" "quendle MP/s" "libvnc MP/s" "quendle KiB" "libvnc KiB"
for entry in $encodings; do
  IFS=: read -r name ours theirs <<<"$entry"
  stream="$work/$name.stream"
  "$cli" record --encodings "$ours" --seconds "$seconds" "127.0.0.1::$port" "$stream" >/dev/null
  megabytes=$(( $(stat -c %s "$stream") / 1000000 ))

  # Best of three runs each: the machine is shared, and the best run is the least disturbed one.
  ours_out="" discard="" theirs_out="megapixels/s: n/a"
  for _ in 1 2 3; do
    play "$stream"; out=$("$cli" bench "127.0.0.1::$p"); wait $! || true
    better "$out" "$ours_out" megapixels/s && ours_out=$out
    play "$stream" --raw; out=$("$cli" bench --discard "127.0.0.1::$p"); wait $! || true
    [ -z "$discard" ] || awk -v a="$(echo "$out" | field seconds)" -v b="$(echo "$discard" | field seconds)" \
      'BEGIN{exit !(a < b)}' && discard=$out
    if [ -x "$peer" ]; then
      play "$stream"; out=$("$peer" --encodings "copyrect $theirs" 127.0.0.1 "$p" 2>"$work/peer.log" || true)
      wait $! || true
      better "$out" "$theirs_out" megapixels/s && theirs_out=$out
    fi
  done
  mp=$(echo "$ours_out" | field megapixels)
  ceiling=$(awk -v mp="$mp" -v s="$(echo "$discard" | field seconds)" 'BEGIN{printf "%.0f", mp/s}')
  printf "%-8s %10s %14s %14s %14s %14s %12s\n" "$name" "$megabytes" "$ceiling" \
    "$(echo "$ours_out" | field megapixels/s)" "$(echo "$theirs_out" | field megapixels/s)" \
    "$(echo "$ours_out" | field 'peak memory' | cut -d' ' -f1)" "$(echo "$theirs_out" | field 'peak memory' | cut -d' ' -f1)"
done
