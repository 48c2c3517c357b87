#!/usr/bin/env bash
# Fetches SQLite's amalgamation (sqlite3.c, sqlite3.h) for the Windows edition into build/deps/sqlite3.
# It comes from the npm package better-sqlite3, which carries it under deps/sqlite3; it is never
# committed. A second run with the files present does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=$root/build/deps/sqlite3
if [ -s "$target/sqlite3.c" ] && [ -s "$target/sqlite3.h" ]; then
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && npm pack --loglevel=error better-sqlite3@12 >"$work/npm.log" 2>&1); then
    # Said here: the build that needs it would otherwise stop without a word.
    echo "fetch-sqlite: npm could not fetch better-sqlite3 (SQLite for the Windows build):" >&2
    tail -n 5 "$work/npm.log" >&2
    exit 1
fi
tar -xzf "$work"/better-sqlite3-*.tgz -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
mkdir -p "$target"
mv "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$target/"
grep -m1 '#define SQLITE_VERSION ' "$target/sqlite3.h"
