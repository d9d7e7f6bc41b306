# Shared by the benchmark scripts: the bench build folder, log lines, tool installs, the build.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

BENCH_BUILD=${ZENTAVO_BENCH_BUILD_DIR:-$ROOT/build-bench}

log() { echo "== $*" >&2; }

# ensure_commands COMMAND=PACKAGE...: installs each package whose command is missing. Commands,
# not packages, are checked: a tool may come from elsewhere than Debian (node on some machines).
ensure_commands() {
    local pair missing=()
    for pair in "$@"; do
        command -v "${pair%%=*}" >/dev/null || missing+=("${pair#*=}")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "Installing ${missing[*]}"
        as_root apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# bench_build TARGET...: configures the bench build folder once, then builds the targets.
bench_build() {
    if ! grep -qs '^ZENTAVO_BUILD_BENCH:BOOL=ON' "$BENCH_BUILD/CMakeCache.txt"; then
        log "Configuring $BENCH_BUILD"
        cmake -S "$ROOT" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DZENTAVO_BUILD_SERVICE=OFF -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_BENCH=ON >&2
    fi
    log "Building $*"
    ninja -C "$BENCH_BUILD" -j2 "$@" >&2
}

# --- Helpers of the benchmarks that play media on a virtual display ------------------------
# Processes they start go into BENCH_PIDS; stop_started, run on exit, stops each by its id.
BENCH_PIDS=()
stop_started() {
    local pid
    for pid in "${BENCH_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# make_media FILE SOURCE COLOR [OUTPUT OPTION...]: unless FILE exists, 20 s of ffmpeg's lavfi
# SOURCE at 720p25 in H.264 with AAC, a key frame every second, as live channels commonly are,
# with a 64-pixel band of COLOR down its left edge that tells streams apart on screen, whichever
# way up they are drawn. Written aside and renamed: an interrupted run leaves nothing half made.
make_media() {
    local file=$1 source=$2 color=$3
    shift 3
    [ -s "$file" ] && return
    log "Making $file"
    mkdir -p "$(dirname "$file")"
    local picture="$source=size=1280x720:rate=25,drawbox=x=0:y=0:w=64:h=ih:color=$color:t=fill"
    local part
    part=$(dirname "$file")/.part.$$.$(basename "$file")
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$picture" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
        -t 20 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -b:a 128k "$@" "$part"
    mv "$part" "$file"
}

# serve_folder DIR: an HTTP server on 127.0.0.1 for DIR; sets BENCH_PORT.
serve_folder() {
    BENCH_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    python3 -m http.server "$BENCH_PORT" --bind 127.0.0.1 --directory "$1" >/dev/null 2>&1 &
    BENCH_PIDS+=($!)
    for _ in $(seq 100); do
        curl -fsS -o /dev/null "http://127.0.0.1:$BENCH_PORT/" 2>/dev/null && return
        sleep 0.1
    done
    log "the HTTP server on 127.0.0.1:$BENCH_PORT did not answer"
    exit 1
}

# start_display: a virtual X display (Xvfb) on a free number; sets BENCH_DISPLAY (":N").
start_display() {
    local n display=
    for n in $(seq 90 130); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            display=$n
            break
        fi
    done
    [ -n "$display" ] || { log "no free X display number"; exit 1; }
    Xvfb ":$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
    BENCH_PIDS+=($!)
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$display" ] && { BENCH_DISPLAY=":$display"; return; }
        sleep 0.1
    done
    log "the virtual display :$display did not start"
    exit 1
}
