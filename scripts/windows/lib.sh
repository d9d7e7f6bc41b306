# Shared by scripts/windows/build and scripts/windows/test: where things live, Debian's source
# packages, the cached dependency prefix and its key, timed steps.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WINDOWS_SCRIPTS=$ROOT/scripts/windows
# Outside the work tree on purpose: a `git clean` or a fresh clone must not throw away an hour
# of dependency builds. ZENTAVO_WINDOWS_CACHE moves it.
CACHE=${ZENTAVO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentavo-windows}
SOURCES=$CACHE/sources
WORK=$CACHE/work
APT_DIR=$CACHE/apt
BUILD_WINDOWS=${ZENTAVO_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
TARGET=x86_64-w64-mingw32
JOBS=${ZENTAVO_WINDOWS_JOBS:-6}

# The debian.sources mirror, for source packages: bookworm with its updates and security fixes,
# and trixie for the sources whose bookworm tarballs are gone.
MIRROR=http://deb.debian.org/debian
SECURITY_MIRROR=http://deb.debian.org/debian-security

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# step NAME COMMAND...: runs one step, with its name before and its duration after.
# Its status is the command's, also where the caller tests it (and errexit is off).
step() {
    local name=$1 start status=0
    shift
    start=$(date +%s)
    echo "==> $name"
    "$@" || status=$?
    echo "<== $name: $(($(date +%s) - start)) s"
    return "$status"
}

# apt-get on a private source list, state and cache: /etc/apt stays untouched.
private_apt() {
    local tool=$1
    shift
    "$tool" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d" \
        -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" -o Debug::NoLocking=1 \
        -o APT::Sandbox::User="$(id -un)" -q "$@"
}

update_source_lists() {
    mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
    cat >"$APT_DIR/sources.list.d/zentavo-sources.sources" <<EOF
Types: deb-src
URIs: $MIRROR
Suites: bookworm bookworm-updates trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $SECURITY_MIRROR
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    private_apt apt-get update >/dev/null
}

# source_version PACKAGE SUITE: the newest version the suite serves (for bookworm: with its
# updates and security fixes).
source_version() {
    local package=$1 suite=$2
    local best="" candidate candidates=("$suite")
    [ "$suite" = bookworm ] && candidates=(bookworm bookworm-updates bookworm-security)
    for candidate in "${candidates[@]}"; do
        local version
        # A suite without the package answers nothing.
        version=$( (private_apt apt-get source --print-uris "$package/$candidate" 2>/dev/null || true) \
            | sed -n "s/^Selected version '\([^']*\)'.*/\1/p")
        if [ -n "$version" ] && { [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; }; then
            best=$version
        fi
    done
    [ -n "$best" ] || { echo "No source package $package in $suite" >&2; return 1; }
    echo "$best"
}

# The recipe's sources, "PACKAGE SUITE" per line, and each one's version as served now.
recipe_sources() {
    sed 's/#.*//' "$WINDOWS_SCRIPTS/sources.txt" | awk 'NF == 2'
}

resolve_versions() {
    local package suite
    : >"$CACHE/versions.txt.new"
    while read -r package suite; do
        echo "$package $(source_version "$package" "$suite")" >>"$CACHE/versions.txt.new"
    done < <(recipe_sources)
    mv "$CACHE/versions.txt.new" "$CACHE/versions.txt"
}

version_of() {
    awk -v p="$1" '$1 == p { print $2 }' "$CACHE/versions.txt"
}

# source_dir PACKAGE: where the unpacked source of the recipe's version lives.
source_dir() {
    local version
    version=$(version_of "$1")
    echo "$SOURCES/$1_${version#*:}"
}

# fetch_source PACKAGE: downloads the source package with apt-get source and unpacks it with its
# Debian patches applied (dpkg-source does that for every "3.0 (quilt)" package).
fetch_source() {
    local package=$1 version dir scratch
    version=$(version_of "$package")
    dir=$(source_dir "$package")
    [ -f "$dir/.zentavo-fetched" ] && return 0
    scratch=$SOURCES/.fetch-$package
    rm -rf "$scratch" "$dir"
    mkdir -p "$scratch"
    if ! (cd "$scratch" && private_apt apt-get source --only-source "$package=$version" >fetch.log 2>&1); then
        # Some packages' Debian tarball is gone while their original source is still served:
        # unpack that and apply the patches that came with it, if any.
        local orig
        orig=$(find "$scratch" -maxdepth 1 -name '*.orig.tar.*' | head -1)
        [ -n "$orig" ] || { cat "$scratch/fetch.log" >&2; return 1; }
        mkdir -p "$scratch/unpacked"
        tar -xf "$orig" -C "$scratch/unpacked"
    fi
    local unpacked
    unpacked=$(find "$scratch" "$scratch/unpacked" -mindepth 1 -maxdepth 1 -type d ! -name unpacked 2>/dev/null | head -1)
    [ -n "$unpacked" ] || { echo "No source tree in $scratch" >&2; return 1; }
    mv "$unpacked" "$dir"
    rm -rf "$scratch"
    touch "$dir/.zentavo-fetched"
}

# The dependency prefix is keyed by what makes it: the recipe's scripts, the toolchain files and
# the source versions. A change to any of them builds a new prefix; the old one is left for
# `rm -rf` (the README says where).
prefix_key() {
    cat "$WINDOWS_SCRIPTS/dependencies.sh" "$WINDOWS_SCRIPTS/sources.txt" "$ROOT/cmake/mingw-w64.cmake" \
        "$CACHE/versions.txt" | sha256sum | cut -c1-16
}

# The newest complete prefix, for scripts that only use it (tests, ./scripts/test).
cached_prefix() {
    local complete
    complete=$(ls -1td "$CACHE"/prefix-*/.complete 2>/dev/null | head -1)
    [ -n "$complete" ] && dirname "$complete"
}
