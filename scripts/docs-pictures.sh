#!/usr/bin/env bash
# Regenerates the refined-overlay pictures under docs/ with cali-center's own
# --refined-overlay: a real photograph marked roughly, and a frame of the
# accuracy lab (a colour ring, disks and bars across its edges) marked as the
# lab marks it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target cali-center calicenter_accuracy
mkdir -p docs

# The coin in the middle of the crop, marked 2.5 px off with a radius 10 % short.
build/bin/cali-center --image bench/accuracy/data/coin-middle.png --circle 51.5,49.5,21.2 \
    --refined-overlay docs/refined-overlay-coin.png >/dev/null

frame=$(mktemp --suffix=.png)
trap 'rm -f "$frame"' EXIT
mark=$(build/bin/calicenter_accuracy --frame clutter:30:"$frame" 2>/dev/null)
build/bin/cali-center --image "$frame" --circle "$mark" \
    --refined-overlay docs/refined-overlay-clutter.png >/dev/null
echo "docs/refined-overlay-coin.png docs/refined-overlay-clutter.png written"
