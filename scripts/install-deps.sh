#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent; run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev libssl-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libssh-dev libsecret-1-dev nlohmann-json3-dev
  qt6-base-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev
  tigervnc-standalone-server tigervnc-tools tigervnc-viewer libgl1-mesa-dri x11vnc xvfb x11-utils x11-xserver-utils xdotool xclip xterm imagemagick
  openssh-server sshpass gnome-keyring dbus dbus-x11 libsecret-tools
  libvncserver-dev libisal-dev libx11-dev
  libqt6svg6 fonts-dejavu-core desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
