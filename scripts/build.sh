#!/usr/bin/env bash
# Configures and builds one build type: release (default), sanitize, fuzz, or windows (the Windows
# edition, cross-compiled with mingw-w64; its tests run under wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
shift || true
case "$kind" in
    release) dir=$root/build/release; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) dir=$root/build/sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DBRELLIN_SANITIZE=ON) ;;
    fuzz) dir=$root/build/fuzz; flags=(-DCMAKE_BUILD_TYPE=Debug -DBRELLIN_FUZZ=ON -DBRELLIN_TESTS=OFF
                                        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    windows) dir=$root/build/windows; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELLIN_UI=OFF
                                            -DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64.cmake)
             "$root/scripts/fetch-sqlite.sh" ;;
    *) echo "usage: $0 [release|sanitize|fuzz|windows] [cmake options]" >&2; exit 2 ;;
esac
if [ "${CI:-}" = "true" ]; then flags+=(-DBRELLIN_WERROR=ON); fi
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
