#!/usr/bin/env bash
# Builds the launcher, lays out a demo game folder in demo-game/ and starts
# the launcher from inside it. The game itself is not included: the demo's
# main.exe is a stand-in that reports what the launcher handed over.
#
#   bash scripts/run-demo.sh          install what is missing, build, run
#   bash scripts/run-demo.sh --help   this text; changes nothing
#
# It says where the launcher runs and how to end it. Whatever ends it (Quit,
# closing the window, Ctrl+C, SIGTERM, SIGHUP, its terminal closing, even a
# SIGKILL of the script) ends the launcher and the X server it started, and
# removes its temporary folder: the launcher's runtime folder
# (XDG_RUNTIME_DIR) and state folder (XDG_STATE_HOME, where the game's log
# goes) are in it. demo-game/ stays, with launcher.ini and main.log.
# Without a display it starts a virtual X server (Xvfb) of its own. On a
# Wayland session the launcher reaches the session's socket by its full
# path, as the runtime folder it lies in is not the launcher's.
#
# TORVA_DEMO_LAUNCHER=FILE runs FILE, a launcher already built (with
# TorvaSans-OFL.txt beside it), without the install and the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
    "") ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "Unknown option: $1 (see --help)" >&2; exit 2 ;;
esac

launcher="${TORVA_DEMO_LAUNCHER:-}"
if [ -z "$launcher" ]; then
    "$root/scripts/install-deps.sh"
    "$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=OFF -DTORVA_BENCH=OFF -DTORVA_SANITIZE=OFF
    launcher="$root/build/launcher/launcher"
fi

game="$root/demo-game"
mkdir -p "$game/data/profiles"
# install sets the modes whatever an earlier copy left.
install -m 755 "$launcher" "$game/launcher"
install -m 755 "$root/demo/main.exe" "$game/main.exe"
install -m 644 "$(dirname "$launcher")/TorvaSans-OFL.txt" "$root/demo/manual.html" "$game/"
cp -n "$root/demo/data/profiles/_Default.st" "$game/data/profiles/" || true

# Everything the demo makes outside demo-game/ lies in one folder (mktemp
# makes it with mode 0700, as a runtime folder must be).
temp="$(mktemp -d "${TMPDIR:-/tmp}/torva-demo.XXXXXX")"
mkdir -m 700 "$temp/runtime" "$temp/state"

# The keeper ends what the demo started and removes its folder once this
# script is gone, whatever ended it: the pipe it reads closes only then,
# even after a SIGKILL that no trap sees (su sends one 2 s after its
# SIGTERM). The programs started are noted with their start times, so
# that a number taken again by another program is never signalled.
mkfifo -m 600 "$temp/alive"
(
    set +e
    trap '' INT TERM HUP QUIT PIPE
    exec <"$temp/alive" >/dev/null 2>&1
    read -r _ || true
    running() { # pid start-time: that program, not yet ended
        local stat
        stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
        stat="${stat##*) }"
        set -- "$2" $stat
        [ "$2" != Z ] && [ "$2" != X ] && [ "${21}" = "$1" ]
    }
    # The last started first: the launcher ends before its X server.
    if [ -f "$temp/started" ]; then
        tac "$temp/started" | while read -r pid start; do
            running "$pid" "$start" || continue
            kill -TERM "$pid"
            for _ in $(seq 50); do
                running "$pid" "$start" || break
                sleep 0.1
            done
            running "$pid" "$start" && kill -KILL "$pid"
        done
    fi
    rm -rf "$temp"
) &
keeper=$!
exec 9>"$temp/alive"

started() { # notes a program this script started, for the keeper
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    stat="${stat##*) }"
    set -- "$1" $stat
    echo "$1 ${21}" >>"$temp/started"
}
finish() {
    set +e
    trap '' INT TERM HUP PIPE
    exec 9>&-
    wait "$keeper"
}
trap finish EXIT
# The launcher and the X server, started in the background by a script,
# ignore Ctrl+C: the script ends them.
trap 'echo; echo "Ended by Ctrl+C."; exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE

# The session's own places that live in its runtime folder stay reachable.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
        export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
    fi
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    fi
fi
export XDG_RUNTIME_DIR="$temp/runtime" XDG_STATE_HOME="$temp/state"

echo "Demo game folder: $game"
echo "PLAY writes launcher.ini there (so does OK in the settings) and starts the stand-in game, which appends what it read to main.log."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # Xvfb picks a free display number itself and writes it once it accepts
    # connections.
    # In a session of its own: the X server ends on Ctrl+C by itself, and
    # the launcher would see it go first.
    setsid Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$temp/display" 2>"$temp/xvfb.log" 9>&- &
    xvfb_pid=$!
    started "$xvfb_pid"
    for _ in $(seq 100); do
        [ -s "$temp/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$temp/display" ]; then
        cat "$temp/xvfb.log" >&2
        echo "The virtual X server (Xvfb) did not start." >&2
        exit 1
    fi
    export DISPLAY=":$(head -n 1 "$temp/display")"
    echo "No display found: the launcher runs on a virtual X display, $DISPLAY, which no screen shows."
    echo "To see it: import -display $DISPLAY -window root shot.png (ImageMagick)."
else
    echo "The launcher runs on the display ${WAYLAND_DISPLAY:-$DISPLAY}."
fi
echo "Temporary folder: $temp (the launcher's runtime and state folders; removed at the end)"
echo "End it with Quit, by closing its window, or with Ctrl+C here."
cd "$game"
./launcher 9>&- &
launcher_pid=$!
started "$launcher_pid"
status=0
wait "$launcher_pid" || status=$?
echo "The launcher ended."
exit "$status"
