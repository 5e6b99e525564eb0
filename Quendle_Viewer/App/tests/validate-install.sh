#!/bin/sh
# Installs the application into a temporary prefix and checks what a desktop reads: the desktop
# entry, the AppStream metadata, the icon and the licence notices.
# Usage: validate-install.sh <build folder>
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=com.quendlelabs.QuendleViewer
for file in bin/quendle-viewer share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg share/doc/quendle-viewer/NOTICES; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
grep -q '^MimeType=.*x-scheme-handler/vnc;' "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml"
echo "installed and valid"
