#!/usr/bin/env bash
# The demo's run command ends what it started and removes what it made,
# whatever ends it: Ctrl+C (SIGINT to its process group), SIGTERM, SIGHUP,
# its terminal closing (the holder of its pseudo-terminal killed), a
# SIGKILL of the script and, as root, Ctrl+C under "su -c". The real
# launcher runs on the script's own Xvfb; the script runs from a copy of
# the repository's scripts and demo folder, with the built launcher named
# by TORVA_DEMO_LAUNCHER, so that nothing is installed or built. Then, with
# a stand-in launcher, what the script hands the launcher: its runtime and
# state folders in its temporary folder, a Wayland session's socket and
# session bus by their full paths.
#
# Usage: run_demo_test.sh SOURCE_ROOT LAUNCHER
set -euo pipefail
source_root="$1"
launcher="$2"

work="$(mktemp -d)"
mark="$work"
cleanup() {
    # Whatever a failed case left is ended here, not left to the machine.
    for pid in $(marked); do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
copy="$work/root"
mkdir -p "$copy/scripts" "$work/tmp"
cp "$source_root/scripts/run-demo.sh" "$copy/scripts/"
cp -r "$source_root/demo" "$copy/demo"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The processes that carry this run's mark in their environment: the
# script and everything it started, whatever session they are in.
marked() {
    grep -lzx "TORVA_DEMO_TEST=$mark" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}
# A marked process running the program at $1.
running_program() {
    local pid
    for pid in $(marked); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$1" ] && return 0
    done
    return 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds="$1"
    shift
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)" = Z ]; }
nothing_left() { [ -z "$(marked)" ] && [ -z "$(ls -A "$work/tmp")" ]; }

# Started in the background by a script, a program would ignore SIGINT; a
# terminal's command does not. Under the sanitizers, their strict string
# checks are left out: on X, libxkbcommon-x11 copies the atoms' names, which
# are not NUL-terminated, with strndup of their length, and the strict
# checks take that for an over-read in the X library.
demo_env=(env --default-signal=INT,QUIT -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR -u XDG_STATE_HOME
          ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
          TORVA_DEMO_TEST="$mark" TMPDIR="$work/tmp" TORVA_DEMO_LAUNCHER="$launcher")
xvfb="$(type -P Xvfb)"

# One way to end the demo: its name, the status the script must end with
# ("" where the script cannot report one), how it is started (plain, pty,
# su) and how it is ended.
case_run() {
    local name="$1" expected="$2" how="$3" ending="$4" pid status=0
    local log="$work/$name.log"
    case "$how" in
        plain) setsid "${demo_env[@]}" bash "$copy/scripts/run-demo.sh" >"$log" 2>&1 </dev/null & ;;
        pty) setsid "${demo_env[@]}" script -qfec "bash '$copy/scripts/run-demo.sh'" /dev/null >"$log" 2>&1 </dev/null & ;;
        su) setsid "${demo_env[@]}" su -s /bin/bash -c "bash '$copy/scripts/run-demo.sh'" root >"$log" 2>&1 </dev/null & ;;
    esac
    pid=$!
    if ! wait_for 120 running_program "$copy/demo-game/launcher" || ! running_program "$xvfb"; then
        fail "$name: the launcher and its Xvfb did not start"
        sed 's/^/    /' "$log"
        kill -KILL -- "-$pid" 2>/dev/null || true
        wait "$pid" || true
        wait_for 30 nothing_left || true
        return
    fi
    case "$ending" in
        group-INT) kill -INT -- "-$pid" || true ;;
        *) kill "-$ending" "$pid" || true ;;
    esac
    if ! wait_for 60 ended "$pid"; then
        fail "$name: the script did not end"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    { wait "$pid"; } 2>/dev/null || status=$?
    if [ -n "$expected" ] && [ "$status" != "$expected" ]; then
        fail "$name: the script ended with status $status, not $expected"
    fi
    if wait_for 30 nothing_left; then
        echo "PASS: $name: nothing left"
    else
        fail "$name: left behind:"
        for p in $(marked); do echo "    process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done
        ls -A "$work/tmp" | sed 's/^/    /'
        sed 's/^/    output: /' "$log"
    fi
}

case_run "Ctrl+C" 130 plain group-INT
case_run "SIGTERM" 143 plain TERM
case_run "SIGHUP" 129 plain HUP
case_run "SIGKILL of the script" "" plain KILL
# The terminal closing: its holder gone, the pseudo-terminal hangs up.
case_run "terminal closed" "" pty KILL
if [ "$(id -u)" -eq 0 ] && command -v su >/dev/null; then
    # su ends its command with SIGTERM, and SIGKILL 2 s later.
    case_run "Ctrl+C under su -c" "" su group-INT
else
    echo "SKIPPED: Ctrl+C under su -c: needs root, to run su without a password"
fi

# What the launcher is handed, seen by a stand-in that notes it and waits.
standin="$work/standin"
mkdir -p "$standin" "$work/session"
chmod 700 "$work/session"
cp "$source_root/resources/fonts/TorvaSans-OFL.txt" "$standin/"
cat >"$standin/launcher" <<EOF
#!/bin/bash
{
    echo "runtime=\$XDG_RUNTIME_DIR \$(stat -c %a "\$XDG_RUNTIME_DIR")"
    echo "state=\$XDG_STATE_HOME"
    echo "wayland=\$WAYLAND_DISPLAY"
    echo "bus=\$DBUS_SESSION_BUS_ADDRESS"
} >"$work/handed.tmp"
mv "$work/handed.tmp" "$work/handed"
exec sleep 600
EOF
chmod 755 "$standin/launcher"
# A session bus socket where desktops put it (where python3 can make one);
# no program listens on it.
if command -v python3 >/dev/null; then
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/session/bus"
fi
session_before="$(ls -lA "$work/session")"
setsid env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS TORVA_DEMO_TEST="$mark" TMPDIR="$work/tmp" \
    TORVA_DEMO_LAUNCHER="$standin/launcher" XDG_RUNTIME_DIR="$work/session" WAYLAND_DISPLAY=wayland-test \
    bash "$copy/scripts/run-demo.sh" >"$work/standin.log" 2>&1 </dev/null &
pid=$!
if wait_for 60 test -s "$work/handed"; then
    handed="$(cat "$work/handed")"
    temp="$(ls -d "$work/tmp"/torva-demo.* 2>/dev/null | head -n 1)"
    expected_bus=""
    [ -S "$work/session/bus" ] && expected_bus="unix:path=$work/session/bus"
    expected="runtime=$temp/runtime 700
state=$temp/state
wayland=$work/session/wayland-test
bus=$expected_bus"
    if [ -n "$temp" ] && [ "$handed" = "$expected" ]; then
        echo "PASS: the launcher's runtime and state folders are the demo's, the Wayland socket the session's"
    else
        fail "the launcher was handed:"
        echo "$handed" | sed 's/^/    /'
        echo "  expected:"
        echo "$expected" | sed 's/^/    /'
    fi
    if running_program "$xvfb"; then fail "an Xvfb was started on a Wayland session"; fi
else
    fail "the stand-in launcher did not start"
    sed 's/^/    /' "$work/standin.log"
fi
kill -TERM "$pid"
wait "$pid" || true
wait_for 30 nothing_left || fail "the stand-in's run left something behind"
[ "$(ls -lA "$work/session")" = "$session_before" ] || fail "the session's runtime folder was changed"

[ "$failures" -eq 0 ]
