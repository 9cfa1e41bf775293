#!/usr/bin/env bash
# Builds and runs the marking window's benchmark: painting a 20-megapixel
# frame, and the longest event of the interface thread while 50 marks run.
# Extra arguments go to Google Benchmark. Runs on Qt's offscreen platform
# unless QT_QPA_PLATFORM says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_gui_bench
build/bin/calicenter_gui_bench "$@"
