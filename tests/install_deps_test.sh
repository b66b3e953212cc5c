#!/usr/bin/env bash
# The dependency installer as a user who is not root: with no sudo, with a
# sudo that refuses, and with one that lets apt-get run. The system's own
# programs are replaced by stand-ins on a PATH of their own, so nothing is
# installed and the machine's sudo, if any, is never reached.
set -euo pipefail
script="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$script" "$work/install-deps.sh"
mkdir "$work/bin"
for tool in bash env grep id cat true; do ln -s "$(type -P "$tool")" "$work/bin/$tool"; done
# Two packages missing, the rest installed; of further ones, one missing.
cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/bin/bash
case "${!#}" in
    cmake|xauth|extra-missing) echo "unknown ok not-installed" ;;
    *) echo "install ok installed" ;;
esac
STANDIN
: >"$work/apt.log"
chmod 666 "$work/apt.log"
cat >"$work/bin/apt-get" <<STANDIN
#!/bin/bash
echo "\$*" >>"$work/apt.log"
STANDIN
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"

# Run as an ordinary user: nobody when the tests run as root.
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$work/bin" "$@"
    else
        env -i PATH="$work/bin" "$@"
    fi
}

failures=0
check() {
    local name="$1" expected_status="$2" expected_out="$3" out status=0
    shift 3
    out="$(as_user bash "$work/install-deps.sh" "$@" 2>&1 </dev/null)" || status=$?
    if [ "$status" != "$expected_status" ] || [ "$out" != "$expected_out" ]; then
        echo "FAIL: $name: exit $status, output:"
        echo "$out"
        echo "expected exit $expected_status, output:"
        echo "$expected_out"
        failures=$((failures + 1))
    else
        echo "PASS: $name"
    fi
}

# What is missing, and what for, comes first: before sudo is called.
missing="Missing Debian packages that building, running and testing the launcher need: cmake xauth"
refusal="Install them as root: apt-get install cmake xauth"
check "no sudo" 1 "$missing
$refusal"

printf '#!/bin/bash\necho "sudo $*"\nexit 1\n' >"$work/bin/sudo"
chmod 755 "$work/bin/sudo"
check "sudo refuses" 1 "$missing
Installing them with apt-get as root, through sudo.
sudo -n true
$refusal"
[ ! -s "$work/apt.log" ] || { echo "FAIL: apt-get ran without root: $(cat "$work/apt.log")"; failures=$((failures + 1)); }

# A sudo that allows everything without a password.
printf '#!/bin/bash\necho "sudo $*"\n[ "$1" = -n ] && shift\nexec "$@"\n' >"$work/bin/sudo"
check "sudo allowed" 0 "$missing
Installing them with apt-get as root, through sudo.
sudo -n true
sudo -n apt-get update
sudo -n apt-get install -y --no-install-recommends cmake xauth"
expected_log="update
install -y --no-install-recommends cmake xauth"
if [ "$(cat "$work/apt.log")" != "$expected_log" ]; then
    echo "FAIL: apt-get was called with:"
    cat "$work/apt.log"
    failures=$((failures + 1))
fi

# Further packages, with what they are for; those installed are not named.
: >"$work/apt.log"
check "further packages" 0 "$missing
Missing Debian packages for the benchmark's GNOME rows: extra-missing
Installing them with apt-get as root, through sudo.
sudo -n true
sudo -n apt-get update
sudo -n apt-get install -y --no-install-recommends cmake xauth extra-missing" \
    --for "the benchmark's GNOME rows" extra-installed extra-missing

[ "$failures" -eq 0 ]
