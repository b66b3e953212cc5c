#!/usr/bin/env bash
# Runs the window test suites of a build again and again on a busy machine,
# the way CI's machine may be: first while one busy loop per core holds every
# core, then with the suites pinned to one core together. Prints a line per
# run and the count of runs that passed; a failed run's messages are shown.
#
# Usage: scripts/stress-gui-tests.sh [BUILD_DIR] [RUNS]
#        (default: build-sanitize/, 20 runs per condition)
#        scripts/stress-gui-tests.sh --help   this text; changes nothing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
esac
build="$(cd "${1:-$root/build-sanitize}" && pwd)"
runs="${2:-20}"
suites=(tst_mainwindow tst_settingsdialog tst_bindings tst_accessibility tst_look tst_joystick)
for s in "${suites[@]}"; do
    [ -x "$build/tests/$s" ] || { echo "no $build/tests/$s: build with tests first (scripts/test.sh)" >&2; exit 2; }
done

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
logs="$(mktemp -d)"
# Qt's runtime folder, which it would otherwise make in /tmp and leave there;
# private, as a session's is, so that the launcher keeps its locks there.
export XDG_RUNTIME_DIR="$logs/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
loops=()
cleanup() {
    [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true
    rm -rf "$logs"
}
trap cleanup EXIT

# One run: the suites at once, as ctest -j runs them.
run_once() {
    local prefix=("$@") pids=() ok=0 s
    for s in "${suites[@]}"; do
        (cd "$logs" && "${prefix[@]}" "$build/tests/$s" >"$logs/$s.log" 2>&1) &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || ok=1; done
    return $ok
}

# One condition: its name, then the command that runs each suite.
stress() {
    local label="$1"
    shift
    local passed=0 i s started
    for ((i = 1; i <= runs; i++)); do
        started=$SECONDS
        if run_once "$@"; then
            passed=$((passed + 1))
            echo "$label: run $i of $runs passed ($((SECONDS - started)) s)"
        else
            echo "$label: run $i of $runs FAILED ($((SECONDS - started)) s):"
            for s in "${suites[@]}"; do grep -E "^(FAIL|QFATAL)|Loc:" "$logs/$s.log" | sed 's/^/    /' || true; done
        fi
    done
    echo "$label: $passed of $runs runs passed"
    [ "$passed" -eq "$runs" ]
}

echo "The window suites of $build, $runs runs per condition."
status=0
cores="$(nproc)"
for ((c = 0; c < cores; c++)); do sh -c 'while :; do :; done' & loops+=($!); done
stress "every core busy ($cores busy loops)" env || status=1
kill "${loops[@]}"; loops=()
stress "pinned to one core (taskset -c 0)" taskset -c 0 || status=1
exit $status
