#!/usr/bin/env bash
# The killed-writes benchmark's goals measure what they name, or say NOT
# MEASURED: from a work folder below a folder closed to everyone but root (a
# clone below /root), the rewrite in place as nobody still runs and is
# judged; where nobody cannot write, its goals are NOT MEASURED with the
# reason, after one refused write instead of one per kill; without root they
# are NOT MEASURED as well. Needs root (exit 77: skipped otherwise).
# The program itself is run from a closed folder too, as from a clone below
# /root; nobody runs a copy of it that lies where nobody can reach it.
set -euo pipefail
built="$1"
kills=40
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: needs root to switch to the user nobody"
    exit 77
fi

top="$(mktemp -d)"
trap 'chmod -R u+w "$top" 2>/dev/null; rm -rf "$top"' EXIT
chmod 700 "$top"
mkdir -m 700 "$top/clone"
program="$top/clone/bench_ini_kill"
cp "$built" "$program"
fail() { echo "FAIL: $*"; echo "--- output:"; cat "$top/out"; exit 1; }
in_place_goals() { grep -c '^GOAL in place: .* = [0-9.]* (goal [^)]*): \(MET\|NOT MET\)$' "$top/out" || true; }
unmeasured() { grep -c "^GOAL $1: .*: NOT MEASURED ($2" "$top/out" || true; }

# The work folder below a closed folder: both paths measured.
left() { find /var/tmp -maxdepth 1 -name 'torva-bench-in-place-*' | sort; }
before="$(left)"
"$program" "$top/work" "$kills" >"$top/out" 2>&1 || fail "the program failed"
[ "$(left)" = "$before" ] || fail "the in-place folder was left in /var/tmp"
[ "$(in_place_goals)" -eq 3 ] || fail "the in-place goals were not measured from a closed folder"
[ "$(unmeasured 'atomic replace' '')" -eq 0 ] || fail "the atomic replace was not measured"
grep -q '^in place (nobody, read-only folder) *[0-9]* *[1-9]' "$top/out" || fail "no in-place write completed"

# The in-place folder's base closed to nobody: nobody cannot write.
mkdir -m 700 "$top/closed"
"$program" "$top/work" "$kills" "$top/closed" >"$top/out" 2>&1 || fail "the program failed"
[ "$(unmeasured 'in place' 'no write completed: nobody cannot write')" -eq 3 ] \
    || fail "nobody could not write, and the in-place goals did not say NOT MEASURED"
[ "$(grep -c 'write failed' "$top/out" || true)" -eq 0 ] || fail "a writer was started although nobody cannot write"
[ "$(in_place_goals)" -eq 0 ] || fail "an in-place goal was judged without a write"

# Not root: the in-place path needs root; the atomic one is measured.
mkdir -m 777 "$top/open"
chmod 755 "$top" # nobody passes through to the open folder, not into the clone
install -m 755 "$program" "$top/open/bench_ini_kill"
runuser -u nobody -- "$top/open/bench_ini_kill" "$top/open/work" "$kills" >"$top/out" 2>&1 \
    || fail "the program failed as nobody"
[ "$(unmeasured 'in place' 'switching to the user nobody needs root')" -eq 3 ] || fail "no NOT MEASURED without root"
[ "$(unmeasured 'atomic replace' '')" -eq 0 ] || fail "the atomic replace was not measured as nobody"
echo "PASS"
