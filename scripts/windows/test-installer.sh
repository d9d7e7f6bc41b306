#!/usr/bin/env bash
# The installer under wine, in the prefix of WINEPREFIX: a silent per-user install puts the
# package's files, the Start-menu shortcut and the "Apps" entry in place; a silent uninstall
# takes them all away again. BUILD_WINDOWS_DIR holds Zentavo-<version>-setup.exe.
set -euo pipefail
BUILD_WINDOWS_DIR=$1
setup=$( (ls "$BUILD_WINDOWS_DIR"/Zentavo-*-setup.exe 2>/dev/null || true) | head -1)
[ -n "$setup" ] || { echo "installer: no Zentavo-*-setup.exe in $BUILD_WINDOWS_DIR" >&2; exit 1; }
package=$BUILD_WINDOWS_DIR/package/Zentavo
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentavo'

fail() {
    echo "installer: $*" >&2
    exit 1
}

wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
users=$WINEPREFIX/drive_c/users
installed=$( (ls -d "$users"/*/AppData/Local/Programs/Zentavo 2>/dev/null || true) | head -1)
[ -n "$installed" ] || fail "nothing installed under AppData\\Local\\Programs"
# Every file of the package, unchanged, and the uninstaller beside them.
diff -r "$package" "$installed" -x Uninstall.exe >/dev/null || fail "the installed files differ from the package"
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller"
shortcut=$(find "$users" -path '*Start Menu/Programs/Zentavo.lnk' | head -1)
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
wine reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q 'Uninstall.exe' || fail "no Apps entry"
wine reg query "$key" /v DisplayVersion </dev/null 2>/dev/null | grep -q "$(basename "$setup" | sed 's/^Zentavo-\(.*\)-setup.exe$/\1/')" \
    || fail "the Apps entry has another version"
echo "installed into $installed"

# NSIS's uninstaller runs a copy of itself from the temporary folder and returns at once.
wine "$installed/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
for _ in $(seq 60); do
    [ -e "$installed" ] || break
    sleep 0.5
done
[ ! -e "$installed" ] || fail "the program folder is still there: $(ls -A "$installed")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
! wine reg query "$key" </dev/null >/dev/null 2>&1 || fail "the Apps entry is still there"
echo "uninstalled"
