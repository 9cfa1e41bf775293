#!/usr/bin/env bash
# Regenerates docs/cali-center-gui.png: the marking window on cali-center's
# sample frame, under Xvfb, with a mark a little off the ring so that the
# circle measured from the edges and its offset show.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target cali-center cali-center-gui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/cali-center --save-sample-frame "$work/sample-frame.png" >/dev/null
mkdir -p docs
xvfb-run -a -s "-screen 0 1400x1000x24" \
    build/bin/cali-center-gui -geometry 1300x960+0+0 --circle 317,243.5,76 --screenshot docs/cali-center-gui.png "$work/sample-frame.png"
echo "written: docs/cali-center-gui.png"
