#!/usr/bin/env bash
# Builds Brellin and runs every test: the suite in a release build and under AddressSanitizer and
# UndefinedBehaviorSanitizer, the build without the desktop program and its tests, the layering check, a
# short run of each fuzz target, and the Windows edition's suite under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test

logs=$root/build/test-logs
mkdir -p "$logs"
passed=0
failed=0
# Runs one ctest suite (further arguments go to ctest), keeps going when it fails, and adds its counts
# to the totals.
run_suite() {
    local name=$1 dir=$2 status=0
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 900 "$@" 2>&1 | tee "$logs/$name.log" || status=1
    local line total bad
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$name.log" | tail -1)
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    if [ -z "$line" ]; then total=0; bad=1; fi
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$status" -eq 0 ] || [ "$bad" -gt 0 ] || failed=$((failed + 1))
}

echo "== release build =="
"$root/scripts/build.sh" release
run_suite release "$root/build/release"

echo "== build without the desktop program =="
# The same flags as the release build, so the compiler cache serves every object it shares with it; its
# test programs are those of the release build, so only the ones that run our programs as a user would,
# and the layering check, run again.
"$root/scripts/build.sh" noui
run_suite noui "$root/build/noui" -L 'app|layering'

echo "== sanitizer build =="
"$root/scripts/build.sh" sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite sanitize "$root/build/sanitize"

echo "== fuzz targets =="
fuzz_status=0
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" 2>&1 | tee "$logs/fuzz.log" || fuzz_status=1
fuzz_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$logs/fuzz.log" | tail -1 || true)
if [ -n "$fuzz_line" ]; then
    passed=$((passed + $(sed -E 's/fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$fuzz_line")))
elif [ "$fuzz_status" -ne 0 ]; then
    failed=$((failed + 1))
fi

echo "== windows build (mingw-w64; its tests run under wine) =="
windows_start=$(date +%s)
"$root/scripts/build.sh" windows
# A wine prefix of the build's own, and one wineserver for the whole run (without it every test waits
# about 2.5 s for a server to start). Its helper programs start here, with their output in a file: started
# under ctest they would keep ctest's output pipes open.
export WINEPREFIX=$root/build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine stores a Windows file name in the Unix locale's character set: in the C locale of a bare machine
# every name beyond ASCII would fail.
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
# The desktop program's windows need a display: a virtual X display of the run's own (the first free
# number), on which wine draws a desktop of its own with the window captions, in the Windows fonts wine
# ships (Tahoma, Marlett for the caption buttons) rather than the system's.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$logs/xvfb.display" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$logs/xvfb.display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$logs/xvfb.display")
wineserver -p >"$logs/wineserver.log" 2>&1 || true
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >"$logs/wine-reg.log" 2>&1 </dev/null || true
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >>"$logs/wine-reg.log" 2>&1 </dev/null || true
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
# The services wine starts with a prefix's first program must not inherit ctest's output pipes.
wineserver -k || true
wineserver -p >>"$logs/wineserver.log" 2>&1 || true
wine wineboot -i >"$logs/wineboot.log" 2>&1 </dev/null || true
# A test that crashes ends at once with wine's report: the debugger wine would start waits, with no one
# to answer it, until the test's timeout.
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
    >>"$logs/wine-reg.log" 2>&1 </dev/null || true
run_suite windows "$root/build/windows"
wineserver -k || true
kill "$xvfb_pid" 2>/dev/null || true
echo "windows part: $(($(date +%s) - windows_start)) s"

echo
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
