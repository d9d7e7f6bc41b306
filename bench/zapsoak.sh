#!/usr/bin/env bash
# Zap soak, one command: builds the harness and runs 1,000 channel changes (CHANGES=N for
# another number) on the channels screen over good, dead (404, never answers, garbage),
# ending and slow streams that it makes with ffmpeg and serves from 127.0.0.1. Prints the
# crashes (0 unless the program died by a signal), whether the player still plays at the end,
# and the resident memory after 100 changes and at the end (goal: under 10 % growth).
#
#   bench/zapsoak.sh          CHANGES=N (default 1000)
#
# The program runs without a session bus (so without a keyring), in a throw-away home
# (tests/library/with-keyring.sh), so that the screen's library never touches the user's.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

CHANGES=${CHANGES:-1000}
KILL_AFTER=3000 # seconds; the program bounds its own run well below this

ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/run.txt
ensure_commands ffmpeg=ffmpeg

bench_build zapsoak

log "Zapping $CHANGES times"
status=0
QT_QPA_PLATFORM=offscreen timeout "$KILL_AFTER" "$ROOT/tests/library/with-keyring.sh" nobus \
    "$BENCH_BUILD/bench/zapsoak" --changes "$CHANGES" || status=$?
if [ "$status" -gt 128 ] && [ "$status" -ne 124 ]; then
    echo "crashes: 1 (signal $((status - 128)))"
fi
exit "$status"
