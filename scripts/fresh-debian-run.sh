#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian 12 root, as a newcomer
# would: a clone of this repository's HEAD below /root, run as root, or
# below the home of a user who may use sudo (--user). It measures what the
# docs say of them: the packages they install, apt's download and disk, the
# time of each command, the machine's load meanwhile.
#
#   sudo bash scripts/fresh-debian-run.sh [--user] FOLDER
#   bash scripts/fresh-debian-run.sh --help   this text; changes nothing
#
# Needs root (debootstrap, chroot, mounts) and Debian's mirror. FOLDER keeps
# a pristine root made once by debootstrap (FOLDER/pristine, from the
# mirror this machine's apt uses; about 330 MB) and each run's copy of it
# (FOLDER/root or FOLDER/user, made anew), with /proc, /sys, /dev and a
# /dev/shm of its own mounted inside while the run lasts; its apt has
# Debian's main, updates and security suites, as an installed system has. The run command
# is started, left until the launcher runs on its own Xvfb, then ended with
# SIGINT to its process group, as Ctrl+C does; the test command runs to its
# end. The report, with both commands' output, is FOLDER/<run>/report.txt.
# The user is "player", allowed sudo without a password, since the commands
# then have no terminal to ask one on.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
help() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
as_user=false
folder=""
while [ $# -gt 0 ]; do
    case "$1" in
        --user) as_user=true ;;
        -h|--help) help; exit 0 ;;
        -*) echo "Unknown option: $1 (see --help)" >&2; exit 2 ;;
        *) [ -z "$folder" ] || { echo "One folder only (see --help)" >&2; exit 2; }; folder="$1" ;;
    esac
    shift
done
[ -n "$folder" ] || { echo "No folder given (see --help)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "Needs root: debootstrap, chroot and mounts" >&2; exit 1; }
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"

if ! command -v debootstrap >/dev/null; then
    apt-get install -y --no-install-recommends debootstrap
fi
# The mirror this machine's apt uses for Debian.
mirror="$(grep -rhoE '(URIs:|^deb)[[:space:]]+[^[:space:]]*/debian/?([[:space:]]|$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null | awk '{ print $2; exit }' || true)"
mirror="${mirror:-http://deb.debian.org/debian}"

pristine="$folder/pristine"
if [ ! -f "$pristine/.complete" ]; then
    rm -rf "$pristine"
    echo "== debootstrap bookworm from $mirror into $pristine"
    debootstrap --arch=amd64 bookworm "$pristine" "$mirror"
    touch "$pristine/.complete"
fi

run="$folder/$($as_user && echo user || echo root)"
if findmnt -rn -o TARGET | grep -q "^$run/"; then
    echo "Something is still mounted below $run: unmount it first" >&2
    exit 1
fi
rm -rf "$run"
echo "== copying the pristine root to $run/fs"
mkdir -p "$run"
cp -a "$pristine" "$run/fs"
rm -f "$run/fs/.complete"
fs="$run/fs"
report="$run/report.txt"
: >"$report"
say() { echo "$@" | tee -a "$report"; }

loads="$run/load.txt"
sampler=""
unmount() {
    [ -z "$sampler" ] || kill "$sampler" 2>/dev/null || true
    for m in dev/shm dev/pts dev sys proc; do
        umount -l "$fs/$m" 2>/dev/null || true
    done
}
trap unmount EXIT
mount -t proc proc "$fs/proc"
mount --rbind /sys "$fs/sys" && mount --make-rslave "$fs/sys"
mount --bind /dev "$fs/dev"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$fs/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$fs/dev/shm"
cp /etc/resolv.conf "$fs/etc/resolv.conf"
# Debian's installer adds the updates and security suites too.
cat >"$fs/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian*}/debian-security bookworm-security main
SOURCES
in_root() { chroot "$fs" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb "$@"; }

if $as_user; then
    home=/home/player
    in_root apt-get update >/dev/null
    in_root apt-get install -y --no-install-recommends sudo >/dev/null
    in_root useradd -m -s /bin/bash -G sudo player
    echo "player ALL=(ALL) NOPASSWD: ALL" >"$fs/etc/sudoers.d/player"
    chmod 440 "$fs/etc/sudoers.d/player"
    as=(/usr/sbin/runuser -u player -- /usr/bin/env HOME="$home" USER=player LOGNAME=player)
    owner=player
else
    home=/root
    as=(/usr/bin/env HOME=/root USER=root LOGNAME=root)
    owner=root
fi
clone="$home/torva"
git clone -q --no-local "$root" "$fs$clone"
in_root chown -R "$owner:" "$clone"
say "Repository: $(git -C "$root" rev-parse --short HEAD) ($(git -C "$root" rev-parse --abbrev-ref HEAD)), cloned to $clone"
say "Mode of $home: $(stat -c %a "$fs$home"); run as $owner"
packages_before="$(in_root dpkg-query -W -f='${Status}\n' | grep -c 'ok installed')"
disk_before="$(du -sxm "$fs" | cut -f1)"
say "Fresh root: $packages_before packages, $disk_before MB"

(while :; do echo "$(date +%s) $(cut -d' ' -f1-3 /proc/loadavg)" >>"$loads"; sleep 30; done) &
sampler=$!

# The run command, ended by SIGINT to its group once the launcher runs.
say "== run command: bash scripts/run-demo.sh"
demo_log="$run/run-demo.log"
start=$SECONDS
setsid chroot "$fs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /usr/bin/env --default-signal=INT "${as[@]}" bash -c "cd $clone && exec bash scripts/run-demo.sh" \
    >"$demo_log" 2>&1 </dev/null &
demo=$!
opened=""
while kill -0 "$demo" 2>/dev/null; do
    if [ -z "$opened" ] && pgrep -s "$demo" -x launcher >/dev/null; then
        opened=$((SECONDS - start))
        sleep 5
        kill -INT -- "-$demo"
    fi
    sleep 1
done
demo_status=0
wait "$demo" || demo_status=$?
say "   launcher open after: ${opened:-never} s; script ended with status $demo_status after $((SECONDS - start)) s"
left="$(pgrep -s "$demo" || true)"
say "   processes left: ${left:-none}; temporary folders left: $(ls -d "$fs"/tmp/torva-demo.* 2>/dev/null | wc -l)"
packages_after="$(in_root dpkg-query -W -f='${Status}\n' | grep -c 'ok installed')"
say "   packages installed: $((packages_after - packages_before))"
grep -E '^(Need to get|After this operation)' "$demo_log" | sed 's/^/   apt: /' | tee -a "$report"

say "== test command: bash scripts/test.sh"
test_log="$run/test.log"
start=$SECONDS
test_status=0
in_root "${as[@]}" bash -c "cd $clone && bash scripts/test.sh" >"$test_log" 2>&1 </dev/null || test_status=$?
say "   ended with status $test_status after $((SECONDS - start)) s"
grep -E 'tests passed|tests failed|^   (plain|with Address)|\(Failed\)|\(Timeout\)|Not Run|SKIPPED' "$test_log" \
    | sed 's/^/   /' | tee -a "$report"
say "Disk: $(( $(du -sxm "$fs" | cut -f1) - disk_before )) MB more than the fresh root (build folders included)"
say "Load average (1, 5, 15 min), sampled every 30 s: $(awk '{ print $2 }' "$loads" | sort -n | sed -n '1p;$p' | paste -sd' ' | sed 's/ / to /') (1-minute figures)"
echo "Report: $report"
