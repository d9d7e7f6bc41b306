#!/usr/bin/env bash
# Guide benchmark, one command: builds the harness, generates (once) a playlist of 10,000 live
# channels and a gzip XMLTV guide of 100 programmes for each (1 million programmes, about
# 400 MB of XML), then, each in a process of its own so that no peak hides another:
#   - the streaming build of the guide's index (libxml2 push parser fed by zlib, the player's
#     loadProgrammeGuide into an empty folder): time and peak resident memory;
#   - the cached reload of that index (the same call again): time and peak;
#   - the whole-document way (the guide inflated into one string, parsed by pugixml into a
#     tree): time and peak.
# The last line states the figures, their ratios and whether the streaming build stays within
# 2.5 s and 60 MB and the reload within 100 ms. Wall-clock times depend on the machine's load:
# the load average (uptime) is printed beside them, and the processor time of each step too
# (the streaming build inflates on a second thread: its processor time is the sum of both).
#
#   bench/epg.sh              RUNS=N (build and reload runs, median taken; default 3)
#
# pugixml (Debian libpugixml-dev) is benchmark-only (see bench/README.md); the script installs
# it when missing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA=$BENCH_BUILD/bench/epg-data
RUNS=${RUNS:-3}
CHANNELS=10000
PROGRAMMES=100
KILL_AFTER=600 # seconds per process
# The guide's programmes start a day before this moment (2026-01-10T12:00:00Z), and every
# measurement runs "now" at it, so all of them are inside the kept window.
NOW=1768046400

# --- Tools and build ---------------------------------------------------------------------
ensure_packages "$ROOT"/scripts/packages/build.txt
dpkg-query -W -f='${Status}' libpugixml-dev 2>/dev/null | grep -q "install ok installed" || {
    log "Installing libpugixml-dev"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libpugixml-dev
}
# Configured again so that the harness finds pugixml when it was just installed.
[ -f "$BENCH_BUILD/CMakeCache.txt" ] && cmake "$BENCH_BUILD" >/dev/null
bench_build genguide epgbench
EPGBENCH=$BENCH_BUILD/bench/epgbench

# --- Data --------------------------------------------------------------------------------
mkdir -p "$DATA"
if [ ! -s "$DATA/guide.xml.gz" ] || [ ! -s "$DATA/playlist.m3u" ]; then
    log "Generating $CHANNELS channels x $PROGRAMMES programmes"
    "$BENCH_BUILD/bench/genguide" $CHANNELS $PROGRAMMES $NOW "$DATA/playlist.m3u.part" "$DATA/guide.xml.gz.part"
    mv "$DATA/playlist.m3u.part" "$DATA/playlist.m3u"
    mv "$DATA/guide.xml.gz.part" "$DATA/guide.xml.gz"
fi
xml_mb=$(gzip -l "$DATA/guide.xml.gz" | awk 'NR == 2 { printf "%.0f", $2 / 1048576 }')
gz_mb=$(du -m "$DATA/guide.xml.gz" | cut -f1)
log "Guide: $xml_mb MB of XML, $gz_mb MB gzip"

# --- Runs --------------------------------------------------------------------------------
# field LINE NAME: the value of NAME=... in the harness's line.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

INDEX=$DATA/index
build_lines=()
reload_lines=()
for run in $(seq "$RUNS"); do
    rm -rf "$INDEX"
    mkdir -p "$INDEX"
    line=$(timeout $KILL_AFTER "$EPGBENCH" build "$DATA/playlist.m3u" "$DATA/guide.xml.gz" "$INDEX" $NOW)
    log "$line (load: $(uptime | sed 's/.*load average: //'))"
    build_lines+=("$line")
    line=$(timeout $KILL_AFTER "$EPGBENCH" reload "$DATA/playlist.m3u" "$DATA/guide.xml.gz" "$INDEX" $NOW)
    log "$line"
    reload_lines+=("$line")
done
tree_line=$(timeout $KILL_AFTER "$EPGBENCH" tree "$DATA/guide.xml.gz")
log "$tree_line (load: $(uptime | sed 's/.*load average: //'))"

build_s=$(for l in "${build_lines[@]}"; do field "$l" seconds; done | median)
build_mb=$(for l in "${build_lines[@]}"; do field "$l" peak_rss_mb; done | median)
build_cpu=$(for l in "${build_lines[@]}"; do field "$l" cpu_seconds; done | median)
reload_s=$(for l in "${reload_lines[@]}"; do field "$l" seconds; done | median)
reload_mb=$(for l in "${reload_lines[@]}"; do field "$l" peak_rss_mb; done | median)
tree_s=$(field "$tree_line" seconds)
tree_mb=$(field "$tree_line" peak_rss_mb)
tree_cpu=$(field "$tree_line" cpu_seconds)
programmes=$(field "${build_lines[0]}" programmes)
index_mb=$(du -cm "$INDEX"/* | tail -1 | cut -f1)

verdict=$(awk -v s="$build_s" -v m="$build_mb" -v r="$reload_s" 'BEGIN {
    ok = s <= 2.5 && m <= 60 && r < 0.1
    print (ok ? "met" : "NOT met") " (build " (s <= 2.5 ? "<=" : ">") " 2.5 s, " (m <= 60 ? "<=" : ">") " 60 MB; reload " (r < 0.1 ? "<" : ">=") " 100 ms)"
}')
ratios=$(awk -v bs="$build_s" -v bm="$build_mb" -v ts="$tree_s" -v tm="$tree_mb" 'BEGIN {
    printf "tree/stream: time %.1fx, peak %.1fx", ts / bs, tm / bm
}')
echo "epg ($CHANNELS channels x $PROGRAMMES = $programmes programmes kept, $xml_mb MB XML, $gz_mb MB gzip, index $index_mb MB):" \
    "streaming build ${build_s} s (processor ${build_cpu} s), peak ${build_mb} MB; cached reload ${reload_s} s, peak ${reload_mb} MB;" \
    "pugixml tree ${tree_s} s (processor ${tree_cpu} s), peak ${tree_mb} MB; $ratios; load $(uptime | sed 's/.*load average: //');" \
    "targets $verdict"
