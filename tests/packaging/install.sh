#!/usr/bin/env bash
# cmake --install as a packager and a user meet it:
#   install.sh BUILD_DIR SOURCE_DIR VERSION
# installs the build into a temporary root with the prefix /usr and checks what lands where:
# every file in its FHS place and nothing else, the desktop entry and the AppStream metadata
# valid, icons and screenshots of the sizes they claim, manual pages that format cleanly, the
# service's unit valid for systemd and hardened, the settings file private and kept by a later
# install, no search paths in the programs; then that the installed player starts from any
# folder and draws its first frame, and that another prefix moves every path with it.
set -euo pipefail

BUILD=$1
SOURCE=$2
VERSION=$3
ROOT=$(mktemp -d)
player=
cleanup() {
    if [ -n "$player" ]; then
        kill "$player" 2>/dev/null || true
        wait "$player" 2>/dev/null || true
    fi
    rm -rf "$ROOT"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The width and height a PNG file's header gives, as WxH.
png_size() {
    local hex
    hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
    echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}

STAGE=$ROOT/stage
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /usr >"$ROOT/install.log"

id=io.zentavo.Zentavo
expected=(
    etc/default/zentavo-service
    lib/systemd/system/zentavo-service.service
    usr/bin/zentavo
    usr/bin/zentavo-m3u
    usr/bin/zentavo-service
    usr/lib/sysusers.d/zentavo-service.conf
    usr/lib/zentavo/app.so
    usr/share/applications/$id.desktop
    usr/share/doc/zentavo-service/changelog.gz
    usr/share/doc/zentavo-service/copyright
    usr/share/doc/zentavo/changelog.gz
    usr/share/doc/zentavo/copyright
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/share/lintian/overrides/zentavo
    usr/share/lintian/overrides/zentavo-service
    usr/share/man/man1/zentavo-m3u.1.gz
    usr/share/man/man1/zentavo-service.1.gz
    usr/share/man/man1/zentavo.1.gz
    usr/share/metainfo/$id.metainfo.xml
)
sizes=(16 22 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$STAGE" && find . -type f -printf '%P\n' | sort) \
    || fail "the installed files differ from the expected ones (< expected, > installed)"

for size in "${sizes[@]}"; do
    got=$(png_size "$STAGE/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
    [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

desktop-file-validate "$STAGE/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx 'Categories=AudioVideo;Video;Player;TV;' "$STAGE/usr/share/applications/$id.desktop" \
    || fail "the desktop entry's categories"
grep -qx "Icon=$id" "$STAGE/usr/share/applications/$id.desktop" || fail "the desktop entry's icon"
grep -qx 'Exec=zentavo' "$STAGE/usr/share/applications/$id.desktop" || fail "the desktop entry's program"

metainfo=$STAGE/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$VERSION\"" "$metainfo" || fail "the metainfo's release is not $VERSION"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo's launchable"
# Every screenshot it names is one of dist/linux/screenshots, of the size it claims.
shots=0
while read -r width height name; do
    shots=$((shots + 1))
    file=$SOURCE/dist/linux/screenshots/$name
    if [ ! -f "$file" ]; then
        fail "the screenshot $name is not in dist/linux/screenshots"
    elif [ "$(png_size "$file")" != "${width}x${height}" ]; then
        fail "the screenshot $name is $(png_size "$file"), the metainfo says ${width}x${height}"
    fi
done < <(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/\([^/<]*\)</image>.*|\1 \2 \3|p' "$metainfo")
[ "$shots" -ge 3 ] || fail "the metainfo names $shots screenshots"

for page in "$STAGE"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man $page"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

for program in "$STAGE"/usr/bin/* "$STAGE"/usr/lib/zentavo/app.so; do
    if readelf -d "$program" | grep -Eq 'RPATH|RUNPATH'; then
        fail "$(basename "$program") carries a library search path"
    fi
done

# The unit, as systemd on the target sees it: its programs are looked up inside the root, and the
# root has the system's own units (the targets it names).
unit=$STAGE/lib/systemd/system/zentavo-service.service
grep -qx 'ExecStart=/usr/bin/zentavo-service --listen ${ZENTAVO_LISTEN} --data ${STATE_DIRECTORY} $ZENTAVO_OPTIONS' \
    "$unit" || fail "the unit's ExecStart: $(grep ExecStart= "$unit")"
grep -qx 'EnvironmentFile=-/etc/default/zentavo-service' "$unit" || fail "the unit's EnvironmentFile"
for setting in User=zentavo-service StateDirectory=zentavo-service NoNewPrivileges=yes ProtectSystem=strict \
    PrivateTmp=yes Restart=on-failure; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
VERIFY=$ROOT/verify
mkdir -p "$VERIFY/usr/lib/systemd"
cp -a "$STAGE/." "$VERIFY/"
cp -a /lib/systemd/system "$VERIFY/usr/lib/systemd/"
if ! verify=$(systemd-analyze verify --man=no --root="$VERIFY" "$VERIFY/lib/systemd/system/zentavo-service.service" 2>&1); then
    fail "systemd-analyze verify: $verify"
elif [ -n "$verify" ]; then
    fail "systemd-analyze verify warns: $verify"
fi
# The hardening as systemd rates it: exposure 0 (best) to 10 (worst), "OK" up to 4.9; the
# threshold counts in tenths.
if ! security=$(systemd-analyze security --offline=true --threshold=25 --root="$VERIFY" \
    "$VERIFY/lib/systemd/system/zentavo-service.service" 2>&1); then
    fail "systemd-analyze security: $(echo "$security" | tail -1)"
fi
grep -qx 'u zentavo-service - "Zentavo service" /nonexistent /usr/sbin/nologin' \
    "$STAGE/usr/lib/sysusers.d/zentavo-service.conf" || fail "the service's sysusers.d entry"

settings=$STAGE/etc/default/zentavo-service
[ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file is mode $(stat -c %a "$settings"), not 600"
grep -qx 'ZENTAVO_LISTEN=127.0.0.1:8787' "$settings" || fail "the settings' default address"
grep -qx 'ZENTAVO_DATABASE_URL=' "$settings" || fail "the settings' database line"
echo 'ZENTAVO_DATABASE_URL=postgresql://zentavo@db/zentavo' >>"$settings"
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /usr >"$ROOT/install-again.log"
grep -qx 'ZENTAVO_DATABASE_URL=postgresql://zentavo@db/zentavo' "$settings" \
    || fail "a second install replaced the administrator's settings"

# Another prefix moves everything, the unit's paths included, and leaves /etc alone.
OTHER=$ROOT/other
cmake --install "$BUILD" --prefix "$OTHER" >"$ROOT/install-other.log"
grep -qx "ExecStart=$OTHER/bin/zentavo-service --listen \${ZENTAVO_LISTEN} --data \${STATE_DIRECTORY} \$ZENTAVO_OPTIONS" \
    "$OTHER/lib/systemd/system/zentavo-service.service" || fail "the unit's ExecStart under another prefix"
grep -qx "EnvironmentFile=-$OTHER/etc/default/zentavo-service" "$OTHER/lib/systemd/system/zentavo-service.service" \
    || fail "the unit's EnvironmentFile under another prefix"
[ -f "$OTHER/etc/default/zentavo-service" ] || fail "no settings file under another prefix"

# The installed player, started from elsewhere, finds its library and draws its first frame.
"$STAGE/usr/bin/zentavo" --version | grep -qx "zentavo $VERSION" || fail "the installed player's --version"
if [ -z "${DISPLAY:-}" ]; then
    fail "no X display to start the installed player on"
else
    mkdir -p "$ROOT/home" "$ROOT/run" "$ROOT/elsewhere"
    chmod 700 "$ROOT/run"
    # A home of its own, and no session bus: the player keeps its secrets in a private file there.
    # As root, a network of its own too: on its first start it registers with the service address
    # it was built with, which must not reach anything on this machine.
    isolate=()
    if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
        isolate=(unshare --net)
    fi
    (cd "$ROOT/elsewhere" && exec env -u DBUS_SESSION_BUS_ADDRESS HOME="$ROOT/home" XDG_RUNTIME_DIR="$ROOT/run" \
        XDG_DATA_HOME="$ROOT/home/.local/share" XDG_CONFIG_HOME="$ROOT/home/.config" \
        XDG_CACHE_HOME="$ROOT/home/.cache" QT_QPA_PLATFORM=xcb ZENTAVO_STAMP_FIRST_FRAME=1 \
        "${isolate[@]}" "$STAGE/usr/bin/zentavo" >"$ROOT/player.out" 2>"$ROOT/player.err") &
    player=$!
    for _ in $(seq 300); do
        grep -q "first frame swapped at" "$ROOT/player.err" && break
        kill -0 "$player" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q "first frame swapped at" "$ROOT/player.err"; then
        fail "the installed player drew no frame within 30 s: $(tail -5 "$ROOT/player.err")"
    fi
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
    player=
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install: every check passed"
