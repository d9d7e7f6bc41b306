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
