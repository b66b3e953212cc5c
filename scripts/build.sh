#!/usr/bin/env bash
# Configures and builds into the given folder (default build/), with any
# further arguments passed on to CMake. Installs nothing: the packages come
# from scripts/install-deps.sh.
#
#   bash scripts/build.sh [FOLDER [CMAKE_OPTION...]]
#   bash scripts/build.sh --help   this text; changes nothing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
esac
dir="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
