#!/usr/bin/env bash
# Every script in scripts/ answers -h and --help with what it does, and
# changes nothing: each runs from a copy of the folder, with a PATH that
# holds only a few programs that read (so that an install, a build or
# anything else it would start fails instead), and a home of its own; the
# copy and the home must stay as they were, and nothing may be said on
# standard error.
set -euo pipefail
scripts="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/home" "$work/bin"
cp -r "$scripts" "$work/root/scripts"
for tool in bash awk sed cat dirname head; do ln -s "$(type -P "$tool")" "$work/bin/$tool"; done
state() { (cd "$work" && find root home -printf '%p %s %T@ %m\n' | sort); }
before="$(state)"

failures=0
checked=0
for script in "$work/root/scripts/"*.sh; do
    name="$(basename "$script")"
    for option in -h --help; do
        status=0
        env -i PATH="$work/bin" HOME="$work/home" bash "$script" "$option" \
            >"$work/out" 2>"$work/err" </dev/null || status=$?
        problem=""
        if [ "$status" -ne 0 ]; then
            problem="exit status $status"
        elif [ -s "$work/err" ]; then
            problem="said on standard error: $(head -n 3 "$work/err")"
        elif [ "$(wc -l <"$work/out")" -lt 2 ]; then
            problem="said too little to tell what it does: $(cat "$work/out")"
        elif [ "$(state)" != "$before" ]; then
            problem="changed files: $(diff <(echo "$before") <(state) | head -n 5)"
        fi
        if [ -n "$problem" ]; then
            echo "FAIL: $name $option: $problem"
            failures=$((failures + 1))
        fi
        checked=$((checked + 1))
    done
done
[ "$checked" -gt 0 ] || { echo "FAIL: no script found in $scripts"; exit 1; }
[ "$failures" -eq 0 ] && echo "PASS: every script of $scripts answers -h and --help and changes nothing"
[ "$failures" -eq 0 ]
