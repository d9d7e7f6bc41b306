#!/usr/bin/env bash
# Runs the Windows host's tests under wine, in one private prefix for the whole test run.
#   wine.sh start           a fresh prefix, with its server kept running between the tests
#   wine.sh run PROGRAM...  one Windows program; its output and exit code are the test's
#   wine.sh stop            ends every wine process of the prefix and removes it
# WINEPREFIX names the prefix. wine's own helper processes outlive the program that started
# them; they get a file instead of the test's output, or CTest would wait for them to end.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the private prefix}"
export WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and wine would try to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

case "${1:-}" in
start)
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # Kept for the test run; ended by "stop", and by itself should a run be cut short.
    wineserver -p600 </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1
    echo "wine prefix ready: $WINEPREFIX"
    ;;
run)
    shift
    output=$(mktemp)
    status=0
    wine "$@" </dev/null >"$output" 2>&1 || status=$?
    cat "$output"
    rm -f "$output"
    exit "$status"
    ;;
stop)
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX" "$WINEPREFIX.log"
    ;;
*)
    echo "usage: wine.sh start | run PROGRAM [ARGUMENTS...] | stop" >&2
    exit 2
    ;;
esac
