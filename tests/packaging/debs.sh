#!/usr/bin/env bash
# The Debian packages, built once from the build folder and looked into, never installed here:
#   debs.sh BUILD_DIR VERSION
# Their names, versions and dependencies (dpkg-shlibdeps' and the ones added by hand), their
# files, conffiles and maintainer scripts, and lintian with nothing left but the overrides the
# packages carry, each with its reason. Installing them on a fresh Debian 12 is
# scripts/packaging/check-on-debian, run by hand (it needs Debian's package servers).
set -euo pipefail

BUILD=$1
VERSION=$2
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1 || {
    cat "$OUT/cpack.log" >&2
    exit 1
}
arch=$(dpkg --print-architecture)
player=$OUT/zentavo_${VERSION}_$arch.deb
service=$OUT/zentavo-service_${VERSION}_$arch.deb
for deb in "$player" "$service"; do
    [ -f "$deb" ] || {
        echo "FAIL: cpack made no $(basename "$deb"): $(ls "$OUT")" >&2
        exit 1
    }
done

field() { dpkg-deb --field "$1" "$2"; }
# The names in a Depends-like field, without versions or alternatives' bars.
names() { field "$1" "$2" | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d'; }

for deb in "$player" "$service"; do
    [ "$(field "$deb" Version)" = "$VERSION" ] || fail "$(basename "$deb"): version $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb"): architecture"
done
[ "$(field "$player" Package)" = zentavo ] || fail "the player's package is $(field "$player" Package)"
[ "$(field "$service" Package)" = zentavo-service ] || fail "the service's package is $(field "$service" Package)"

# dpkg-shlibdeps' findings (a library of each kind the programs link) and the run-time modules
# nothing links but the player loads.
for name in libc6 libstdc++6 libqt6core6 libqt6quick6 libqt6quickcontrols2-6 libqt6keychain1 libmpv2 \
    libcurl4 libxml2 libqcoro6core0 libqrcodegencpp1 qml6-module-qtquick qml6-module-qtquick-controls \
    qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window \
    qml6-module-qtqml-workerscript fonts-material-design-icons-iconfont; do
    names "$player" Depends | grep -qx "$name" || fail "zentavo does not depend on $name: $(field "$player" Depends)"
done
for name in libc6 libqt6core6 libqt6network6 libqt6sql6 libsodium23 libcurl4 libqt6sql6-sqlite libqt6sql6-psql \
    adduser; do
    names "$service" Depends | grep -qx "$name" \
        || fail "zentavo-service does not depend on $name: $(field "$service" Depends)"
done
# Nothing the service does not run with: no GUI, no player.
for name in libqt6gui6 libqt6quick6 libmpv2; do
    if names "$service" Depends | grep -qx "$name"; then
        fail "zentavo-service depends on $name"
    fi
done
# Each dependency is a package this machine's Debian knows (when its package lists are here).
apt-cache show libc6 >/dev/null 2>&1 || echo "No package lists here (apt-get update): dependencies not looked up"
apt-cache show libc6 >/dev/null 2>&1 && for deb in "$player" "$service"; do
    for name in $(names "$deb" Depends) $(names "$deb" Recommends); do
        apt-cache show "$name" >/dev/null 2>&1 || fail "$(basename "$deb") depends on $name, which Debian does not have"
    done
done

contents() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {print $1, $6}' | sed 's| \./| |' | sort -k2; }
contents "$player" >"$OUT/player.files"
contents "$service" >"$OUT/service.files"
id=io.zentavo.Zentavo
{
    for size in 16 22 24 32 48 64 128 256 512; do
        echo "-rw-r--r-- usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
    cat <<EOF
-rwxr-xr-x usr/bin/zentavo
-rwxr-xr-x usr/bin/zentavo-m3u
-rw-r--r-- usr/lib/zentavo/app.so
-rw-r--r-- usr/share/applications/$id.desktop
-rw-r--r-- usr/share/doc/zentavo/changelog.gz
-rw-r--r-- usr/share/doc/zentavo/copyright
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/$id.svg
-rw-r--r-- usr/share/lintian/overrides/zentavo
-rw-r--r-- usr/share/man/man1/zentavo-m3u.1.gz
-rw-r--r-- usr/share/man/man1/zentavo.1.gz
-rw-r--r-- usr/share/metainfo/$id.metainfo.xml
EOF
} | sort -k2 >"$OUT/player.expected"
sort -k2 >"$OUT/service.expected" <<EOF
-rw------- etc/default/zentavo-service
-rw-r--r-- lib/systemd/system/zentavo-service.service
-rwxr-xr-x usr/bin/zentavo-service
-rw-r--r-- usr/lib/sysusers.d/zentavo-service.conf
-rw-r--r-- usr/share/doc/zentavo-service/changelog.gz
-rw-r--r-- usr/share/doc/zentavo-service/copyright
-rw-r--r-- usr/share/lintian/overrides/zentavo-service
-rw-r--r-- usr/share/man/man1/zentavo-service.1.gz
EOF
diff "$OUT/player.expected" "$OUT/player.files" || fail "zentavo's files (< expected, > packaged)"
diff "$OUT/service.expected" "$OUT/service.files" || fail "zentavo-service's files (< expected, > packaged)"
for deb in "$player" "$service"; do
    if dpkg-deb --contents "$deb" | awk '{print $2}' | grep -v '^root/root$'; then
        fail "$(basename "$deb") has files not owned by root"
    fi
done

# The packaged programs are stripped and run.
EXTRACT=$OUT/extract
dpkg-deb --extract "$player" "$EXTRACT"
dpkg-deb --extract "$service" "$EXTRACT"
for program in usr/bin/zentavo usr/bin/zentavo-m3u usr/bin/zentavo-service usr/lib/zentavo/app.so; do
    if file "$EXTRACT/$program" | grep -q 'not stripped'; then
        fail "$program is not stripped"
    fi
done
for program in zentavo zentavo-m3u zentavo-service; do
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$EXTRACT/usr/bin/$program" --version) || fail "$program --version failed"
    [ "$got" = "$program $VERSION" ] || fail "$program --version says '$got'"
done

# The service's settings are a conffile; its scripts add the user and run the unit the Debian way.
dpkg-deb --control "$service" "$OUT/service-control"
[ "$(cat "$OUT/service-control/conffiles")" = /etc/default/zentavo-service ] || fail "zentavo-service's conffiles"
for script in postinst prerm postrm; do
    [ -x "$OUT/service-control/$script" ] || fail "zentavo-service has no $script"
    sh -n "$OUT/service-control/$script" || fail "zentavo-service's $script is not valid sh"
done
grep -q 'adduser --system' "$OUT/service-control/postinst" || fail "the postinst adds no system user"
grep -q 'deb-systemd-helper enable zentavo-service.service' "$OUT/service-control/postinst" \
    || fail "the postinst does not enable the unit"
grep -q 'deb-systemd-invoke stop zentavo-service.service' "$OUT/service-control/prerm" \
    || fail "the prerm does not stop the service"

# lintian: every finding fixed, or overridden in the package with its reason.
if ! lintian --info --pedantic --fail-on error,warning,info,pedantic "$player" "$service" >"$OUT/lintian.log" 2>&1; then
    fail "lintian: $(cat "$OUT/lintian.log")"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "debs: every check passed"
