#!/usr/bin/env bash
# Fails when a folder includes a header of a floor it may not build on. The build already refuses a
# header of a library the target does not link; this keeps the floors themselves as drawn in
# docs/ARCHITECTURE.md, for the code, its tests and the fuzz targets: nothing below the user interface
# includes it (the desktop program's entry point, app/brellin/, is the one place above ui/ that wires it
# together), the protocol parsers stay below the engine, the foundation includes nothing above it, and a
# front end reads no engine's event texts itself but leaves them to its download session.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# folder: the top folders (or app/ and tests/ folders) its includes may name.
rules=(
    "base: base"
    "storage: base storage"
    "protocols: base protocols"
    "mkv: base mkv"
    "engine: base storage protocols mkv engine"
    "browserlink: base storage browserlink"
    "session: base storage protocols mkv engine browserlink session"
    "app/brellin-get: base storage protocols mkv engine browserlink session app/brellin-get"
    "app/brellin: base ui"
    "ui-model: base storage ui-model"
    "ui: base storage protocols mkv engine browserlink session ui-model ui"
    "ui-win32: base storage protocols mkv engine browserlink session ui-model ui-win32"
    "app/brellin-win32: base ui-win32"
    "tests/support: base tests/support"
    "tests/base: base tests/support tests/base"
    "tests/storage: base storage tests/support tests/storage"
    "tests/protocols: base protocols tests/support tests/protocols"
    "tests/engine: base storage protocols mkv engine tests/support tests/engine"
    "tests/mkv: base mkv tests/support tests/mkv"
    "tests/browserlink: base storage protocols mkv engine browserlink tests/support tests/browserlink"
    "tests/session: base storage protocols mkv engine browserlink session tests/support tests/session"
    "tests/app: base storage protocols mkv engine browserlink session app/brellin-get tests/support tests/engine tests/app"
    "tests/ui-model: base storage ui-model tests/support tests/ui-model"
    "tests/ui: base storage protocols mkv engine browserlink session ui-model ui tests/support tests/ui"
    "tests/ui-win32: base storage protocols mkv engine browserlink session ui-model ui-win32 tests/support tests/ui-win32"
    "tests/windows: base storage protocols mkv engine tests/support tests/windows"
    "fuzz: base storage protocols mkv engine browserlink"
    "bench: base storage protocols mkv engine browserlink session ui"
)

failed=0
for rule in "${rules[@]}"; do
    folder=${rule%%:*}
    [ -d "$folder" ] || continue
    # The floor an include names is its top folder, or app/X and tests/X; a header named without a
    # folder is one beside the file, always fine.
    grep -rnE '^\s*#\s*include\s*"' "$folder" --include='*.h' --include='*.cpp' 2>/dev/null |
        awk -v folder="$folder" -v allowed=" ${rule#*: } " '
            {
                header = $0
                sub(/^[^"]*"/, "", header)
                sub(/".*$/, "", header)
                n = split(header, parts, "/")
                if (n < 2) next
                floor = parts[1]
                if ((floor == "app" || floor == "tests") && n > 2) floor = floor "/" parts[2]
                if (index(allowed, " " floor " ") == 0) {
                    split($0, place, ":")
                    printf "%s:%s: %s/ may not include \"%s\"\n", place[1], place[2], folder, header
                    bad = 1
                }
            }
            END { exit bad }' || failed=1
done
# tests/ui/support and tests/engine/support are their folders' fixtures: the same rules as their tests.

# The window messages (WM_ENGINE_EVENT_AUDIO) are only handed on; the event codes are the session's.
hits=$(grep -rnE '(^|[^A-Z_])ENGINE_(EVENT|ERROR)_' app ui ui-win32 2>/dev/null || true)
if [ -n "$hits" ]; then
    echo "These front-end files read engine events themselves (the download session does):"
    echo "$hits"
    failed=1
fi

# The shared front-end logic and the Win32 front end are toolkit-free: neither reaches Qt.
hits=$(grep -rnE '^\s*#\s*include\s*<Q' ui-model ui-win32 app/brellin-win32 2>/dev/null || true)
if [ -n "$hits" ]; then
    echo "These files of a toolkit-free folder include Qt:"
    echo "$hits"
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "layering broken: see docs/ARCHITECTURE.md for the floors"
    exit 1
fi
echo "layering ok"
