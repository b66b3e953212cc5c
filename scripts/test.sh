#!/usr/bin/env bash
# Builds and runs every test twice: a normal build (build/), then one under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
# Installs the Debian packages it needs first, when some are missing
# (scripts/install-deps.sh). Both halves run whatever the first one gives,
# so that one run shows every failure; the exit status is 1 when either
# half failed.
#
#   bash scripts/test.sh          everything
#   bash scripts/test.sh --help   this text; changes nothing
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
    "") ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "Unknown option: $1 (see --help)" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
results=()
failed=false

# One half: its name, its build folder, then its options for CMake.
half() {
    local name="$1" dir="$2" status=0
    shift 2
    echo "== build and test $name: $dir"
    if ! "$root/scripts/build.sh" "$dir" "$@"; then
        results+=("$name: the build failed")
        failed=true
        return
    fi
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" || status=$?
    if [ "$status" -eq 0 ]; then
        results+=("$name: passed")
    else
        results+=("$name: FAILED (ctest exit status $status)")
        failed=true
    fi
}

half "plain" "$root/build" -DBUILD_TESTING=ON -DTORVA_BENCH=ON -DTORVA_SANITIZE=OFF
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
half "with AddressSanitizer and UndefinedBehaviorSanitizer" "$root/build-sanitize" \
    -DBUILD_TESTING=ON -DTORVA_SANITIZE=ON -DTORVA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug

echo "== Results"
printf '   %s\n' "${results[@]}"
if $failed; then
    exit 1
fi
