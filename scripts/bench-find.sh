#!/usr/bin/env bash
# Builds and runs the proposal benchmark (bench/find_bench.cpp): findCircles
# beside HoughCircles (HOUGH_GRADIENT, HOUGH_GRADIENT_ALT) and, where OpenCV's
# contrib module is installed, Edge Drawing's circle detector, on the same
# frames, one thread and all; repetitions interleaved at random, medians in
# the closing table. Extra arguments go to Google Benchmark.
#
#   scripts/bench-find.sh --readme
# also writes the table, with the machine, its load and the date, into the
# README between its find-bench markers.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=0
if [ "${1:-}" = "--readme" ]; then
    readme=1
    shift
fi
# The contrib module brings the Edge Drawing peer; the project builds without it.
scripts/deps.sh libopencv-contrib-dev
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_find_bench
out=build/bench-find
mkdir -p "$out"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
build/bin/calicenter_find_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true "$@" \
    | tee "$out/find.txt"
[ "$readme" -eq 1 ] || exit 0

{
    echo "<!-- find-bench:begin (written by scripts/bench-find.sh --readme) -->"
    echo "Measured $(date -u +%Y-%m-%d) on $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores, load average"
    echo "$load when the run began, shared with other work), OpenCV $(pkg-config --modversion opencv4); medians of three"
    echo "repetitions interleaved at random, one thread (\`cv::setNumThreads(1)\`) and OpenCV's default."
    echo
    sed -n '/^| frame | detector/,$p' "$out/find.txt"
    echo "<!-- find-bench:end -->"
} > "$out/table.md"
python3 - "$out/table.md" <<'PY'
import re, sys
table = open(sys.argv[1]).read()
readme = open("README.md").read()
pattern = re.compile(r"<!-- find-bench:begin.*?<!-- find-bench:end -->\n", re.S)
if not pattern.search(readme):
    sys.exit("README.md has no find-bench markers")
open("README.md", "w").write(pattern.sub(lambda _: table, readme))
PY
echo "README.md: the proposal benchmark's table written"
