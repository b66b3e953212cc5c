#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

echo "== build and test: $root/build"
"$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=ON -DTORVA_BENCH=ON -DTORVA_SANITIZE=OFF
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer: $root/build-sanitize"
"$root/scripts/build.sh" "$root/build-sanitize" -DBUILD_TESTING=ON -DTORVA_SANITIZE=ON -DTORVA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$root/build-sanitize" --output-on-failure --no-tests=error -j "$jobs"
