#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs, from
# Debian's packages, and any further packages named as arguments. Does
# nothing when everything is there already. Not root: sudo when it is there
# and allowed (it may ask for the password on a terminal), else the list to
# install by hand.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
    libsdl2-dev
    fontconfig
    desktop-file-utils libglib2.0-bin
    xvfb xauth
    xkb-data
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    refused() {
        echo "Missing packages: ${missing[*]}. Install them as root: apt-get install ${missing[*]}" >&2
        exit 1
    }
    command -v sudo >/dev/null 2>&1 || refused
    if [ -t 0 ]; then
        sudo -v || refused
    else
        sudo -n true 2>/dev/null || refused
    fi
    as_root=(sudo -n)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
