#!/usr/bin/env bash
# Builds the launcher, lays out a demo game folder in demo-game/ and starts
# the launcher from inside it.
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

echo "Demo game folder: $game"
echo "PLAY writes launcher.ini there (so does OK in the settings) and starts the stand-in game, which appends what it read to main.log."
cd "$game"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: the launcher runs on a virtual X display (xvfb-run)."
    exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" ./launcher
fi
exec ./launcher
