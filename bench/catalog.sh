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
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

BENCH_BUILD=${ZENTAVO_BENCH_BUILD_DIR:-$ROOT/build-bench}
DATA=$ROOT/bench/data
PLAYLIST=$DATA/playlist-500k.m3u
RUNS=${RUNS:-9}
QUERY=${QUERY:-king}
RUN_SECONDS=60 # no further run of a measurement starts after this
KILL_AFTER=900 # seconds; the whole run is killed past this

log() { echo "== $*" >&2; }

ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/library.txt

if ! grep -qs '^ZENTAVO_BUILD_BENCH:BOOL=ON' "$BENCH_BUILD/CMakeCache.txt"; then
    log "Configuring $BENCH_BUILD"
    cmake -S "$ROOT" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZENTAVO_BUILD_SERVICE=OFF -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_BENCH=ON >&2
fi
log "Building the benchmark"
ninja -C "$BENCH_BUILD" -j2 genplaylist catalogbench >&2

mkdir -p "$DATA"
if [ ! -s "$PLAYLIST" ] || [ "$BENCH_BUILD/bench/genplaylist" -nt "$PLAYLIST" ]; then
    log "Generating $PLAYLIST"
    "$BENCH_BUILD/bench/genplaylist" 500000 "$PLAYLIST"
fi

log "Timing the catalogue on $PLAYLIST"
timeout "$KILL_AFTER" "$BENCH_BUILD/bench/catalogbench" --runs "$RUNS" --max-seconds "$RUN_SECONDS" \
    --query "$QUERY" "$PLAYLIST"
