#!/usr/bin/env bash
# Builds the benchmark programs into build-bench/ and runs them all, printing
# one table: start-up against a bare Qt window, the profile list with 10,000
# profiles, PLAY's durable writes, the settings dialog's opening, writes
# killed at random instants and 100 MB configuration files. The
# figures are medians, min, p90 and max of repeated runs; they judge nothing
# by themselves, the GOAL lines compare them with the launcher's targets.
#
# Options:
#   --runs N           starts per program for the start-up figures (default 30)
#   --kills N          killed writes per path of the configuration file (default 1000)
#   --platform P       offscreen, xvfb or both (default: both when Xvfb is
#                      installed, offscreen otherwise)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

runs=30
kills=1000
platform=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --kills) kills="$2"; shift 2 ;;
        --platform) platform="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--kills N] [--platform offscreen|xvfb|both]" >&2; exit 2 ;;
    esac
done
if [ -z "$platform" ]; then
    if command -v Xvfb >/dev/null; then platform=both; else platform=offscreen; fi
fi
case "$platform" in
    offscreen|xvfb|both) ;;
    *) echo "unknown platform: $platform" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"

build="$root/build-bench"
log="$build/bench-build.log"
mkdir -p "$build"
echo "Building the benchmark programs in $build ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DTORVA_BENCH=ON >"$log" 2>&1 \
    && cmake --build "$build" --target bench_all --parallel "$(nproc)" >>"$log" 2>&1 \
    || { tail -n 40 "$log"; echo "build failed: $log" >&2; exit 1; }
bin="$build/bench"

# The work folder lies in the build folder, on the same disk as the source:
# the durable writes must meet a real disk, not a tmpfs.
work="$build/bench-work"
rm -rf "$work"
mkdir -p "$work"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM

xvfb_pid=""
display=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [ "$platform" != offscreen ]; then
    if ! command -v Xvfb >/dev/null; then
        echo "Xvfb is not installed: the X server figures are left out." >&2
        platform=offscreen
    else
        # Xvfb picks a free display itself and writes its number once it
        # accepts connections.
        Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 \
            3>"$work/xvfb.display" 2>"$work/xvfb.log" &
        xvfb_pid=$!
        for _ in $(seq 100); do
            [ -s "$work/xvfb.display" ] && break
            sleep 0.1
        done
        if [ ! -s "$work/xvfb.display" ]; then
            echo "Xvfb did not start (see $work/xvfb.log): the X server figures are left out." >&2
            platform=offscreen
        else
            display=":$(head -n 1 "$work/xvfb.display")"
        fi
    fi
fi

results="$work/results.txt"
: >"$results"
failed=()
# Runs one benchmark program, its output shown and kept in the results.
run() {
    local name="$1"
    shift
    if ! "$@" 2>&1 | tee -a "$results"; then
        failed+=("$name")
        echo "!! $name failed" | tee -a "$results"
    fi
}
say() { echo "$@" | tee -a "$results"; }

say "== Machine"
say "CPU:          $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores (nproc)"
say "Memory:       $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
say "System:       $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
say "Qt:           $(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo unknown), $(c++ --version | head -n 1)"
say "Build:        RelWithDebInfo in $build"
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
case "$platform" in
    offscreen) say "Platforms:    offscreen (QT_QPA_PLATFORM=offscreen)" ;;
    xvfb) say "Platforms:    xcb on Xvfb $display" ;;
    both) say "Platforms:    offscreen, and xcb on Xvfb $display (each table says which)" ;;
esac

offscreen=(env QT_QPA_PLATFORM=offscreen)
xserver=(env DISPLAY="$display" QT_QPA_PLATFORM=xcb)
startup=(--launcher "$bin/bench_launcher_firstpaint" --bare "$bin/bench_bare_window" --runs "$runs")

if [ "$platform" != xvfb ]; then
    run "start-up [offscreen]" "${offscreen[@]}" "$bin/bench_driver" "${startup[@]}" \
        --dir "$work/startup-offscreen" --label offscreen
fi
if [ -n "$display" ]; then
    run "start-up [xvfb]" "${xserver[@]}" "$bin/bench_driver" "${startup[@]}" \
        --dir "$work/startup-xvfb" --label "xcb on Xvfb $display"
fi
run "profile list" "${offscreen[@]}" "$bin/bench_profiles" "$work/profiles" 30
run "PLAY writes" "$bin/bench_ini_writes" "$work/ini" 40
if [ "$platform" != xvfb ]; then
    run "settings dialog [offscreen]" "${offscreen[@]}" "$bin/bench_settings_dialog" "$work/dialog-offscreen" 50
fi
if [ -n "$display" ]; then
    run "settings dialog [xcb]" "${xserver[@]}" "$bin/bench_settings_dialog" "$work/dialog-xcb" 50
fi

# The configuration file under attack: writes killed at random instants
# (niced: a thousand kills per path), then garbage files of 100 MB.
run "killed writes" nice -n 10 "$bin/bench_ini_kill" "$work/kill" "$kills"
for case in ordinary lines line; do
    run "configuration file [$case]" "${offscreen[@]}" "$bin/bench_big_ini" "$work/big-$case" "$case"
done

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
