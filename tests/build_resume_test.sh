#!/usr/bin/env bash
# A build like those build-windows.sh makes of Qt and SDL, killed half way
# and run again:
#   build_resume_test.sh BUILD_RESUME_SH
# tree_resumable (scripts/build-resume.sh) takes the tree configured for
# the same install prefix (the cache key) and no other; the second run does
# only the steps the first did not finish, the one killed in its middle
# included, and every output ends whole.
set -euo pipefail
. "$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

mkdir -p "$work/src"
# Twelve steps, one at a time: each writes its output half at once, whole a
# moment later, so that a kill can land inside one.
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(resume NONE)
set(outputs)
foreach(i RANGE 1 12)
    add_custom_command(OUTPUT step${i}.txt
        COMMAND sh -c "echo $$ > running.pid && echo half > step${i}.txt && sleep 0.3 && echo whole > step${i}.txt"
        VERBATIM)
    list(APPEND outputs step${i}.txt)
endforeach()
add_custom_target(steps ALL DEPENDS ${outputs})
CMAKE
prefix="$work/cache/qt-6.4.2-mingw64-0123456789ab"
cmake -S "$work/src" -B "$work/tree" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
tree_resumable "$work/tree" "$prefix" || fail "a tree configured for its prefix is not taken"
! tree_resumable "$work/tree" "$work/cache/qt-6.4.2-mingw64-ba9876543210" || fail "a tree of another key is taken"
! tree_resumable "$work/no-tree" "$prefix" || fail "a missing tree is taken"

count() { grep -lx "$1" "$work"/tree/step*.txt 2>/dev/null | wc -l; }
# The first run is killed, the step under way with it (ninja runs each step
# in a process group of its own), once four steps are whole and a fifth
# has begun: as a power cut or the OOM killer would, with no clean-up. Both
# are stopped while the state is looked at, so that it holds until the kill.
ninja -C "$work/tree" -j1 >"$work/first.log" 2>&1 &
first=$!
step=""
for ((tries = 0; ; ++tries)); do
    kill -0 "$first" 2>/dev/null || fail "the first run ended before it could be stopped: $(cat "$work/first.log")"
    [ "$tries" -lt 100000 ] || fail "the first run never reached its fifth step"
    kill -STOP "$first"
    step="$(cat "$work/tree/running.pid" 2>/dev/null || true)"
    [ -n "$step" ] && kill -STOP "$step" 2>/dev/null || true
    if [ "$(count whole)" -ge 4 ] && [ "$(count half)" -ge 1 ]; then
        break
    fi
    [ -n "$step" ] && kill -CONT "$step" 2>/dev/null || true
    kill -CONT "$first"
    sleep 0.02
done
kill -KILL "$first" $step 2>/dev/null || true
wait "$first" 2>/dev/null || true
whole=$(count whole)
[ "$(count half)" -ge 1 ] || fail "no step was cut short"
[ "$whole" -lt 12 ] || fail "the first run was not stopped"
echo "first run stopped with $whole of 12 steps whole and $(count half) cut short"

tree_resumable "$work/tree" "$prefix" || fail "the stopped tree is not taken"
ninja -C "$work/tree" -j1 >"$work/second.log" 2>&1 || fail "the second run failed: $(cat "$work/second.log")"
ran=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/second.log" | tail -n1 | sed 's/.*\///; s/\]//')
echo "second run: $ran steps"
[ "$ran" = $((12 - whole)) ] || fail "the second run ran $ran steps, not the $((12 - whole)) left"
[ "$(count whole)" = 12 ] || fail "not every output is whole: $(grep -c . "$work"/tree/step*.txt)"
echo "PASS"
