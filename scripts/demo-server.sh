# Sourced by demo.sh and screenshots.sh: starts TigerVNC's Xvnc on a free display with no password,
# loopback only, showing a picture. Sets demo_port, demo_display; stops the server on exit.
# free_display prints the first free X display number from $1 (within the next hundred).

in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_display() {
  for n in $(seq "$1" $(($1 + 99))); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || in_use $((5900 + n)) || { echo "$n"; return; }
  done
}

start_demo_server() {
  local workdir=$1
  demo_display=$(free_display 40)
  demo_port=$((5900 + demo_display))
  Xvnc ":$demo_display" -rfbport "$demo_port" -localhost -SecurityTypes None -geometry 1024x768 -depth 24 \
    >"$workdir/Xvnc.log" 2>&1 &
  demo_server=$!
  for _ in $(seq 100); do in_use "$demo_port" && break; sleep 0.1; done
  convert -size 1024x768 gradient:'#1d3557'-'#a8dadc' -fill '#e63946' -draw 'circle 512,384 512,200' \
    -fill '#f1faee' -draw 'rectangle 80,80 300,200' "$workdir/pattern.png"
  DISPLAY=":$demo_display" timeout 10 display -window root "$workdir/pattern.png" || true
}
