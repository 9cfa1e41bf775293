#!/usr/bin/env bash
# Builds and runs the accuracy lab: a few hundred rendered frames of known
# truth in nine conditions, refined from a hand's mark, beside the stock
# OpenCV baselines and the Cramer-Rao bound; then the measuring benchmark
# (time per circle on one core). Writes the figures to
# bench/accuracy/RESULTS.md (where the tests' tolerances come from) and the
# table into the README. Extra arguments go to the lab (--images N, --seed S).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_accuracy calicenter_measure_bench
results=bench/accuracy/RESULTS.md
build/bin/calicenter_accuracy --results "$results" --readme README.md "$@"
{
    echo
    echo "## Time on one core"
    echo
    echo "\`calicenter_measure_bench\` (Google Benchmark; a circle per iteration, cycling through the lab's"
    echo "images; findCircles on a 1280 × 720 frame with four circles), $(nproc) cores here, one used:"
    echo
    build/bin/calicenter_measure_bench --benchmark_min_time=0.5 2>/dev/null | sed -n '/^Benchmark/,$p' | sed 's/^/    /'
} >>"$results"
tail -n 8 "$results"
