#!/usr/bin/env bash
# M3U parser benchmark, one command: builds the harness, generates the playlists when missing,
# installs the reference parser, then times on the same files, one after the other, our parse
# (read + decode + parse through the player's background entry), the mere read of the file
# (the floor: QFile::readAll, and the parser's own way of reading, which puts files of 32 MiB
# and more into transparent huge pages) and iptv-playlist-parser on node (read + parse). The
# last line sums up the 500k playlist.
#
#   bench/parse.sh            RUNS=N (parse and read floor runs, default 5)
#                             NODE_RUNS=N (iptv-playlist-parser runs, default 3)
#
# Times are medians of wall-clock runs; the machine's noise shows in the min-max columns of
# the raw results, kept in the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

BENCH=$ROOT/bench
DATA=$BENCH/data
RUNS=${RUNS:-5}
NODE_RUNS=${NODE_RUNS:-3}
# Every process is bounded: no further run starts after its time budget, and a process that
# overruns even that is killed.
RUN_SECONDS=60
KILL_AFTER=600

# Playlists: name, entries, generator flags.
PLAYLISTS=(
    "10k 10000"
    "100k 100000"
    "100k-crlf 100000 --crlf"
    "500k 500000"
)

# --- Tools -------------------------------------------------------------------------------
ensure_packages "$ROOT"/scripts/packages/build.txt
ensure_commands node=nodejs npm=npm

# --- Build -------------------------------------------------------------------------------
bench_build genplaylist parsebench
GEN=$BENCH_BUILD/bench/genplaylist
PARSEBENCH=$BENCH_BUILD/bench/parsebench

# --- Playlists ---------------------------------------------------------------------------
mkdir -p "$DATA"
for playlist in "${PLAYLISTS[@]}"; do
    read -r name entries flags <<<"$playlist"
    file=$DATA/playlist-$name.m3u
    # A rebuilt generator may write other bytes: regenerate what it wrote before.
    if [ ! -s "$file" ] || [ "$GEN" -nt "$file" ]; then
        log "Generating $file"
        # shellcheck disable=SC2086 # flags is a word list
        "$GEN" "$entries" "$file" $flags
    fi
done

# --- Reference parser --------------------------------------------------------------------
if [ ! -f "$BENCH/node_modules/.package-lock.json" ] \
    || [ "$BENCH/package-lock.json" -nt "$BENCH/node_modules/.package-lock.json" ]; then
    log "Installing iptv-playlist-parser"
    (cd "$BENCH" && npm ci --no-audit --no-fund >&2)
fi

# --- Runs --------------------------------------------------------------------------------
results=$BENCH_BUILD/bench/results.jsonl
: >"$results"
# record PLAYLIST COMMAND...: runs one bounded measurement and appends its JSON line, tagged
# with the playlist; a failed run is reported and left out rather than ending the benchmark.
record() {
    local name=$1 line
    shift
    if line=$(timeout "$KILL_AFTER" "$@") && [ -n "$line" ]; then
        echo "{\"playlist\":\"$name\",${line#\{}" >>"$results"
    else
        log "failed: $*"
    fi
}
for playlist in "${PLAYLISTS[@]}"; do
    read -r name _ <<<"$playlist"
    file=$DATA/playlist-$name.m3u
    for mode in read read-huge parse; do
        log "$name: $mode"
        record "$name" "$PARSEBENCH" --mode "$mode" --runs "$RUNS" --max-seconds "$RUN_SECONDS" "$file"
    done
    log "$name: iptv-playlist-parser"
    record "$name" node "$BENCH/iptv-parser.js" --runs "$NODE_RUNS" --max-seconds "$((RUN_SECONDS * 2))" "$file"
done
log "raw results: $results"

# --- Report ------------------------------------------------------------------------------
node - "$results" <<'JS'
const fs = require('fs');
const rows = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse);
const MiB = (b) => b / 1048576;
const names = [...new Set(rows.map((r) => r.playlist))];
const get = (name, tool, mode) => rows.find((r) => r.playlist === name && r.tool === tool && (!mode || r.mode === mode));
const columns = [
  ['playlist', 10], ['entries', 8], ['file MiB', 9], ['parse ms', 9], ['read ms', 8], ['parse/read', 11],
  ['read-huge ms', 13], ['parse/r-h', 10], ['iptv-p-p ms', 12], ['ratio', 7], ['peak MiB', 9], ['peak/file', 10],
  ['list MiB', 9],
];
const line = (cells) => cells.map((c, i) => String(c).padStart(columns[i][1])).join(' ');
console.log(line(columns.map((c) => c[0])));
let last;
for (const name of names) {
  const parse = get(name, 'parsebench', 'parse');
  const read = get(name, 'parsebench', 'read');
  const huge = get(name, 'parsebench', 'read-huge');
  const ref = get(name, 'iptv-playlist-parser');
  if (!parse || !read || !huge || !ref) {
    console.log(`${name.padStart(10)}  incomplete: a run failed (see the raw results)`);
    continue;
  }
  const row = {
    parse: parse.medianMs, read: read.medianMs, huge: huge.medianMs, ref: ref.medianMs,
    ratio: ref.medianMs / parse.medianMs, peak: MiB(parse.peakRssBytes), peakX: parse.peakRssBytes / parse.fileBytes,
  };
  console.log(line([name, parse.entries, MiB(parse.fileBytes).toFixed(1), row.parse.toFixed(0), row.read.toFixed(0),
    (row.parse / row.read).toFixed(2), row.huge.toFixed(0), (row.parse / row.huge).toFixed(2), row.ref.toFixed(0),
    row.ratio.toFixed(1), row.peak.toFixed(0), row.peakX.toFixed(2), MiB(parse.listBytes).toFixed(0)]));
  if (name === '500k') last = row;
}
console.log('ms: medians of wall-clock runs. read: QFile::readAll (the read floor); read-huge: the parser\'s own read');
console.log('(huge pages from 32 MiB on); ratio: iptv-playlist-parser / parse; peak: peak resident memory of the');
console.log('whole parse process (Qt libraries included); list: bytes the parsed list holds.');
if (last) {
  const yes = (ok) => (ok ? 'met' : 'missed');
  console.log(`500k targets: ratio >= 40 ${yes(last.ratio >= 40)}; parse <= 3x read floor ${yes(last.parse <= 3 * last.read)} ` +
    `(${(last.parse / last.read).toFixed(2)}x; ${(last.parse / last.huge).toFixed(2)}x the parser's own read); ` +
    `peak <= 1.5x file ${yes(last.peakX <= 1.5)}`);
  console.log(`500k: parse ${last.parse.toFixed(0)} ms, read floor ${last.read.toFixed(0)} ms, ` +
    `iptv-playlist-parser ${last.ref.toFixed(0)} ms, ratio ${last.ratio.toFixed(1)} (target >= 40 ${yes(last.ratio >= 40)}), ` +
    `peak ${last.peak.toFixed(0)} MiB = ${last.peakX.toFixed(2)}x file`);
} else {
  console.log('500k: incomplete, see the raw results');
  process.exitCode = 1;
}
JS
