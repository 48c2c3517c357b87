#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop expects of the installed program:
# both programs, the desktop entry (validated), the icon, the AppStream metadata (validated) and the
# manual pages. Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
for file in bin/brellin bin/brellin-get share/applications/net.ostrel.Brellin.desktop \
            share/icons/hicolor/scalable/apps/net.ostrel.Brellin.svg share/metainfo/net.ostrel.Brellin.metainfo.xml \
            share/man/man1/brellin.1.gz share/man/man1/brellin-get.1.gz share/doc/brellin/copyright \
            share/brellin/extension/chromium/manifest.json share/brellin/extension/chromium/background.js \
            share/brellin/extension/chromium/icons/connected-128.png share/brellin/extension/firefox/manifest.json \
            share/brellin/extension/firefox/popup.html share/brellin/extension/brellin-firefox.zip; do
    [ -e "$stage/usr/$file" ] || fail "$file is not installed"
done
[ -x "$stage/usr/bin/brellin-get" ] || fail "brellin-get is not executable"
entry=$stage/usr/share/applications/net.ostrel.Brellin.desktop
grep -qx 'Categories=Network;FileTransfer;' "$entry" || fail "the desktop entry's categories"
grep -qx 'Exec=brellin %u' "$entry" || fail "the desktop entry does not take a URL"
# Brellin may be chosen for links, but claims none by itself.
! grep -q '^MimeType=' "$entry" || fail "the desktop entry claims MIME types"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$stage/usr/share/metainfo/net.ostrel.Brellin.metainfo.xml"
fi
grep -q '<svg' "$stage/usr/share/icons/hicolor/scalable/apps/net.ostrel.Brellin.svg" || fail "the icon is no SVG"
for page in brellin brellin-get; do
    warnings=$(MANWIDTH=80 man --warnings -l "$stage/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
    zcat "$stage/usr/share/man/man1/$page.1.gz" | grep -q "^\.SH NAME" || fail "man page $page has no NAME"
done
# The Chromium extension keeps its fixed key (its id, and so the origin the user allowed, never changes).
grep -q '"key": "MIIB' "$stage/usr/share/brellin/extension/chromium/manifest.json" || fail "the Chromium manifest has no key"
grep -q '"gecko"' "$stage/usr/share/brellin/extension/firefox/manifest.json" || fail "the Firefox manifest has no gecko id"
usage=$("$stage/usr/bin/brellin-get" --help 2>&1 || true)
grep -q '^usage: brellin-get' <<<"$usage" || fail "the installed brellin-get does not run: $usage"
echo "install tree: passed"
