#!/usr/bin/env bash
# Zap benchmark, one command: builds the harness, makes two streams of each kind with ffmpeg
# when missing, serves them over HTTP from 127.0.0.1, starts a virtual X display (Xvfb), then
# times, for each kind in turn, on the same display and the same streams, channel switches of
# the channels screen (PlaybackController::_playChannel to the first drawn frame of the new
# stream in a Qt Quick window) and of the mpv command-line player (`loadfile URL replace` over
# its IPC socket to its playback-restart event). The kinds: live MPEG-TS, live HLS (2 s
# segments, a playlist without an end, as live channels serve it) and VOD (MP4 files, played
# in a movies section). The last line states the medians of each kind, their ratios, and
# whether the app is as fast as mpv on each.
#
#   bench/zap.sh              ZAPS=N (zaps per side and kind, default 20)
#                             MPV_VO=gpu|x11 (mpv's video output, default gpu)
#                             KINDS="ts hls vod" (the kinds to time, default all three)
#
# mpv is a benchmark-only tool (see bench/README.md); the script installs it when missing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

MEDIA=$BENCH_BUILD/bench/zap-media
ZAPS=${ZAPS:-20}
MPV_VO=${MPV_VO:-gpu}
KINDS=${KINDS:-ts hls vod}
KILL_AFTER=600 # seconds per kind; its measurement is killed past this

# --- Tools -------------------------------------------------------------------------------
ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/run.txt
ensure_commands mpv=mpv ffmpeg=ffmpeg Xvfb=xvfb python3=python3 curl=curl

# --- Build -------------------------------------------------------------------------------
bench_build zapbench

# --- Streams -----------------------------------------------------------------------------
# Two different pictures, each marked by a square of its own colour, so that a switch is
# visible; the harness knows the marks in this order.
sources=(testsrc2 smptehdbars)
marks=(red blue)
for i in 0 1; do
    name=stream$((i + 1))
    make_media "$MEDIA/$name.ts" "${sources[$i]}" "${marks[$i]}" -f mpegts
    make_media "$MEDIA/$name/index.m3u8" "${sources[$i]}" "${marks[$i]}" -f hls -hls_time 2 -hls_list_size 0 \
        -hls_flags omit_endlist -hls_segment_filename "$MEDIA/$name/segment%03d.ts"
    make_media "$MEDIA/movie/$name.mp4" "${sources[$i]}" "${marks[$i]}" -movflags +faststart -f mp4
done

# --- Server and display ------------------------------------------------------------------
trap stop_started EXIT
serve_folder "$MEDIA"
start_display

# --- Run ---------------------------------------------------------------------------------
base=http://127.0.0.1:$BENCH_PORT
summary=()
verdict=met
for kind in $KINDS; do
    case $kind in
        ts) label="live MPEG-TS" options=() urls=("$base/stream1.ts" "$base/stream2.ts") ;;
        hls) label="live HLS" options=() urls=("$base/stream1/index.m3u8" "$base/stream2/index.m3u8") ;;
        vod) label="VOD MP4" options=(--vod) urls=("$base/movie/stream1.mp4" "$base/movie/stream2.mp4") ;;
        *) log "unknown kind $kind (ts, hls, vod)"; exit 1 ;;
    esac
    log "Zapping $label on $BENCH_DISPLAY, streams from 127.0.0.1:$BENCH_PORT"
    echo "== $label"
    out=$(DISPLAY=$BENCH_DISPLAY QT_QPA_PLATFORM=xcb timeout "$KILL_AFTER" "$BENCH_BUILD/bench/zapbench" \
        --zaps "$ZAPS" --mpv-vo "$MPV_VO" --marks "$(IFS=,; echo "${marks[*]}")" "${options[@]}" "${urls[@]}")
    echo "$out"
    # The harness's last line: "zap median: app A ms, mpv M ms, ratio R".
    read -r app mpv ratio < <(tail -n 1 <<<"$out" | sed -E 's/.*app ([0-9.]+) ms, mpv ([0-9.]+) ms, ratio ([0-9.]+).*/\1 \2 \3/')
    summary+=("$label app $app ms / mpv $mpv ms = ${ratio}x")
    awk -v r="$ratio" 'BEGIN { exit !(r > 1.0) }' && verdict=missed
done
echo "zap medians: $(IFS=';'; echo "${summary[*]}" | sed 's/;/; /g'); target app <= 1.0x mpv on each: $verdict"
