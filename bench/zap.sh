#!/usr/bin/env bash
# Zap benchmark, one command: builds the harness, makes two MPEG-TS streams with ffmpeg when
# missing, serves them over HTTP from 127.0.0.1, starts a virtual X display (Xvfb), then times
# in one run, on the same display and the same streams, channel switches of the channels
# screen (PlaybackController::_playChannel to the first drawn frame in a Qt Quick window) and
# of the mpv command-line player (`loadfile URL replace` over its IPC socket to its
# playback-restart event). The last line states the medians and their ratio.
#
#   bench/zap.sh              ZAPS=N (zaps per side, default 20)
#                             MPV_VO=gpu|x11 (mpv's video output, default gpu)
#
# mpv is a benchmark-only tool (see bench/README.md); the script installs it when missing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

MEDIA=$BENCH_BUILD/bench/zap-media
ZAPS=${ZAPS:-20}
MPV_VO=${MPV_VO:-gpu}
KILL_AFTER=600 # seconds; the whole measurement is killed past this

# --- Tools -------------------------------------------------------------------------------
ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/run.txt
ensure_commands mpv=mpv ffmpeg=ffmpeg Xvfb=xvfb python3=python3

# --- Build -------------------------------------------------------------------------------
bench_build zapbench

# --- Streams -----------------------------------------------------------------------------
# 720p25 H.264 with AAC, a key frame every second, as live channels commonly are; two
# different pictures so that a switch is visible.
mkdir -p "$MEDIA"
make_stream() { # NAME SOURCE
    local file=$MEDIA/$1.ts
    [ -s "$file" ] && return
    log "Making $file"
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$2=size=1280x720:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 20 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -b:a 128k -f mpegts "$file.part"
    mv "$file.part" "$file"
}
make_stream one testsrc2
make_stream two smptehdbars

# --- Server and display ------------------------------------------------------------------
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$MEDIA" >/dev/null 2>&1 &
pids+=($!)

display=
for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || { log "no free X display number"; exit 1; }
Xvfb ":$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)

for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] \
        && curl -fsS -o /dev/null "http://127.0.0.1:$port/one.ts" 2>/dev/null && break
    sleep 0.1
done

# --- Run ---------------------------------------------------------------------------------
log "Zapping on :$display, streams from 127.0.0.1:$port"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb timeout "$KILL_AFTER" "$BENCH_BUILD/bench/zapbench" \
    --zaps "$ZAPS" --mpv-vo "$MPV_VO" "http://127.0.0.1:$port/one.ts" "http://127.0.0.1:$port/two.ts"
