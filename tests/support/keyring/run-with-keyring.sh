#!/bin/sh
# Runs the keyring tests against a real Secret Service. Every phase gets its own session bus; a
# keyring phase starts its own gnome-keyring-daemon, unlocked with a test password and keeping its
# files in a temporary home, and stops it afterwards.
#   Keychain.*             an unlocked keyring
#   KeychainLocked.*       a fresh keyring, which the tests lock
#   KeychainUnavailable.*  a session bus without a keyring service, then no session bus at all
# With --unlocked, only an unlocked keyring, for the tests matching the filter (all by default).
# Usage: run-with-keyring.sh [--unlocked] <test binary> [filter]
set -u

# Runs the binary with a filter; fails when a test fails or when no test matched.
run_filtered() {
    binary="$1" filter="$2"
    log=$(mktemp)
    "$binary" --gtest_filter="$filter" >"$log" 2>&1
    status=$?
    cat "$log"
    if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
        echo "no test matched $filter"
        status=1
    fi
    rm -f "$log"
    return "$status"
}

case "${1:-}" in
--filtered)
    shift
    run_filtered "$@"
    exit $?
    ;;
--inside-keyring)
    # Called inside dbus-run-session, with HOME and the XDG folders already private.
    shift
    printf '%s' "keyring-test-password" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$XDG_RUNTIME_DIR/keyring.log" &
    keyring=$!
    ready=no
    for attempt in $(seq 200); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
            ready=yes
            break
        fi
        sleep 0.05
    done
    if [ "$ready" = yes ]; then
        run_filtered "$@"
        status=$?
    else
        echo "gnome-keyring-daemon did not start:"
        cat "$XDG_RUNTIME_DIR/keyring.log"
        status=1
    fi
    kill "$keyring" 2>/dev/null
    wait "$keyring" 2>/dev/null
    exit "$status"
    ;;
--unlocked)
    shift
    unlocked_only=yes
    ;;
esac

binary="$1"
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
conf=$(dirname "$script")/session-without-keyring.conf
# Under the sanitizers: full stacks through GLib (built without frame pointers) so that the
# suppressions can recognise the library's own leak.
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$script")/lsan-suppressions.txt"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS ASAN_OPTIONS
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS

in_keyring() {
    home="$scratch/$2"
    mkdir -p "$home/run" && chmod 700 "$home/run"
    HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
        dbus-run-session -- "$script" --inside-keyring "$binary" "$1"
}

if [ "${unlocked_only:-no}" = yes ]; then
    in_keyring "${2:-*}" unlocked
    exit $?
fi

failed=0
in_keyring 'Keychain.*' unlocked || failed=1
in_keyring 'KeychainLocked.*' locked || failed=1
dbus-run-session --config-file="$conf" -- "$script" --filtered "$binary" 'KeychainUnavailable.*' || failed=1
DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-such-bus" "$script" --filtered "$binary" 'KeychainUnavailable.*' ||
    failed=1
exit "$failed"
