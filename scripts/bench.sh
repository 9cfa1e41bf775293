#!/usr/bin/env bash
# Builds and runs the per-frame benchmark twice: with glibc's allocator
# defaults, and with the two settings that keep freed frame buffers in the
# heap instead of returning them to the system (read at process start).
# Extra arguments go to Google Benchmark, e.g. --benchmark_filter=frame/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_bench
echo "== $(nproc) cores; glibc allocator defaults"
build/bin/calicenter_bench "$@"
echo "== MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=1073741824"
MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=1073741824 \
    build/bin/calicenter_bench "$@"
