#!/usr/bin/env bash
# Makes the documentation's pictures (docs/images/*.png) again from the real
# windows: the launcher's windows drawn on Qt's offscreen platform with the
# font it carries, at scale 1 (the Input page also at scale 2, as on a
# high-density screen), then made smaller without loss by optipng. The
# build is the test command's own (build/).
#
#   bash scripts/screenshots.sh          remake the pictures
#   bash scripts/screenshots.sh --help   this text; changes nothing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
    "") ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "Unknown option: $1 (see --help)" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh" --for "the documentation's pictures" optipng
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=ON -DTORVA_BENCH=ON -DTORVA_SANITIZE=OFF

out="$root/docs/images"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" LC_ALL=C.UTF-8
"$root/build/tests/screenshots" "$out"
QT_SCALE_FACTOR=2 "$root/build/tests/screenshots" "$out" -2x input-page
optipng -quiet -o5 -strip all "$out"/*.png
du -b "$out"/*.png
