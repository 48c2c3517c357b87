#!/usr/bin/env bash
# brellin-get.exe under wine with brellin-get's command line, for bench/bench.py --brellin (the Windows
# row). Linux paths in the arguments work as they are: wine runs it on drive Z:, which is the root.
# Start one "wineserver -p" with the same WINEPREFIX first, or every run waits for a server to start.
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine} WINEDEBUG=-all
exec wine "$root/build/windows/bin/brellin-get.exe" "$@"
