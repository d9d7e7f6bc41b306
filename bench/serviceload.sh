#!/usr/bin/env bash
# Service load benchmark, one command, one run: register+pair, GET /playlists and heartbeats
# at 1, 64 and 512 keep-alive connections (throughput, p50 and p99), on SQLite and on
# PostgreSQL (a cluster started here in a temporary folder), PostgreSQL with 1 instance
# directly and with 1, 2 and 4 instances behind nginx, beside
#   - pgbench running the same statements (each request its own transactions) with 64
#     connections on the same database,
#   - a fixed answer from the same nginx (the HTTP ceiling of this machine and client),
#   - the same statements run straight on the SQLite file,
#   - heartbeats at 64 connections while 3,000 idle connections are held open.
# Ends with one line of the figures the targets are stated in.
#
#   bench/serviceload.sh      RUN_SECONDS=N (measured seconds per run, default 3, after 1 s of
#                             warm-up), DEVICES=N (prepared devices, default 4096)
#
# Every service instance runs with --trusted-proxy 127.0.0.1: the load comes from one address,
# standing in for many clients behind a proxy. Everything listens on 127.0.0.1 only and is
# stopped by its process id when the script ends.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

KILL_AFTER=1800 # seconds; a run is killed past this
RUN_SECONDS=${RUN_SECONDS:-3}
DEVICES=${DEVICES:-4096}
CONNECTIONS="1 64 512"
PG_BIN=/usr/lib/postgresql/15/bin

ensure_packages "$ROOT"/scripts/packages/build.txt "$ROOT"/scripts/packages/service.txt
ensure_commands nginx=nginx python3=python3
if ! grep -qs '^ZENTAVO_BUILD_SERVICE:BOOL=ON' "$BENCH_BUILD/CMakeCache.txt"; then
    log "Configuring $BENCH_BUILD with the service"
    cmake -S "$ROOT" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZENTAVO_BUILD_SERVICE=ON -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_BENCH=ON >&2
fi
bench_build zentavo-service serviceload
SERVICE="$BENCH_BUILD/bin/zentavo-service"
LOAD="$BENCH_BUILD/bench/serviceload"

WORK=$(mktemp -d /tmp/zentavo-serviceload.XXXXXX)
chmod 755 "$WORK"
RESULTS="$WORK/results"
: >"$RESULTS"
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# stop_pid PID: ends one process this script started and waits for it.
stop_pid() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    local kept=() pid
    for pid in "${PIDS[@]}"; do [ "$pid" != "$1" ] && kept+=("$pid"); done
    PIDS=("${kept[@]}")
}

# start_service PORT ARGS...: starts an instance and waits (30 s at most) until it listens;
# its pid goes into LAST_PID.
start_service() {
    local port=$1
    shift
    local out="$WORK/service-$port.log"
    "$SERVICE" --listen "127.0.0.1:$port" --trusted-proxy 127.0.0.1 "$@" >"$out" 2>&1 &
    LAST_PID=$!
    PIDS+=("$LAST_PID")
    local i
    for i in $(seq 300); do
        grep -q "listening on" "$out" && return 0
        sleep 0.1
    done
    log "The service did not start: $(cat "$out")"
    exit 1
}

# load LABEL ARGS...: one run of the load client; its RESULT line is kept under LABEL.
load() {
    local label=$1
    shift
    local line
    line=$(timeout "$KILL_AFTER" "$LOAD" --seconds "$RUN_SECONDS" "$@" | grep '^RESULT') || true
    [ -n "$line" ] || line="RESULT ? 0 0 0 0 -1"
    echo "$label ${line#RESULT }" | tee -a "$RESULTS" >&2
}

# matrix LABEL TARGET DEVICES_FILE [CONNECTIONS]: the three operations at each connection count.
matrix() {
    local label=$1 target=$2 devices=$3 counts=${4:-$CONNECTIONS} op c
    for op in register playlists heartbeat; do
        for c in $counts; do
            load "$label" --target "$target" --op "$op" --connections "$c" --devices "$devices"
        done
    done
}

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=postgres --regid=postgres --clear-groups -- "$@"; else "$@"; fi
}

# --- SQLite ---------------------------------------------------------------------------
log "SQLite: one instance"
PORT=$(free_port)
start_service "$PORT" --data "$WORK/sqlite"
SQLITE_PID=$LAST_PID
"$LOAD" --target "127.0.0.1:$PORT" --prepare "$DEVICES" --devices "$WORK/sqlite.devices" >&2
matrix sqlite "127.0.0.1:$PORT" "$WORK/sqlite.devices"
load sqlite-idle3000 --target "127.0.0.1:$PORT" --op heartbeat --connections 64 --idle 3000 \
    --devices "$WORK/sqlite.devices"
stop_pid "$SQLITE_PID"
log "SQLite: the same statements straight on the file"
for op in register playlists heartbeat; do
    for threads in 1 "$(nproc)"; do
        load sqlite-raw --raw-sqlite "$WORK/sqlite/zentavo.sqlite3" --op "$op" --connections "$threads" \
            --devices "$WORK/sqlite.devices"
    done
done

# --- PostgreSQL -----------------------------------------------------------------------
log "PostgreSQL: a cluster in $WORK/pg"
mkdir -p "$WORK/pg"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$WORK/pg"
as_postgres "$PG_BIN/initdb" -D "$WORK/pg/data" -U zentavo --auth=trust -E UTF8 >"$WORK/initdb.log" 2>&1
PG_PORT=$(free_port)
as_postgres "$PG_BIN/postgres" -D "$WORK/pg/data" -p "$PG_PORT" -c listen_addresses=127.0.0.1 \
    -c unix_socket_directories="$WORK/pg" -c max_connections=300 -c shared_buffers=512MB \
    >"$WORK/postgres.log" 2>&1 &
PG_PID=$!
PIDS+=("$PG_PID")
for i in $(seq 300); do
    "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$PG_PORT" && break
    sleep 0.2
done
"$PG_BIN/psql" -q -h 127.0.0.1 -p "$PG_PORT" -U zentavo -d postgres -c "CREATE DATABASE zentavo" >&2
DB_URL="postgresql://zentavo@127.0.0.1:$PG_PORT/zentavo"

INSTANCE_PORTS=()
INSTANCE_PIDS=()
add_instance() {
    local port
    port=$(free_port)
    start_service "$port" --database "$DB_URL" --data "$WORK/pg-instance-$port"
    INSTANCE_PORTS+=("$port")
    INSTANCE_PIDS+=("$LAST_PID")
}

# nginx in front of the instances, and the fixed answer at /fixed.
NGINX_PORT=$(free_port)
start_nginx() {
    local servers="" port
    for port in "${INSTANCE_PORTS[@]}"; do servers+="server 127.0.0.1:$port; "; done
    mkdir -p "$WORK/nginx"
    cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 4;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 8192; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    upstream zentavo { $servers keepalive 1024; }
    server {
        listen 127.0.0.1:$NGINX_PORT backlog=4096;
        keepalive_requests 1000000;
        location = /fixed { default_type application/json; return 200 '{"success":true}'; }
        location / {
            proxy_pass http://zentavo;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$host;
            # The load client stands in for many clients; its header names them.
            proxy_set_header X-Forwarded-For \$http_x_forwarded_for;
        }
    }
}
EOF
    nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' 2>>"$WORK/nginx/error.log" &
    NGINX_PID=$!
    PIDS+=("$NGINX_PID")
    for i in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null && return 0
        sleep 0.1
    done
    log "nginx did not start: $(cat "$WORK/nginx/error.log")"
    exit 1
}

log "PostgreSQL: one instance, directly"
add_instance
"$LOAD" --target "127.0.0.1:${INSTANCE_PORTS[0]}" --prepare "$DEVICES" --devices "$WORK/pg.devices" >&2
matrix pg1 "127.0.0.1:${INSTANCE_PORTS[0]}" "$WORK/pg.devices"

log "pgbench: the same statements, 64 connections"
PSQL=("$PG_BIN/psql" -q -h 127.0.0.1 -p "$PG_PORT" -U zentavo -d zentavo)
"${PSQL[@]}" -c "CREATE TABLE bench_devices (n SERIAL PRIMARY KEY, token TEXT, token_hash TEXT, session_id BIGINT, device_pk BIGINT)"
"${PSQL[@]}" -c "\\copy bench_devices (token, token_hash, session_id) FROM '$WORK/pg.devices' WITH (FORMAT text, DELIMITER ' ')"
"${PSQL[@]}" -c "UPDATE bench_devices b SET device_pk = t.device_id FROM device_tokens t WHERE t.token_hash = b.token_hash"
# Each script first looks up the device it plays (one indexed read of the bench's own table).
cat >"$WORK/heartbeat.sql" <<'EOF'
\set n random(1, :devices)
SELECT token_hash AS th, session_id AS sid, device_pk AS did FROM bench_devices WHERE n = :n \gset
SELECT device_id FROM device_tokens WHERE token_hash = :th;
UPDATE playback_sessions SET last_heartbeat_at = (extract(epoch from clock_timestamp()) * 1000)::bigint, is_playing = 1, heartbeat_count = heartbeat_count + 1 WHERE id = :sid AND device_id = :did AND stopped_at IS NULL;
EOF
cat >"$WORK/playlists.sql" <<'EOF'
\set n random(1, :devices)
SELECT token_hash AS th, device_pk AS did FROM bench_devices WHERE n = :n \gset
SELECT device_id FROM device_tokens WHERE token_hash = :th;
SELECT id, name, playlist_url, is_pin_protected, position FROM playlists WHERE device_id = :did AND removed_at IS NULL ORDER BY position, id;
EOF
cat >"$WORK/register.sql" <<'EOF'
\set r random(1, 4000000000000000)
BEGIN;
INSERT INTO rate_limits (scope, client_key, available, refilled_at) VALUES ('bench', 'k' || :r, 20, 1) ON CONFLICT (scope, client_key) DO NOTHING;
SELECT available, refilled_at FROM rate_limits WHERE scope = 'bench' AND client_key = 'k' || :r FOR UPDATE;
UPDATE rate_limits SET available = 19, refilled_at = 1 WHERE scope = 'bench' AND client_key = 'k' || :r;
DELETE FROM devices WHERE paired_at IS NULL AND account_id IS NULL AND pairing_expires_at <= 0;
SELECT id FROM devices WHERE device_id = 'B' || :r;
INSERT INTO devices (device_id, pairing_code_hash, pairing_expires_at, pairing_failures, created_at) VALUES ('B' || :r, 'c' || :r, 9999999999999, 0, 1) RETURNING id AS did \gset
COMMIT;
SELECT id, device_id, pairing_code_hash, pairing_expires_at, pairing_failures, account_id, paired_at, last_seen_at, nickname FROM devices WHERE device_id = 'B' || :r;
BEGIN;
UPDATE devices SET pairing_code_hash = NULL, pairing_failures = 0, paired_at = COALESCE(paired_at, 1) WHERE id = :did AND pairing_code_hash = 'c' || :r;
INSERT INTO device_tokens (token_hash, device_id, created_at) VALUES ('t' || :r, :did, 1);
COMMIT;
EOF
for op in register playlists heartbeat; do
    out=$(timeout "$KILL_AFTER" "$PG_BIN/pgbench" -n -M prepared -c 64 -j 8 -T "$((RUN_SECONDS + 1))" \
        -D devices="$DEVICES" -f "$WORK/$op.sql" -h 127.0.0.1 -p "$PG_PORT" -U zentavo zentavo 2>&1) || true
    tps=$(echo "$out" | sed -n 's/^tps = \([0-9.]*\) .*/\1/p' | head -1)
    latency=$(echo "$out" | sed -n 's/^latency average = \([0-9.]*\) ms/\1/p' | head -1)
    echo "pgbench $op 64 ${tps:-0} ${latency:-0} - 0" | tee -a "$RESULTS" >&2
done

for count in 1 2 4; do
    while [ "${#INSTANCE_PORTS[@]}" -lt "$count" ]; do add_instance; done
    [ -n "${NGINX_PID:-}" ] && stop_pid "$NGINX_PID"
    start_nginx
    log "PostgreSQL: $count instance(s) behind nginx"
    matrix "pg${count}-nginx" "127.0.0.1:$NGINX_PORT" "$WORK/pg.devices" "64 512"
done

log "nginx: the fixed answer"
for c in $CONNECTIONS; do
    load nginx-fixed --target "127.0.0.1:$NGINX_PORT" --op fixed --connections "$c"
done

# --- Summary --------------------------------------------------------------------------
# Columns: label op connections ops/s p50_ms p99_ms errors
echo
printf '%-16s %-10s %6s %10s %8s %8s %7s\n' run operation conns ops/s p50_ms p99_ms errors
sort -s -k1,1 "$RESULTS" | awk '{ printf "%-16s %-10s %6s %10s %8s %8s %7s\n", $1, $2, $3, $4, $5, $6, $7 }'
awk -v nproc="$(nproc)" '
    function best(label, op,    k, v) { v = 0; for (k in rate) if (k ~ "^" label " " op " ") if (rate[k] > v) v = rate[k]; return v }
    { key = $1 " " $2 " " $3; rate[key] = $4; p99[key] = $6 }
    END {
        pgb = rate["pgbench heartbeat 64"]
        pg1 = best("pg1", "heartbeat")
        fast = 0; fastKey = "none"
        for (k in rate) if (k ~ /^pg[124](-nginx)? heartbeat / && p99[k] + 0 < 50 && rate[k] > fast) { fast = rate[k]; fastKey = k }
        sq = best("sqlite", "heartbeat"); sqraw = best("sqlite-raw", "heartbeat-raw")
        sr = best("sqlite", "register"); srraw = best("sqlite-raw", "register-raw")
        sp = best("sqlite", "playlists"); spraw = best("sqlite-raw", "playlists-raw")
        printf "heartbeats/s: PostgreSQL 1 instance %.0f vs pgbench %.0f (%.0f%%, target 50%%); best with p99 < 50 ms %.0f (%s; target 33000); SQLite %.0f vs raw %.0f (%.0f%%, target 70%%); SQLite register+pair %.0f vs raw %.0f (%.0f%%), playlists %.0f vs raw %.0f (%.0f%%); HTTP ceiling %.0f/s\n",
            pg1, pgb, pgb ? 100 * pg1 / pgb : 0, fast, fastKey, sq, sqraw, sqraw ? 100 * sq / sqraw : 0,
            sr, srraw, srraw ? 100 * sr / srraw : 0, sp, spraw, spraw ? 100 * sp / spraw : 0, best("nginx-fixed", "fixed")
    }' "$RESULTS"
