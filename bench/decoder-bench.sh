#!/usr/bin/env bash
# Decoding speed per stream, beside the loopback ceiling and libvncclient.
#
# 1. Records what real servers send while their screens change, for every encoding each server
#    speaks (TigerVNC's Xvnc: raw, rre, hextile, zrle, tight with and without JPEG; x11vnc on Xvfb:
#    those and corre and zlib), at each size (1280x800 and 1920x1080), in three scenes:
#      parts   small photographs animating in windows over the desktop and a small scrolling
#              terminal: many small rectangles a second, where per-rectangle and per-update costs show
#      photos  full-screen photographs replacing each other: inflate and JPEG at their largest
#      text    large terminals scrolling text
#    with `quendle-cli record`. Each server and scene stops before the next, and all before step 2.
# 2. Replays each stream byte for byte through quendle-replay-server, interleaving the clients
#    (ours with its decode thread "pipe", ours decoding on the receive thread alone "seq",
#    libvncclient, the discarding ceiling, then again), and prints per stream: megapixels per second
#    from the end of the handshake to the end of the stream, processor seconds (user and system) of
#    the whole client process, start-up and shutdown included, "cpu x" = libvncclient's seconds /
#    seq's (above 1: we use less), "pipe x" = pipe's megapixels per second / libvncclient's, and each
#    whole process's peak memory. Each figure is the best over RUNS runs: the least disturbed one on
#    a shared machine.
#
# usage: bench/decoder-bench.sh [BUILD_DIR]   (a release build; default build/release)
#   STREAMS=DIR keeps the recordings in DIR and replays those already there, so runs compare the
#   same bytes. SERVERS="xvnc x11vnc", SIZES="1280x800 1920x1080", SCENES="parts photos text" and
#   ONLY="zrle tight ..." (encoding names as in the table below) limit the set; RECORD_SECONDS sets
#   each recording's length (default 10); RUNS the replays per client (default 3); RECORD_ONLY=1
#   stops after step 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cli=$build/tools/quendle-cli/quendle-cli
replay=$build/tools/replay-server/quendle-replay-server
peer=$build/tools/libvncclient-bench/libvncclient-bench
work=$(mktemp -d)
seconds=${RECORD_SECONDS:-10}
streams=${STREAMS:-$work}
servers=${SERVERS:-xvnc x11vnc}
sizes=${SIZES:-1280x800 1920x1080}
scenes=${SCENES:-parts photos text}
mkdir -p "$streams"

# name:quendle-cli record options:servers that speak it
encodings="raw:raw:xvnc,x11vnc rre:rre:xvnc,x11vnc corre:coRRE:x11vnc hextile:hextile:xvnc,x11vnc
  zlib:zlib:x11vnc zrle:zrle:xvnc,x11vnc tight:tight,--lossless:xvnc,x11vnc tightjpeg:tight:xvnc,x11vnc"
selected=()
for entry in $encodings; do
  name=${entry%%:*}
  [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $name "* ]] && selected+=("$entry")
done
# Every stream of the selection that its server speaks, as server-size-scene-encoding.
wanted=()
for server in $servers; do for size in $sizes; do for scene in $scenes; do for entry in "${selected[@]}"; do
  [[ ",${entry##*:}," == *",$server,"* ]] && wanted+=("$server-$size-$scene-${entry%%:*}")
done; done; done; done

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_display() { for n in $(seq "$1" 199); do [ -e /tmp/.X11-unix/X$n ] || in_use $((5900 + n)) || { echo $n; return; }; done; }
wait_port() { for _ in $(seq 200); do in_use "$1" && return; sleep 0.1; done; }
pids=()
any_alive() { local pid; for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
stop_all() {  # x11vnc may outlive its display and ignore the first signal
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 30); do any_alive || break; sleep 0.1; done
  [ ${#pids[@]} -eq 0 ] || kill -9 "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

# --- 1. Record what is missing, one server, size and scene at a time.
photos() {  # photos WxH: six photographs of that size, and six small ones, made once
  [ -s "$work/photo-$1-6.png" ] && return
  for i in 1 2 3 4 5 6; do
    convert -seed $i -size "$1" plasma:fractal -blur 0x1 "$work/photo-$1-$i.png"
    convert -seed $((i + 10)) -size 320x200 plasma:fractal -blur 0x1 "$work/small-$i.png"
  done
}
scene() {  # scene NAME DISPLAY WxH
  local w=${3%x*} h=${3#*x}
  export DISPLAY=":$2"
  case $1 in
  parts)
    # Small photographs animating at ten frames a second in windows spread over the screen, and a
    # small terminal scrolling: what changes is a few small rectangles at a time.
    for k in 0 1 2 3 4 5; do
      animate -delay 10 -geometry "+$((40 + (k % 3) * (w - 400) / 2))+$((40 + (k / 3) * (h - 300)))" \
        "$work"/small-*.png 2>/dev/null &
      pids+=($!)
    done
    xterm -geometry 60x12+$((w / 2 - 200))+$((h / 2 - 100)) -e sh -c 'while true; do ls -lR /usr/share; done' &
    pids+=($!)
    ;;
  photos)
    # Screen-sized photographs replacing each other three times a second.
    animate -delay 30 -geometry +0+0 "$work/photo-$3-"*.png 2>/dev/null &
    pids+=($!)
    ;;
  text)
    xterm -geometry 160x60+0+0 -e sh -c 'while true; do ls -lR /usr/share; done' &
    pids+=($!)
    xterm -geometry 100x40+$((w / 2))+$((h / 3)) -e sh -c 'while true; do find /usr/include -type f; done' &
    pids+=($!)
    ;;
  esac
  unset DISPLAY
  sleep 1
}
record_set() {  # record_set SERVER SIZE SCENE DISPLAY: the missing streams of that set
  local entry name options
  for entry in "${selected[@]}"; do
    IFS=: read -r name options _ <<<"$entry"
    local file="$streams/$1-$2-$3-$name.stream"
    [[ " ${wanted[*]} " == *" $1-$2-$3-$name "* ]] && [ ! -s "$file" ] || continue
    # shellcheck disable=SC2046  # the options are words
    "$cli" record --encodings $(echo "$options" | tr , ' ') --seconds "$seconds" "127.0.0.1::$((5900 + $4))" \
      "$file" >/dev/null
  done
}
missing() {  # missing SERVER SIZE SCENE: whether a wanted stream of that set is still to be recorded
  local stream
  for stream in "${wanted[@]}"; do
    [[ $stream == "$1-$2-$3-"* ]] && [ ! -s "$streams/$stream.stream" ] && return 0
  done
  return 1
}
for server in $servers; do for size in $sizes; do for scene in $scenes; do
  missing "$server" "$size" "$scene" || continue
  photos "$size"
  d=$(free_display 150)
  if [ "$server" = xvnc ]; then
    Xvnc ":$d" -rfbport $((5900 + d)) -localhost -SecurityTypes None -geometry "$size" -depth 24 >"$work/Xvnc.log" 2>&1 &
    pids+=($!)
  else
    Xvfb ":$d" -screen 0 "${size}x24" -nolisten tcp >"$work/Xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$d ] && break; sleep 0.1; done
    x11vnc -display ":$d" -rfbport $((5900 + d)) -localhost -nopw -forever -shared -quiet -noxdamage \
      >"$work/x11vnc.log" 2>&1 &
    pids+=($!)
  fi
  wait_port $((5900 + d))
  scene "$scene" "$d" "$size"
  record_set "$server" "$size" "$scene" "$d"
  stop_all
done; done; done
[ -z "${RECORD_ONLY:-}" ] || exit 0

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
least() {  # least A B: the smaller of two numbers, either possibly empty
  if [ -z "$2" ]; then echo "$1"; elif [ -z "$1" ]; then echo "$2"; else awk -v a="$1" -v b="$2" 'BEGIN{print (a < b) ? a : b}'; fi
}
most() { if [ -z "$2" ]; then echo "$1"; elif [ -z "$1" ]; then echo "$2"; else awk -v a="$1" -v b="$2" 'BEGIN{print (a > b) ? a : b}'; fi; }
# timed FILE COMMAND...: runs the command as a whole process; FILE gets its output, then its processor
# seconds (user and system, to the microsecond) and peak memory as "process cpu: S" and "process KiB: K".
timed() {
  local file=$1
  shift
  python3 -c '
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
_, _, usage = os.wait4(pid, 0)
print("process cpu: %.3f\nprocess KiB: %d" % (usage.ru_utime + usage.ru_stime, usage.ru_maxrss), file=sys.stderr)
' "$@" >"$file" 2>"$file.err" || true
  grep '^process ' "$file.err" >>"$file" || true
}

printf "%-34s %5s %6s %9s %9s %9s %9s %7s %7s %7s %6s %6s %9s %9s\n" stream MB MP "ceil MP/s" "pipe MP/s" \
  "seq MP/s" "libv MP/s" "pipe s" "seq s" "libv s" "cpu x" "pipe x" "pipe KiB" "libv KiB"
for name in "${wanted[@]}"; do
  stream="$streams/$name.stream"
  [ -s "$stream" ] || { echo "$name: not recorded" >&2; continue; }
  megabytes=$(( $(stat -c %s "$stream") / 1000000 ))
  mp="" ours_rate="" seq_rate="" theirs_rate="" ceiling_seconds="" ours_cpu="" seq_cpu="" theirs_cpu="" ours_kib="" theirs_kib=""
  for _ in $(seq "${RUNS:-3}"); do
    play "$stream"; timed "$work/ours" "$cli" bench "127.0.0.1::$p"; wait $! || true
    mp=$(field megapixels <"$work/ours")
    ours_rate=$(most "$(field megapixels/s <"$work/ours")" "$ours_rate")
    ours_cpu=$(least "$(field 'process cpu' <"$work/ours")" "$ours_cpu")
    ours_kib=$(most "$(field 'process KiB' <"$work/ours")" "$ours_kib")
    play "$stream"; timed "$work/seq" "$cli" bench --decode-threads 0 "127.0.0.1::$p"; wait $! || true
    seq_rate=$(most "$(field megapixels/s <"$work/seq")" "$seq_rate")
    seq_cpu=$(least "$(field 'process cpu' <"$work/seq")" "$seq_cpu")
    if [ -x "$peer" ]; then
      play "$stream"; timed "$work/theirs" "$peer" --encodings "copyrect tight zlib zrle hextile corre rre raw" 127.0.0.1 "$p"
      wait $! || true
      theirs_rate=$(most "$(field megapixels/s <"$work/theirs")" "$theirs_rate")
      theirs_cpu=$(least "$(field 'process cpu' <"$work/theirs")" "$theirs_cpu")
      theirs_kib=$(most "$(field 'process KiB' <"$work/theirs")" "$theirs_kib")
    fi
    play "$stream" --raw; "$cli" bench --discard "127.0.0.1::$p" >"$work/discard"; wait $! || true
    ceiling_seconds=$(least "$(field seconds <"$work/discard")" "$ceiling_seconds")
  done
  ceiling=$(awk -v mp="$mp" -v s="$ceiling_seconds" 'BEGIN{if (s > 0) printf "%.0f", mp / s; else print "n/a"}')
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN{if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a"}'; }
  printf "%-34s %5s %6.0f %9s %9s %9s %9s %7s %7s %7s %6s %6s %9s %9s\n" "$name" "$megabytes" "$mp" "$ceiling" \
    "${ours_rate:-n/a}" "${seq_rate:-n/a}" "${theirs_rate:-n/a}" "${ours_cpu:-n/a}" "${seq_cpu:-n/a}" "${theirs_cpu:-n/a}" \
    "$(ratio "$theirs_cpu" "$seq_cpu")" "$(ratio "$ours_rate" "$theirs_rate")" "${ours_kib:-n/a}" "${theirs_kib:-n/a}"
done
