#!/usr/bin/env bash
# Puts the launcher into a game folder, beside main.exe, and adds it to the
# desktop's menu for the current user; or takes it out of the menu again.
#
#   bash scripts/install-desktop.sh [--launcher FILE] GAME_FOLDER
#   bash scripts/install-desktop.sh --remove GAME_FOLDER
#
# Installing copies the launcher (default: build/launcher/launcher), without
# its symbols and debugging data, and its font's licence into GAME_FOLDER,
# then writes a desktop entry and the icon at its sizes below
# $XDG_DATA_HOME (default ~/.local/share). Run through sudo, the entry goes
# to the menu of the user who called sudo (below their home's
# .local/share, theirs); run as root otherwise, it is root's own, which it
# says. The entry starts the launcher in the game folder, where it finds
# the profiles. Its files are named after the game folder, so several games
# have one entry each and installing again replaces the entry.
# --remove deletes the entry (the player's, through sudo) and its icons;
# the game folder keeps the launcher and its settings.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
launcher="$root/build/launcher/launcher"
licence_name="TorvaSans-OFL.txt"
icon_sizes=(16 32 48 64 128 256)

fail() { echo "install-desktop.sh: $*" >&2; exit 1; }

remove=false
folder=""
while [ $# -gt 0 ]; do
    case "$1" in
        --remove) remove=true ;;
        --launcher) [ $# -ge 2 ] || fail "--launcher needs a file"; launcher="$2"; shift ;;
        # The comment at the top, up to its last line.
        -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
        --) [ $# -eq 2 ] || fail "one game folder after --"; folder="$2"; shift ;;
        -*) fail "unknown option $1" ;;
        *) [ -z "$folder" ] || fail "one game folder only"; folder="$1" ;;
    esac
    shift
done
[ -n "$folder" ] || fail "no game folder given (--help shows how)"

# The folder's full path, symbolic links resolved, so that one folder always
# gets the same entry.
game="$(realpath -m -- "$folder")"
case "$game" in
    *[[:cntrl:]]*) fail "the folder's path holds a control character, which a desktop entry cannot hold" ;;
esac
printf '%s' "$game" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 ||
    fail "the folder's path is not UTF-8 text, which a desktop entry must be"

id="torva-launcher-$(printf '%s' "$game" | sha256sum | cut -c1-16)"
# Through sudo, the menu is the player's who called it, and so are its files.
owner=""
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    account="$(getent passwd "$SUDO_USER")" || fail "sudo was called by $SUDO_USER, who has no account here"
    IFS=: read -r _ _ uid gid _ user_home _ <<<"$account"
    [ -d "$user_home" ] || fail "$SUDO_USER's home, $user_home, is not a folder"
    data="$user_home/.local/share"
    owner="$uid:$gid"
else
    data="${XDG_DATA_HOME:-$HOME/.local/share}"
fi
entry="$data/applications/$id.desktop"

if $remove; then
    found=false
    [ -e "$entry" ] && found=true
    rm -f -- "$entry"
    for size in "${icon_sizes[@]}"; do
        icon="$data/icons/hicolor/${size}x${size}/apps/$id.png"
        [ -e "$icon" ] && found=true
        rm -f -- "$icon"
    done
    if $found; then
        echo "Removed the menu entry of $game ($entry)."
    else
        echo "No menu entry of $game was installed."
    fi
    exit 0
fi

[ -d "$game" ] || fail "$game is not a folder"
[ -f "$game/main.exe" ] || fail "$game holds no main.exe: not the game's folder"
[ -f "$launcher" ] || fail "no launcher at $launcher (build it first: bash scripts/build.sh)"
licence="$(dirname "$launcher")/$licence_name"
[ -f "$licence" ] || fail "no $licence_name beside $launcher: the font's licence travels with the launcher"

# Each file is written under a temporary name and renamed into place; a
# program without its symbols and debugging data, which only a developer
# reads. Owned by $4 where given.
place() { # source target mode [owner]
    if [ "$(head -c 4 -- "$1")" = $'\x7fELF' ]; then
        strip --strip-unneeded -o "$2.new.$$" -- "$1" || fail "cannot strip $1"
    else
        cp -- "$1" "$2.new.$$"
    fi
    chmod "$3" "$2.new.$$"
    [ -z "${4:-}" ] || chown "$4" "$2.new.$$"
    mv -f -- "$2.new.$$" "$2"
}
# Missing folders made for the menu's owner.
make_dir() {
    [ -d "$1" ] && return 0
    make_dir "$(dirname "$1")"
    mkdir -- "$1"
    [ -z "$owner" ] || chown "$owner" "$1"
}
# Root puts the launcher into a player's game folder as the folder's owner's.
game_owner=""
[ "$(id -u)" -ne 0 ] || game_owner="$(stat -c %u:%g -- "$game")"
place "$launcher" "$game/launcher" 755 "$game_owner"
place "$licence" "$game/$licence_name" 644 "$game_owner"

# Values of the entry: a string escapes backslashes and control characters
# (a space at the end, too, which readers would drop).
string_value() {
    local v=${1//\\/\\\\}
    [ "${v% }" = "$v" ] || v="${v% }\\s"
    printf '%s' "$v"
}
# An argument of Exec: in double quotes, with \ " ` $ escaped inside them and
# % doubled; the value as a whole then escapes its backslashes again.
exec_argument() {
    local a=$1
    a=${a//\\/\\\\}
    a=${a//\"/\\\"}
    a=${a//\`/\\\`}
    a=${a//\$/\\\$}
    a=${a//%/%%}
    a=${a//\\/\\\\}
    printf '"%s"' "$a"
}

for size in "${icon_sizes[@]}"; do
    dir="$data/icons/hicolor/${size}x${size}/apps"
    make_dir "$dir"
    place "$root/resources/icon$size.png" "$dir/$id.png" 644 "$owner"
done
# Icon caches look at the theme folder's time.
touch "$data/icons/hicolor"

# GLib drops an entry whose program it cannot find before it turns "%%" back
# into "%"; a path with "%" is therefore handed to env as its argument.
command="$(exec_argument "$game/launcher")"
case "$game" in *%*) command="env $command" ;; esac

make_dir "$data/applications"
cat > "$entry.new.$$" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=TORVA Launcher
Comment=$(string_value "Settings and start of the game in $game")
Exec=$command
Path=$(string_value "$game")
Icon=$id
Terminal=false
Categories=Game;
EOF
[ -z "$owner" ] || chown "$owner" "$entry.new.$$"
mv -f -- "$entry.new.$$" "$entry"
echo "Installed $game/launcher; menu entry: $entry"
if [ "$(id -u)" -eq 0 ] && [ -z "$owner" ]; then
    echo "As root, the menu entry is root's own: a player's desktop does not show it. To put it in a player's menu," \
        "run this as that player, or through sudo from their account."
fi
