#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS (default 60).
# New inputs go to build-fuzz/corpus/, crashes to build-fuzz/artifacts/;
# the committed seeds in fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh clang-14 libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in algo_fuzz image_ops_fuzz measure_fuzz; do
    mkdir -p "build-fuzz/corpus/$target"
    log="build-fuzz/$target.log"
    echo "== $target, ${seconds}s"
    status=0
    build-fuzz/bin/$target -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/$target-" \
        "build-fuzz/corpus/$target" "fuzz/corpus/$target" > "$log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|INFO: seed corpus)' "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "== $target failed with status $status; the end of its log:"
        tail -n 60 "$log"
        exit "$status"
    fi
done
