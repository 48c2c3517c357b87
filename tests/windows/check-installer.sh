#!/usr/bin/env bash
# The Windows installer under wine, as a user runs it silently: "check-installer.sh SETUP.EXE". It installs
# into a folder of its own (/S /D=...), checks the files, the Start-menu entry, the uninstaller's "Apps"
# entry and the Run entry, starts both programs from there (a second brellin.exe hands over to the first
# and ends with 0), uninstalls and checks that nothing is left; then again with /NOAUTOSTART, which leaves
# the Run entry out. Uses the suite's wine prefix (WINEPREFIX).
set -euo pipefail
setup=$1
work=$(mktemp -d)
first_pid=
cleanup() {
    if [ -n "$first_pid" ]; then kill "$first_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brellin'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
has_value() {
    local status=0
    wine reg query "$1" /v "$2" </dev/null 2>/dev/null >"$work/reg.raw" || status=$?
    tr -d '\r' <"$work/reg.raw" >"$work/reg.txt"
    return "$status"
}
shortcut() { find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/Brellin.lnk' 2>/dev/null | head -1; }

install_to() { # folder [options]
    local folder=$1
    shift
    wine "$setup" /S "$@" "/D=$(winepath -w "$folder")" </dev/null >"$work/setup.log" 2>&1 ||
        fail "the installer ended with $?"
}

uninstall_from() {
    local folder=$1
    # The uninstaller copies itself away and runs from there: done once the folder is gone.
    wine "$folder/uninstall.exe" /S </dev/null >"$work/uninstall.log" 2>&1 || fail "the uninstaller ended with $?"
    for _ in $(seq 300); do
        [ -e "$folder" ] || break
        sleep 0.2
    done
    [ ! -e "$folder" ] || fail "the uninstaller left $(find "$folder" | tr '\n' ' ')"
    [ -z "$(shortcut)" ] || fail "the Start-menu entry is still there"
    ! has_value "$uninstall_key" DisplayName || fail "the Apps entry is still there"
    ! has_value "$run_key" Ostrel || fail "the Run entry is still there"
}

# --- the default install ---
folder=$work/Brellin
install_to "$folder"
for file in brellin.exe brellin-get.exe uninstall.exe extension/chromium/manifest.json \
    extension/firefox/manifest.json extension/brellin-firefox.zip; do
    [ -s "$folder/$file" ] || fail "$file was not installed"
done
[ -n "$(shortcut)" ] || fail "no Start-menu entry"
has_value "$uninstall_key" UninstallString || fail "no Apps entry"
grep -q 'uninstall.exe' "$work/reg.txt" || fail "the Apps entry names no uninstaller: $(cat "$work/reg.txt")"
has_value "$run_key" Ostrel || fail "no Run entry although starting at log-on was kept"
grep -q 'brellin.exe -autostart' "$work/reg.txt" || fail "the Run entry is $(cat "$work/reg.txt")"
has_value 'HKCU\Software\Ostrel' AppAutoStart && grep -q '0x1$' "$work/reg.txt" ||
    fail "the start-at-log-on setting is not on: $(cat "$work/reg.txt")"

# The programs start from where the installer put them.
wine "$folder/brellin-get.exe" --version </dev/null >"$work/version.txt" 2>&1 || fail "brellin-get --version failed"
grep -q '^Brellin 1.1' "$work/version.txt" || fail "brellin-get --version said $(cat "$work/version.txt")"
# Its first start writes the Run entry again from the setting the installer stored.
wine reg delete "$run_key" /v Ostrel /f </dev/null >/dev/null 2>&1 || fail "the Run entry could not be removed"
wine "$folder/brellin.exe" </dev/null >"$work/first.log" 2>&1 &
first_pid=$!
for _ in $(seq 150); do
    has_value "$run_key" Ostrel && break
    sleep 0.2
done
has_value "$run_key" Ostrel || fail "brellin.exe did not write the Run entry its setting asks for"
database=$(winepath -u "$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')")/Ostrel/VornDB.db
for _ in $(seq 150); do
    [ -e "$database" ] && break
    sleep 0.2
done
[ -e "$database" ] || fail "brellin.exe did not open its database ($database)"
kill -0 "$first_pid" 2>/dev/null || fail "brellin.exe ended at once"
timeout 60 wine "$folder/brellin.exe" </dev/null >"$work/second.log" 2>&1 || fail "a second brellin.exe ended with $?"
kill -0 "$first_pid" 2>/dev/null || fail "the first brellin.exe ended when the second started"
kill "$first_pid"
wait "$first_pid" 2>/dev/null || true
first_pid=

uninstall_from "$folder"
# The downloads list is the user's: a silent uninstall keeps it.
[ -e "$database" ] || fail "a silent uninstall deleted the downloads database"

# --- without starting at log-on ---
install_to "$folder" /NOAUTOSTART
[ -s "$folder/brellin.exe" ] || fail "brellin.exe was not installed"
! has_value "$run_key" Ostrel || fail "a Run entry although starting at log-on was left out"
has_value 'HKCU\Software\Ostrel' AppAutoStart && grep -q '0x2$' "$work/reg.txt" ||
    fail "the start-at-log-on setting is not off: $(cat "$work/reg.txt")"
# The program's first start keeps it so: no Run entry appears.
wine "$folder/brellin.exe" </dev/null >"$work/first.log" 2>&1 &
first_pid=$!
for _ in $(seq 50); do
    has_value "$run_key" Ostrel && break
    sleep 0.2
done
! has_value "$run_key" Ostrel || fail "brellin.exe wrote a Run entry against the setting"
kill "$first_pid"
wait "$first_pid" 2>/dev/null || true
first_pid=
uninstall_from "$folder"
echo "installer ok"
