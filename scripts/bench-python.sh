#!/usr/bin/env bash
# Frames per second of the Python package (a loop, threads, 1, 2 and 4 Dask
# worker processes) against cali-center --jobs N on the same frames, and the
# binding's cost per call (bench/python_bench.py says how each is timed).
# Not a test. Extra arguments go to the benchmark (--frames N, --jobs 1,2,4).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter cali-center make_frames calicenter_python >/dev/null
# Debian's python3, whose NumPy, cv2 and Dask the package is built for.
PYTHONPATH="$PWD/build/python" /usr/bin/python3 bench/python_bench.py --bin build/bin "$@"
