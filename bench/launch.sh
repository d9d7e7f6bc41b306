#!/usr/bin/env bash
# Launch benchmark, one command: builds the player, makes a short stream with ffmpeg when
# missing, starts a virtual X display (Xvfb) and a session bus, then times RUNS warm launches
# (default 10) of the player, from its process start to the first swapped frame of its window,
# alternated with as many launches of the mpv command-line player on the stream, from its
# process start to its first shown frame. The player starts on the screen it starts on for a
# user (its data folder, kept from run to run, is a throw-away one). The last line states the
# medians, their ratio and whether the player's warm launch is within 0.5 s.
#
#   bench/launch.sh           RUNS=N (launches per side, default 10)
#
# mpv is a benchmark-only tool (see bench/README.md); the script installs it when missing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

MEDIA=$BENCH_BUILD/bench/launch-media
RUNS=${RUNS:-10}
KILL_AFTER=900 # seconds; the whole measurement is killed past this

ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/run.txt
ensure_commands mpv=mpv ffmpeg=ffmpeg Xvfb=xvfb python3=python3 dbus-run-session=dbus

bench_build zentavo app

make_media "$MEDIA/stream.ts" testsrc2 red -f mpegts

WORK=$(mktemp -d)
trap 'stop_started; rm -rf "$WORK"' EXIT
start_display

log "Launching on $BENCH_DISPLAY"
DISPLAY=$BENCH_DISPLAY timeout "$KILL_AFTER" dbus-run-session -- python3 "$ROOT/bench/launchbench.py" \
    --app "$BENCH_BUILD/bin/zentavo" --mpv "$(command -v mpv)" --media "$MEDIA/stream.ts" \
    --runs "$RUNS" --data "$WORK"
