#!/usr/bin/env bash
# Fails when code below the user interface includes anything from ui/ (the desktop program's entry point,
# app/brellin/, is the one place above ui/ that wires it together), or when a front end reads an engine's
# event texts itself instead of leaving them to its download session.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
hits=$(grep -rnE '#\s*include\s*[<"]ui/' base storage engine protocols mkv browserlink session app 2>/dev/null |
       grep -v '^app/brellin/' || true)
if [ -n "$hits" ]; then
    echo "These files below the user interface include it:"
    echo "$hits"
    exit 1
fi
# The window messages (WM_ENGINE_EVENT_AUDIO) are only handed on; the event codes are the session's.
hits=$(grep -rnE '(^|[^A-Z_])ENGINE_(EVENT|ERROR)_' app ui 2>/dev/null || true)
if [ -n "$hits" ]; then
    echo "These front-end files read engine events themselves (the download session does):"
    echo "$hits"
    exit 1
fi
echo "layering ok"
