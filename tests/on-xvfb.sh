#!/usr/bin/env bash
# Runs a test program on an X display of its own (Xvfb), on Qt's xcb
# platform: text is measured and wrapped there as on a desktop, which the
# offscreen platform does not do.
#   on-xvfb.sh PROGRAM [ARGUMENTS...]
# The exit status is the program's, or 77 (skipped) without Xvfb.
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
    echo "SKIP: Xvfb is not installed"
    exit 77
fi
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display itself and writes its number once it accepts
# connections: no race with other servers started at the same time.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    cat "$work/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
fi
# A session bus address that leads nowhere: on X, without one, the D-Bus
# library would start a bus of its own for the display, which would outlive
# the test.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
# libxkbcommon-x11 copies X's atom names, which end without a NUL, with
# strndup and their length: AddressSanitizer's strict string checks read on
# to a NUL that is not there and stop the program before it starts.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb "$@"
