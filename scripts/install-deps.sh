#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs, from
# Debian's packages, and any further packages named as arguments. Does
# nothing when everything is there already. Before anything else it says
# which packages are missing and what for. Not root: sudo when it is there
# and allowed (it may ask for the password on a terminal), else the list to
# install by hand.
#
#   bash scripts/install-deps.sh [--for WHAT] [PACKAGE...]
#   bash scripts/install-deps.sh --help   this text; changes nothing
#
# --for WHAT says what the further packages are for.
set -euo pipefail

reason=""
case "${1:-}" in
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    --for) [ $# -ge 2 ] || { echo "--for needs a text (see --help)" >&2; exit 2; }; reason="$2"; shift 2 ;;
esac

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    libsdl2-dev
    fontconfig
    desktop-file-utils libglib2.0-bin
    xvfb xauth
    xkb-data
    ntfs-3g
)
extra=("$@")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
missing=()
missing_own=()
missing_extra=()
for p in "${packages[@]}"; do
    installed "$p" || { missing+=("$p"); missing_own+=("$p"); }
done
for p in ${extra[@]+"${extra[@]}"}; do
    installed "$p" || { missing+=("$p"); missing_extra+=("$p"); }
done
[ ${#missing[@]} -eq 0 ] && exit 0

# What is about to happen, before sudo asks for a password.
if [ ${#missing_own[@]} -gt 0 ]; then
    echo "Missing Debian packages that building, running and testing the launcher need: ${missing_own[*]}"
fi
if [ ${#missing_extra[@]} -gt 0 ]; then
    echo "Missing Debian packages${reason:+ for $reason}: ${missing_extra[*]}"
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    refused() {
        echo "Install them as root: apt-get install ${missing[*]}" >&2
        exit 1
    }
    command -v sudo >/dev/null 2>&1 || refused
    echo "Installing them with apt-get as root, through sudo."
    if [ -t 0 ]; then
        sudo -v || refused
    else
        sudo -n true 2>/dev/null || refused
    fi
    as_root=(sudo -n)
else
    echo "Installing them with apt-get."
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
