#!/usr/bin/env bash
# Builds and runs the accuracy lab: a few hundred rendered frames of known
# truth in nine conditions, refined from a hand's mark, beside the stock
# OpenCV baselines and the Cramer-Rao bound. Writes the figures to
# bench/accuracy/RESULTS.md (where the tests' tolerances come from) and the
# table into the README. Extra arguments go to the lab (--images N, --seed S).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_accuracy
build/bin/calicenter_accuracy --results bench/accuracy/RESULTS.md --readme README.md "$@"
