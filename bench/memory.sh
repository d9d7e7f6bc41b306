#!/usr/bin/env bash
# Memory benchmark, one command: builds the harness, generates the 500k playlist when missing,
# then reports the player's resident memory with its shell shown (idle) and after the cached
# playlist is shown on the channels screen, on a virtual display. The last line states the
# growth, its ratio to the file's size and whether the target (at most the file) is met.
#
#   bench/memory.sh           RUNS=N (runs, each its own process; default 3)
#
# Resident memory moves by a few MiB from run to run (the heap, the GL driver): the summary
# line is the run with the median growth.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA=$ROOT/bench/data
PLAYLIST=$DATA/playlist-500k.m3u
RUNS=${RUNS:-3}
KILL_AFTER=300 # seconds; a run is killed past this

ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/run.txt
ensure_commands xvfb-run=xvfb

bench_build genplaylist memorybench

mkdir -p "$DATA"
if [ ! -s "$PLAYLIST" ] || [ "$BENCH_BUILD/bench/genplaylist" -nt "$PLAYLIST" ]; then
    log "Generating $PLAYLIST"
    "$BENCH_BUILD/bench/genplaylist" 500000 "$PLAYLIST"
fi

out=$BENCH_BUILD/bench/memory-runs.txt
: >"$out"
for run in $(seq "$RUNS"); do
    log "Run $run of $RUNS on $PLAYLIST"
    if ! QT_QPA_PLATFORM=xcb timeout "$KILL_AFTER" xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" \
        "$BENCH_BUILD/bench/memorybench" "$PLAYLIST" >"$out.run" 2>"$out.err"; then
        log "run $run failed:"
        cat "$out.err" >&2
        exit 1
    fi
    cat "$out.run" >&2
    tail -n 1 "$out.run" >>"$out"
done
rm -f "$out.run" "$out.err"
# The run with the median growth (the number after "+").
sort -t+ -k2 -n "$out" | sed -n "$(((RUNS + 1) / 2))p"
