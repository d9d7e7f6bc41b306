#!/usr/bin/env bash
# Runs a test program on a D-Bus session bus of its own, in a throw-away home folder.
#
#   with-keyring.sh running PROGRAM [ARGS...]     a gnome-keyring Secret Service, unlocked
#   with-keyring.sh nodefault PROGRAM [ARGS...]   a gnome-keyring Secret Service without any
#                                                 keyring, so that storing would ask to create one
#   with-keyring.sh none PROGRAM [ARGS...]        a bus on which no keyring exists or can start
#   with-keyring.sh nobus PROGRAM [ARGS...]       no session bus at all
#
# The program learns which through ZENTAVO_TEST_KEYRING. Nothing outside the temporary folder
# is touched, and the keyring daemon is stopped by its process ID.
set -euo pipefail

if [ "${1:-}" = inner ]; then
    shift
    mode=$1
    shift
    if [ "$mode" = running ] || [ "$mode" = nodefault ]; then
        if [ "$mode" = running ]; then
            printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
                >"$ROOT/keyring.log" 2>&1 &
        else
            gnome-keyring-daemon --foreground --components=secrets </dev/null >"$ROOT/keyring.log" 2>&1 &
        fi
        keyring=$!
        trap 'kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null || true' EXIT
        for _ in $(seq 100); do
            if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
                break
            fi
            sleep 0.05
        done
    fi
    status=0
    ZENTAVO_TEST_KEYRING=$mode "$@" || status=$?
    exit "$status"
fi

mode=$1
shift
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
export ROOT HOME=$ROOT/home XDG_RUNTIME_DIR=$ROOT/run
export XDG_DATA_HOME=$ROOT/home/.local/share XDG_CONFIG_HOME=$ROOT/home/.config XDG_CACHE_HOME=$ROOT/home/.cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

if [ "$mode" = nobus ]; then
    # Nor may libdbus start one for the X display.
    unset DISPLAY
    status=0
    ZENTAVO_TEST_KEYRING=$mode "$@" || status=$?
    exit "$status"
fi

config=()
if [ "$mode" = none ]; then
    # A session bus without service folders: nothing can be started on demand.
    cat >"$ROOT/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$ROOT/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    config=(--config-file="$ROOT/bus.conf")
fi
status=0
dbus-run-session "${config[@]}" -- "$0" inner "$mode" "$@" || status=$?
exit "$status"
