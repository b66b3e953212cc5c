#!/usr/bin/env bash
# Builds the benchmark programs into build-bench/ and runs them all, printing
# one table: start-up against its yardsticks, the profile list with 10,000
# profiles, durable single writes, the settings dialog's opening, writes
# killed at random instants, 100 MB configuration files, the commands
# that save on a slow disk (OK killed at random instants too), and what the
# game's output costs the game on a slow log disk. The
# figures are medians, min, p90 and max of repeated runs; they judge nothing
# by themselves, the GOAL lines compare them with the launcher's targets.
# A goal whose run did not do the work it names (a program missing or
# failed, no write completed, no kill inside a write) says NOT MEASURED and
# why.
# Every program runs pinned to one CPU: the machine's CPUs may run at
# different speeds, which would split the figures into two clusters.
#
# Options:
#   --rounds N         rounds of the start-up figures (default 42, at least 15)
#   --kills N          killed writes per path of the configuration file (default 1000)
#   --ok-kills N       settings dialog OKs killed at random instants (default 300)
#   --platform P       offscreen, xvfb or both (default both; without Xvfb
#                      installed, the X server's goals are NOT MEASURED)
#   --desktops D       plain, gnome or both (default both): start-up as a
#                      plain session or as GNOME's, whose GTK platform theme
#                      (qt6-gtk-platformtheme, installed for these rows only)
#                      other Qt programs load
#   --cpu C            the CPU to run on (default: the last one)
#   -h, --help         this text; changes nothing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

rounds=42
kills=1000
ok_kills=300
platform=both
desktops=both
cpu=""
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --kills) kills="$2"; shift 2 ;;
        --ok-kills) ok_kills="$2"; shift 2 ;;
        --platform) platform="$2"; shift 2 ;;
        --desktops) desktops="$2"; shift 2 ;;
        --cpu) cpu="$2"; shift 2 ;;
        -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
        *) echo "usage: $0 [--rounds N] [--kills N] [--ok-kills N] [--platform offscreen|xvfb|both] [--desktops plain|gnome|both] [--cpu C]" >&2; exit 2 ;;
    esac
done
[ -n "$cpu" ] || cpu="$(( $(nproc) - 1 ))"
if [ "$rounds" -lt 15 ]; then
    echo "--rounds: at least 15, so that a median of per-round ratios means something" >&2
    exit 2
fi
case "$platform" in
    offscreen|xvfb|both) ;;
    *) echo "unknown platform: $platform" >&2; exit 2 ;;
esac
case "$desktops" in
    plain) desktop_rows=(plain) ;;
    gnome) desktop_rows=(gnome) ;;
    both) desktop_rows=(plain gnome) ;;
    *) echo "unknown desktops: $desktops" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"
# The GTK platform theme is what a GNOME desktop makes every Qt program
# load. It brings dozens of packages (systemd among them) into a bare
# system, so it is installed only when the GNOME rows run; without it they
# measure nothing of GNOME's.
gnome_missing=""
if [[ " ${desktop_rows[*]} " == *" gnome "* ]] \
    && ! "$root/scripts/install-deps.sh" --for "the benchmark's GNOME rows" qt6-gtk-platformtheme; then
    gnome_missing="qt6-gtk-platformtheme is not installed"
fi

build="$root/build-bench"
log="$build/bench-build.log"
mkdir -p "$build"
echo "Building the benchmark programs in $build ..."
build_start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DTORVA_BENCH=ON >"$log" 2>&1 \
    && cmake --build "$build" --target bench_all --parallel "$(nproc)" >>"$log" 2>&1 \
    || { tail -n 40 "$log"; echo "build failed: $log" >&2; exit 1; }
build_seconds=$(( SECONDS - build_start ))
bin="$build/bench"

# The work folder lies in the build folder, on the same disk as the source:
# the durable writes must meet a real disk, not a tmpfs.
work="$build/bench-work"
rm -rf "$work"
mkdir -p "$work"
# The runtime folder on a tmpfs, as a desktop session's (/run/user/<uid>)
# is: the launcher's lock file there is synced, which costs a disk write
# wherever the folder lies on a disk.
runtime=""
if [ "$(findmnt -n -o FSTYPE --target /dev/shm 2>/dev/null)" = tmpfs ]; then
    runtime="$(mktemp -d /dev/shm/torva-bench-runtime.XXXXXX)"
else
    runtime="$work/runtime"
    mkdir -m 700 "$runtime"
fi
export XDG_RUNTIME_DIR="$runtime"
export LC_ALL=C.UTF-8
# A session bus address that leads nowhere: without one, every Qt program
# would first try to start a bus of its own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP QT_SCALE_FACTOR

xvfb_pid=""
display=""
cleanup() {
    rm -rf "$runtime"
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# Why the X server's rows measure nothing, when they do not.
xvfb_missing=""
if [ "$platform" != offscreen ]; then
    if ! command -v Xvfb >/dev/null; then
        xvfb_missing="Xvfb is not installed"
    else
        # A display number of our own, well away from a desktop's :0; the
        # next one is tried when another server holds it.
        for n in $(seq 91 140); do
            [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
            Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x1024x24 2>"$work/xvfb.log" &
            xvfb_pid=$!
            for _ in $(seq 100); do
                [ -S "/tmp/.X11-unix/X$n" ] && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.1
            done
            if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
                display=":$n"
                break
            fi
            kill "$xvfb_pid" 2>/dev/null || true
            wait "$xvfb_pid" 2>/dev/null || true
            xvfb_pid=""
        done
        if [ -z "$display" ]; then
            xvfb_missing="Xvfb did not start (see $work/xvfb.log)"
        fi
    fi
fi

results="$work/results.txt"
: >"$results"
failed=()
say() { echo "$@" | tee -a "$results"; }
goal_lines() { grep -c '^GOAL' "$results" || true; }
# Runs one benchmark program, its output shown and kept in the results. A
# program that fails before its GOAL lines leaves one NOT MEASURED line.
run() {
    local name="$1"
    shift
    local before status
    before="$(goal_lines)"
    set +e
    "$@" 2>&1 | tee -a "$results"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne 0 ]; then
        failed+=("$name")
        say "!! $name failed (exit status $status)"
        if [ "$(goal_lines)" -eq "$before" ]; then
            say "GOAL $name: NOT MEASURED (the program failed with exit status $status)"
        fi
    fi
}
# A row that cannot run here: its goals, and why.
not_run() { say "GOAL $1: NOT MEASURED ($2)"; }

say "== Machine"
say "CPU:          $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores (nproc)"
say "Memory:       $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
say "System:       $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
say "Qt:           $(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown), $(c++ --version | head -n 1)"
say "Build:        RelWithDebInfo in $build, ${build_seconds} s (configure and build before the runs)"
fstype="$(findmnt -n -o FSTYPE --target "$work" 2>/dev/null || stat -f -c %T "$work")"
say "Work folder:  $work on $fstype ($(df --output=source "$work" | tail -n 1))"
if [ "$fstype" = tmpfs ]; then say "              (tmpfs: the durable writes' sync costs nothing here)"; fi
say "Load average: $(cut -d' ' -f1-3 /proc/loadavg) at the start"
# Other work on the machine disturbs every figure below: one second of
# /proc/stat before the first run shows whether any is going on.
cpu_busy() {
    local a b
    read -r -a a < /proc/stat
    sleep 1
    read -r -a b < /proc/stat
    local total=0 idle=$(( (b[4] + b[5]) - (a[4] + a[5]) ))
    for k in 1 2 3 4 5 6 7 8; do total=$(( total + b[k] - a[k] )); done
    echo $(( total > 0 ? 100 * (total - idle) / total : 0 ))
}
busy="$(cpu_busy)"
say "CPU busy:     ${busy}% over the second before the first run$([ "$busy" -ge 10 ] && echo " - other work is running, figures are disturbed")"
say "Pinned to:    CPU $cpu (taskset), every program of every table"
say "Session bus:  $DBUS_SESSION_BUS_ADDRESS (none: nothing starts one)"
say "Runtime:      $XDG_RUNTIME_DIR on $(findmnt -n -o FSTYPE --target "$XDG_RUNTIME_DIR" 2>/dev/null || echo unknown)"
case "$platform" in
    offscreen) say "Platforms:    offscreen (QT_QPA_PLATFORM=offscreen)" ;;
    xvfb) say "Platforms:    xcb on Xvfb ${display:-(none: $xvfb_missing)}" ;;
    both) say "Platforms:    offscreen, and xcb on Xvfb ${display:-(none: $xvfb_missing)} (each table says which)" ;;
esac
say "Desktops:     ${desktop_rows[*]}${gnome_missing:+ (GNOME rows: $gnome_missing)}"

pinned=(taskset -c "$cpu")
offscreen=("${pinned[@]}" env QT_QPA_PLATFORM=offscreen)
xserver=("${pinned[@]}" env DISPLAY="$display" QT_QPA_PLATFORM=xcb)
gnome=(env XDG_CURRENT_DESKTOP=GNOME)
startup=(--launcher "$bin/bench_launcher_firstpaint" --baseline "$bin/bench_baseline" --rounds "$rounds")

for desktop in "${desktop_rows[@]}"; do
    desk=()
    label_desktop=""
    missing=""
    if [ "$desktop" = gnome ]; then
        desk=("${gnome[@]}")
        label_desktop=", XDG_CURRENT_DESKTOP=GNOME"
        missing="$gnome_missing"
    fi
    if [ "$platform" != xvfb ]; then
        if [ -n "$missing" ]; then
            not_run "start-up [offscreen$label_desktop]" "$missing"
        else
            run "start-up [offscreen$label_desktop]" "${offscreen[@]}" "${desk[@]}" "$bin/bench_driver" "${startup[@]}" \
                --dir "$work/startup-offscreen-$desktop" --label "offscreen$label_desktop"
        fi
    fi
    if [ "$platform" != offscreen ]; then
        if [ -n "$xvfb_missing$missing" ]; then
            not_run "start-up [xcb on Xvfb$label_desktop]" "${xvfb_missing:-$missing}"
        else
            run "start-up [xvfb$label_desktop]" "${xserver[@]}" "${desk[@]}" "$bin/bench_driver" "${startup[@]}" \
                --dir "$work/startup-xvfb-$desktop" --label "xcb on Xvfb $display$label_desktop"
        fi
    fi
done
run "profile list" "${offscreen[@]}" "$bin/bench_profiles" "$work/profiles" 30
run "durable writes" "${pinned[@]}" "$bin/bench_ini_writes" "$work/ini" 40
if [ "$platform" != xvfb ]; then
    run "settings dialog [offscreen]" "${offscreen[@]}" "$bin/bench_settings_dialog" "$work/dialog-offscreen" 50
fi
if [ "$platform" != offscreen ]; then
    if [ -n "$xvfb_missing" ]; then
        not_run "settings dialog [xcb]" "$xvfb_missing"
    else
        run "settings dialog [xcb]" "${xserver[@]}" "$bin/bench_settings_dialog" "$work/dialog-xcb" 50
    fi
fi

# The configuration file under attack: writes killed at random instants
# (niced: a thousand kills per path), then garbage files of 100 MB.
run "killed writes" nice -n 10 "$bin/bench_ini_kill" "$work/kill" "$kills"
for case in ordinary lines line; do
    run "configuration file [$case]" "${offscreen[@]}" "$bin/bench_big_ini" "$work/big-$case" "$case"
done

# OK and PLAY's save on a disk whose every sync costs 20 ms: a stand-in
# sync preloaded into the program counts them; then OK killed at random
# instants.
run "saving commands" "${offscreen[@]}" env LD_PRELOAD="$bin/libslow_sync.so" SLOW_SYNC_MS=20 \
    "$bin/bench_save_commands" "$work/save" 20 "$ok_kills"

# The game's output on a log disk whose every write by the log's keeper
# costs half a second (a stand-in disk preloaded into it): what each of the
# game's writes costs the game.
run "game output on a slow log disk" "${pinned[@]}" env LD_PRELOAD="$bin/libslow_log_disk.so" SLOW_LOG_MS=500 \
    "$bin/bench_game_output" "$work/game-output" "$bin/bench_game_writer" 5

say ""
say "Load average: $(cut -d' ' -f1-3 /proc/loadavg) at the end"
say "== Goals"
grep '^GOAL' "$results" | sed 's/^GOAL /  /' | tee -a "$results.goals"
cat "$results.goals" >>"$results"
rm -f "$results.goals"
if [ ${#failed[@]} -gt 0 ]; then
    say "Failed: ${failed[*]}"
    echo "Table saved in $results"
    exit 1
fi
echo "Table saved in $results"
