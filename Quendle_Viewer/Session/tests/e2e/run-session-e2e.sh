#!/bin/sh
# Runs the session window's end-to-end tests under a session bus of their own with an unlocked
# gnome-keyring in a temporary home, started and stopped by the core's keyring runner.
# Usage: run-session-e2e.sh <run-with-keyring.sh> <test binary> [filter]
set -u
runner="$1" binary="$2" filter="${3:-*}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
mkdir -p "$scratch/run" && chmod 700 "$scratch/run"
keychain=$(dirname "$runner")
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$keychain/lsan-suppressions.txt"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS ASAN_OPTIONS
unset GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS
HOME="$scratch" XDG_DATA_HOME="$scratch/.local/share" XDG_CONFIG_HOME="$scratch/.config" \
    XDG_CACHE_HOME="$scratch/.cache" XDG_RUNTIME_DIR="$scratch/run" \
    dbus-run-session -- "$runner" --inside-keyring "$binary" "$filter"
