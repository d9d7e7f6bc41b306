#!/usr/bin/env bash
# Channel catalogue benchmark, one command: builds the harness, generates the 500k playlist
# when missing, then times on it the catalogue's rebuild and one search keystroke (the query
# typed into the channel search, re-filtering the largest category and "All") beside the floor
# of that re-filter, a plain substring scan over the same lower-cased names. The playlist
# reaches the catalogue through the disk cache, as at the player's start; no network is used.
# The last line states the figures and the ratio.
#
#   bench/catalog.sh          RUNS=N (runs of each measurement, default 9)
#                             QUERY=TEXT (the typed query, default "king")
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA=$ROOT/bench/data
PLAYLIST=$DATA/playlist-500k.m3u
RUNS=${RUNS:-9}
QUERY=${QUERY:-king}
RUN_SECONDS=60 # no further run of a measurement starts after this
KILL_AFTER=900 # seconds; the whole run is killed past this

ensure_packages "$ROOT"/scripts/packages/build.txt

bench_build genplaylist catalogbench

mkdir -p "$DATA"
if [ ! -s "$PLAYLIST" ] || [ "$BENCH_BUILD/bench/genplaylist" -nt "$PLAYLIST" ]; then
    log "Generating $PLAYLIST"
    "$BENCH_BUILD/bench/genplaylist" 500000 "$PLAYLIST"
fi

log "Timing the catalogue on $PLAYLIST"
timeout "$KILL_AFTER" "$BENCH_BUILD/bench/catalogbench" --runs "$RUNS" --max-seconds "$RUN_SECONDS" \
    --query "$QUERY" "$PLAYLIST"
