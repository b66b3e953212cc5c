#!/usr/bin/env bash
# Builds the launcher, lays out a demo game folder in demo-game/ and starts
# the launcher from inside it. It says where the launcher runs and how to end
# it: Ctrl+C ends it, and leaves nothing behind. The launcher gets a runtime
# folder of its own (XDG_RUNTIME_DIR, mode 0700), removed at the end; where
# there is no display, a virtual X server (Xvfb) of its own too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=OFF -DTORVA_BENCH=OFF -DTORVA_SANITIZE=OFF

game="$root/demo-game"
mkdir -p "$game/data/profiles"
cp "$root/build/launcher/launcher" "$root/build/launcher/TorvaSans-OFL.txt" "$game/"
cp "$root/demo/main.exe" "$root/demo/manual.html" "$game/"
chmod 755 "$game/main.exe"
cp -n "$root/demo/data/profiles/_Default.st" "$game/data/profiles/" || true

# mktemp makes the folder with mode 0700, as a runtime folder must be.
runtime="$(mktemp -d "${TMPDIR:-/tmp}/torva-demo-runtime.XXXXXX")"
export XDG_RUNTIME_DIR="$runtime"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT
# Ctrl+C reaches the launcher (and the X server) as well: it ends them, and
# this script then cleans up after them.
trap 'echo; echo "Ended by Ctrl+C."; exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "Demo game folder: $game"
echo "PLAY writes launcher.ini there (so does OK in the settings) and starts the stand-in game, which appends what it read to main.log."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # Xvfb picks a free display number itself and writes it once it accepts
    # connections. Not xvfb-run: Ctrl+C ends xvfb-run before it removes its
    # temporary folder.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$runtime/display" 2>"$runtime/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$runtime/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$runtime/display" ]; then
        cat "$runtime/xvfb.log" >&2
        echo "The virtual X server (Xvfb) did not start." >&2
        exit 1
    fi
    export DISPLAY=":$(head -n 1 "$runtime/display")"
    echo "No display found: the launcher runs on a virtual X display, $DISPLAY, which no screen shows."
    echo "To see it: import -display $DISPLAY -window root shot.png (ImageMagick)."
else
    echo "The launcher runs on the display ${WAYLAND_DISPLAY:-$DISPLAY}."
fi
echo "Runtime folder: $runtime (removed at the end)"
echo "End it with Quit, by closing its window, or with Ctrl+C here."
cd "$game"
status=0
./launcher || status=$?
echo "The launcher ended."
exit "$status"
