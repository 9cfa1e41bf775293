#!/usr/bin/env bash
# Installs what is missing, builds the module and cali-center quietly (the
# build's lines go to build/run-sample-build.log and are shown only when it
# fails), and runs the built-in sample: its JSON on standard output, its
# overlay in build/sample-overlay.png. Arguments go to cali-center.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
log=build/run-sample-build.log
mkdir -p build
if ! { cmake --preset default && cmake --build --preset default --target calicenter cali-center; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run-sample: the build failed; its lines are above and in $log" >&2
    exit 1
fi
exec build/bin/cali-center --overlay build/sample-overlay.png "$@"
