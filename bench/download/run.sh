#!/usr/bin/env bash
# Playlist download benchmark, one command: the 500k-entry playlist served from a loopback
# HTTP server is downloaded, parsed and cached exactly as the player does it (zentavo-m3u URL
# goes through fetchM3UChannels), and timed with the process's peak resident memory.
#
# The body streams to disk, so the download should cost little beyond the parsed list itself.
# To show that, the same program also parses the same file from disk (no download), and
# parsebench reports the bytes the parsed list holds. The last line sums up.
#
#   bench/download/run.sh        RUNS=N (runs of each measurement, default 3)
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

DATA=$ROOT/bench/data
PLAYLIST=$DATA/playlist-500k.m3u
RUNS=${RUNS:-3}
KILL_AFTER=600 # seconds; no single run may take longer

# --- Tools -------------------------------------------------------------------------------
ensure_packages "$ROOT"/scripts/packages/build.txt
ensure_commands python3=python3 /usr/bin/time=time

# --- Build -------------------------------------------------------------------------------
bench_build genplaylist parsebench zentavo-m3u
GEN=$BENCH_BUILD/bench/genplaylist
PARSEBENCH=$BENCH_BUILD/bench/parsebench
INSPECTOR=$BENCH_BUILD/bin/zentavo-m3u

# --- Playlist ----------------------------------------------------------------------------
mkdir -p "$DATA"
if [ ! -s "$PLAYLIST" ] || [ "$GEN" -nt "$PLAYLIST" ]; then
    log "Generating $PLAYLIST"
    # Written aside and renamed: another benchmark may be reading the file right now.
    "$GEN" 500000 "$PLAYLIST.$$.tmp"
    mv -f "$PLAYLIST.$$.tmp" "$PLAYLIST"
fi
FILE_BYTES=$(stat -c %s "$PLAYLIST")

# --- Loopback server ---------------------------------------------------------------------
WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$DATA" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
URL=http://127.0.0.1:$PORT/$(basename "$PLAYLIST")
for _ in $(seq 100); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/', timeout=1)" 2>/dev/null && break
    sleep 0.1
done

# --- Runs --------------------------------------------------------------------------------
# measure TARGET: one run of the inspector on TARGET with a fresh data folder; prints
# "seconds peak_kib".
measure() {
    local data=$WORK/data
    rm -rf "$data"
    XDG_DATA_HOME=$data timeout "$KILL_AFTER" /usr/bin/time -f '%e %M' -o "$WORK/time" \
        "$INSPECTOR" "$1" >"$WORK/out" 2>"$WORK/err" || {
        log "failed: $INSPECTOR $1"
        cat "$WORK/err" >&2
        exit 1
    }
    cat "$WORK/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

download=()
fromfile=()
for run in $(seq "$RUNS"); do
    log "run $run/$RUNS: download"
    download+=("$(measure "$URL")")
    # The download must have left its cache file, whole, and nothing else.
    cached=("$WORK"/data/Zentavo/*)
    if [ ${#cached[@]} -ne 1 ] || ! cmp -s "${cached[0]}" "$PLAYLIST"; then
        log "the cache folder holds ${cached[*]}"
        exit 1
    fi
    log "run $run/$RUNS: parse the same file from disk"
    fromfile+=("$(measure "$PLAYLIST")")
done
grep -q '^Entries: 500000$' "$WORK/out" || {
    log "unexpected output"
    cat "$WORK/out" >&2
    exit 1
}
log "list size"
LIST_BYTES=$(timeout "$KILL_AFTER" "$PARSEBENCH" --runs 1 "$PLAYLIST" | python3 -c 'import json, sys; print(json.load(sys.stdin)["listBytes"])')

DL_SECONDS=$(printf '%s\n' "${download[@]}" | awk '{ print $1 }' | median)
DL_PEAK_KIB=$(printf '%s\n' "${download[@]}" | awk '{ print $2 }' | median)
FILE_SECONDS=$(printf '%s\n' "${fromfile[@]}" | awk '{ print $1 }' | median)
FILE_PEAK_KIB=$(printf '%s\n' "${fromfile[@]}" | awk '{ print $2 }' | median)

awk -v fileBytes="$FILE_BYTES" -v listBytes="$LIST_BYTES" \
    -v dlSeconds="$DL_SECONDS" -v dlPeak="$DL_PEAK_KIB" -v fileSeconds="$FILE_SECONDS" -v filePeak="$FILE_PEAK_KIB" \
    -v runs="$RUNS" 'BEGIN {
    mib = 1048576
    printf "%-28s %10s %12s\n", "(medians of " runs " runs)", "seconds", "peak MiB" > "/dev/stderr"
    printf "%-28s %10.2f %12.0f\n", "download + parse + cache", dlSeconds, dlPeak * 1024 / mib > "/dev/stderr"
    printf "%-28s %10.2f %12.0f\n", "parse from disk", fileSeconds, filePeak * 1024 / mib > "/dev/stderr"
    printf "playlist %.0f MiB; parsed list holds %.0f MiB\n", fileBytes / mib, listBytes / mib > "/dev/stderr"
    printf "500k download+parse+cache: %.2f s, peak %.0f MiB = list %.0f MiB + %.0f MiB (parse from disk alone: peak %.0f MiB, so the download adds %.0f MiB)\n",
        dlSeconds, dlPeak * 1024 / mib, listBytes / mib, (dlPeak * 1024 - listBytes) / mib, filePeak * 1024 / mib,
        (dlPeak - filePeak) * 1024 / mib
}'
