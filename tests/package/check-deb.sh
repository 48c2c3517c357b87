#!/usr/bin/env bash
# Builds the Debian package of a build and checks it: its dependencies, its files, and lintian (no
# errors; warnings are printed). Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/brellin_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libqt6widgets6 libqt6network6 libqt6dbus6 libsqlite3-0 libssl3; do
    grep -q "$library" <<<"$depends" || fail "$library is not among the dependencies"
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/brellin ./usr/bin/brellin-get ./usr/share/applications/net.ostrel.Brellin.desktop \
            ./usr/share/man/man1/brellin.1.gz ./usr/share/brellin/extension/chromium/manifest.json \
            ./usr/share/brellin/extension/firefox/manifest.json; do
    grep -q " $file\$" <<<"$contents" || fail "$file is not in the package"
done
if command -v lintian >/dev/null; then
    lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.log"
    ! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
fi
echo "debian package: passed"
