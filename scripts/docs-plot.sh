#!/usr/bin/env bash
# Regenerates docs/spread-plot.png, the README's example of --plot: 120
# generated 640 x 480 frames of a disk whose centre wanders by 0.05 px and
# drifts by 0.1 px over the run, measured with --refine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter cali-center make_frames >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mark=$(build/bin/make_frames "$work/frames" 120 --size 640x480 --jitter 0.05 --drift 0.1 --noise 3 --seed 7)
mkdir -p docs
build/bin/cali-center --quiet --circle "$mark" --refine --plot docs/spread-plot.png "$work/frames" >/dev/null
echo "docs/spread-plot.png written (mark $mark)"
