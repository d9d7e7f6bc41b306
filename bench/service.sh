#!/usr/bin/env bash
# Service benchmark, one command: builds zentavo-service and its load client in the bench
# build, then times a paired device's GET /playlists on 127.0.0.1 while the service is idle,
# while sign-ins are being checked, beside 2,000 trickling connections from 40 addresses,
# beside 2,000 connections from one address, and during a burst of 40,000 pipelined requests.
# The last line states the median and 99th percentile of each phase.
#
#   bench/service.sh          PROBES=N (device requests per phase, default 400)
#                             TRICKLERS=N (default 2000), BURST=N (default 40000),
#                             SIGN_INS=N (clients signing in at once, default 4)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KILL_AFTER=900 # seconds; the whole measurement is killed past this

ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/service-run.txt \
    "$ROOT"/scripts/packages/service-test.txt
# The other benchmarks leave the service out of the bench build; this one needs it.
if ! grep -qs '^ZENTAVO_BUILD_SERVICE:BOOL=ON' "$BENCH_BUILD/CMakeCache.txt"; then
    log "Configuring $BENCH_BUILD with the service"
    cmake -S "$ROOT" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZENTAVO_BUILD_SERVICE=ON -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_BENCH=ON >&2
fi
bench_build zentavo-service servicebench

log "Measuring (the service runs as a child of the client and is stopped by it)"
timeout "$KILL_AFTER" "$BENCH_BUILD/bench/servicebench" --service "$BENCH_BUILD/bin/zentavo-service" \
    --probes "${PROBES:-400}" --tricklers "${TRICKLERS:-2000}" --burst "${BURST:-40000}" --sign-ins "${SIGN_INS:-4}"
