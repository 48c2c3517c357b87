#!/usr/bin/env bash
# Configures and builds one build type: release (default), noui (the release build without the desktop
# program, as a machine without Qt builds it; same flags, so the shared compiler cache serves it), sanitize,
# fuzz, or windows (the Windows edition, cross-compiled with mingw-w64; its tests run under wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
shift || true
case "$kind" in
    release) dir=$root/build/release; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    noui) dir=$root/build/noui; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_UI=OFF) ;;
    sanitize) dir=$root/build/sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DBRELLIN_SANITIZE=ON) ;;
    fuzz) dir=$root/build/fuzz; flags=(-DCMAKE_BUILD_TYPE=Debug -DBRELLIN_FUZZ=ON -DBRELLIN_TESTS=OFF
                                        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    windows) dir=$root/build/windows; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_UI=OFF
                                            -DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64.cmake)
             "$root/scripts/fetch-sqlite.sh" ;;
    *) echo "usage: $0 [release|noui|sanitize|fuzz|windows] [cmake options]" >&2; exit 2 ;;
esac
# The compiler cache hashes paths below the checkout relative to it, and not the build folder, so that
# the release and noui trees (and other checkouts) share their objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
if [ "${CI:-}" = "true" ]; then flags+=(-DBRELLIN_WERROR=ON); fi
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
