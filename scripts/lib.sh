# Shared by scripts/run and scripts/test: installs what is missing, configures and builds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# ZENTAVO_SANITIZE=ON: everything built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build folder of its own.
ZENTAVO_SANITIZE=${ZENTAVO_SANITIZE:-OFF}
if [ "$ZENTAVO_SANITIZE" = ON ]; then
    BUILD_DIR=${ZENTAVO_BUILD_DIR:-$ROOT/build-sanitize}
else
    BUILD_DIR=${ZENTAVO_BUILD_DIR:-$ROOT/build}
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ensure_packages LIST_FILE...: apt-get installs every listed package that is not installed yet.
ensure_packages() {
    local wanted missing=()
    wanted=$(cat "$@" | sed 's/#.*//' | tr -s ' \n' '\n' | sed '/^$/d' | sort -u)
    for pkg in $wanted; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        # Another setup may be installing at the same moment: wait for its lock instead of failing.
        as_root apt-get -o DPkg::Lock::Timeout=900 update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
            --no-install-recommends "${missing[@]}"
    fi
}

configure_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAVO_SANITIZE="$ZENTAVO_SANITIZE" "$@"
}
