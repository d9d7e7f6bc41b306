# Shared by the scripts that check Zentavo on a fresh Debian 12: a minimal bookworm root, made
# once with debootstrap from the mirror this machine's apt uses and unpacked anew for each run,
# and a way to run a command inside it in a mount namespace of its own.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CACHE=${ZENTAVO_PACKAGING_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentavo-packaging}
BASE=$CACHE/bookworm-minbase.tar

step() { echo "==> $*"; }

# require_root_tools NAME: stops unless run as root with debootstrap, unshare and chroot at hand.
require_root_tools() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$1 needs root (debootstrap, chroot, namespaces)." >&2
        exit 2
    fi
    local tool
    for tool in debootstrap unshare chroot; do
        command -v "$tool" >/dev/null || {
            echo "$1 needs $tool (apt-get install debootstrap)." >&2
            exit 2
        }
    done
}

# mirror_for SUITE: the mirror this machine's apt uses for SUITE (one-line and deb822 sources).
mirror_for() {
    {
        grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2, $3}'
        awk '/^URIs:/ {sub(/^URIs: */, ""); uris = $0} /^Suites:/ {sub(/^Suites: */, ""); n = split($0, s, " ");
             for (i = 1; i <= n; i++) {split(uris, u, " "); print u[1], s[i]}} /^$/ {uris = ""}' \
            /etc/apt/sources.list.d/*.sources 2>/dev/null
    } | awk -v suite="$1" '$2 == suite {print $1; exit}'
}

# fresh_root DIR WORK: a fresh Debian 12 in DIR (the cached base, made first when missing, with
# WORK for scratch), with apt pointed at this machine's mirrors and its name resolution.
fresh_root() {
    local dir=$1 work=$2 mirror security
    mirror=$(mirror_for bookworm)
    security=$(mirror_for bookworm-security)
    if [ -z "$mirror" ]; then
        echo "No bookworm mirror in this machine's apt sources." >&2
        exit 1
    fi
    if [ ! -f "$BASE" ]; then
        step "Making the base system once (debootstrap --variant=minbase bookworm)"
        mkdir -p "$CACHE"
        if ! debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1; then
            tail -20 "$work/debootstrap.log" >&2
            exit 1
        fi
        tar -C "$work/base" -cf "$BASE.part" . && mv "$BASE.part" "$BASE"
        rm -rf --one-file-system "$work/base"
    fi
    step "Unpacking a fresh Debian 12 into $dir"
    mkdir -p "$dir"
    tar -C "$dir" -xf "$BASE"
    {
        echo "deb $mirror bookworm main"
        echo "deb $mirror bookworm-updates main"
        [ -z "$security" ] || echo "deb $security bookworm-security main"
    } >"$dir/etc/apt/sources.list"
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
}

# in_root DIR COMMAND...: runs COMMAND chrooted into DIR, in a mount namespace of its own with
# proc, sys, dev and an empty run mounted there; they go when it ends. With IN_ROOT_NETWORK=none,
# also in a network namespace of its own, with only its loopback up: nothing it does reaches
# this machine's services or beyond.
in_root() {
    local isolate=()
    [ "${IN_ROOT_NETWORK:-}" != none ] || isolate=(--net)
    ISOLATED=${isolate[*]} unshare --mount "${isolate[@]}" --fork sh -c '
        set -e
        root=$1; shift
        if [ -n "$ISOLATED" ]; then ip link set lo up; fi
        mount --make-rprivate /
        mount -t proc proc "$root/proc"
        mount -t sysfs sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs tmpfs "$root/run"
        exec chroot "$root" "$@"
    ' sh "$@"
}
