#!/usr/bin/env bash
# Runs a test program built for Windows under Wine, for ctest:
#   wine-run.sh WINEPREFIX DLL_FOLDERS PROGRAM [ARGUMENTS...]
# DLL_FOLDERS are the Unix folders of the DLLs it needs, separated by ":".
# Wine passes no QT_* variable on to the program, so each is handed over as
# WINEQT_*; QtTest's output to a pipe is lost under Wine, so it is written
# to a file and printed afterwards. The exit status is the program's, or 77
# (skipped) for the windows platform without an X display.
set -uo pipefail
# Windows' own platform draws through Wine's X11 driver: without an X display
# Wine would wait until ctest's timeout, so the test says so and is skipped.
if [ "${QT_QPA_PLATFORM:-}" = windows ] && [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: the windows platform needs an X display under Wine and DISPLAY is not set (run ctest under xvfb-run -a)"
    exit 77
fi
export WINEPREFIX="$1"
dll_folders="$2"
shift 2
export WINEDEBUG="${WINEDEBUG:--all,err+module}"

WINEPATH=""
IFS=: read -ra folders <<<"$dll_folders"
for folder in "${folders[@]}"; do
    WINEPATH+="Z:${folder//\//\\};"
done
export WINEPATH
for name in $(compgen -e); do
    case "$name" in QT_*) export "WINE$name=${!name}" ;; esac
done

# In the test's working folder (the build's): a test killed at ctest's
# timeout cannot remove it, and it should not stay behind in /tmp.
log="$(mktemp -p "$PWD" --suffix=.txt wine-run-XXXXXX)"
trap 'rm -f "$log"' EXIT
wine "$@" -o "Z:${log//\//\\},txt"
status=$?
tr -d '\r' <"$log"
exit "$status"
