#!/usr/bin/env bash
# Builds and runs the benchmarks under three allocator settings, each in a
# process of its own (glibc reads them at process start):
#   defaults   glibc's allocator defaults
#   tuned      MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_ keep freed
#              buffers up to 32 MiB in the heap
#   no-mmap    MALLOC_MMAP_MAX_=0 (and the trim threshold) keep every buffer
#              in the heap, also those beyond 32 MiB
# Extra arguments go to Google Benchmark, e.g. --benchmark_filter=frame/.
# CALICENTER_BENCH_MODULE=<path> measures another build of the module.
#
#   scripts/bench.sh --readme
# runs only the per-frame benchmarks, repeated and interleaved, then the
# memory each setting keeps for the module's runs on the largest frame, and
# writes the tables, with the machine, the date and the settings, into the
# README between its bench markers.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=0
if [ "${1:-}" = "--readme" ]; then
    readme=1
    shift
fi
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_bench
bench=build/bin/calicenter_bench

clean=(-u MALLOC_MMAP_THRESHOLD_ -u MALLOC_TRIM_THRESHOLD_ -u MALLOC_MMAP_MAX_)
tuned=(MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=1073741824)
nommap=(MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=1073741824)
run_setting() {
    local name=$1
    shift
    case "$name" in
    defaults) env "${clean[@]}" "$bench" "$@" ;;
    tuned) env "${clean[@]}" "${tuned[@]}" "$bench" "$@" ;;
    no-mmap) env "${clean[@]}" "${nommap[@]}" "$bench" "$@" ;;
    esac
}

if [ "$readme" -eq 0 ]; then
    for setting in defaults tuned no-mmap; do
        echo "== $(nproc) cores; allocator: $setting"
        run_setting "$setting" "$@"
    done
    exit 0
fi

out=build/bench-readme
mkdir -p "$out"
interleaved=(--benchmark_filter='^frame/' --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
             --benchmark_min_time=0.1 "$@")
largest='^frame/run/5472x3648/c3/threads:1/'
for setting in defaults tuned no-mmap; do
    echo "== allocator: $setting"
    run_setting "$setting" "${interleaved[@]}" | tee "$out/$setting.txt"
    run_setting "$setting" --benchmark_filter="$largest" --benchmark_min_time=1 > "$out/$setting-memory.txt"
done

table() { sed -n '/^Allocator:/,/^Peak resident/p' "$out/$1.txt" | sed '/^Peak resident/d'; }
memory() { grep '^Peak resident' "$out/$1-memory.txt"; }
{
    echo "<!-- bench:begin (written by scripts/bench.sh --readme) -->"
    echo "Measured $(date -u +%Y-%m-%d) on $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores, load average"
    echo "$(cut -d' ' -f1-3 /proc/loadavg) when the run began), Debian $(cat /etc/debian_version), glibc"
    echo "$(ldd --version | head -1 | awk '{print $NF}'), OpenCV $(pkg-config --modversion opencv4), Qt $(pkg-config --modversion Qt5Core); 8-bit frames of noise, a circle"
    echo "of a quarter of the height in the middle. Five repetitions of each benchmark, interleaved at random."
    for setting in defaults tuned no-mmap; do
        echo
        case "$setting" in
        defaults) echo "**glibc's defaults**" ;;
        tuned) echo "**Tuned**: \`${tuned[*]}\`" ;;
        no-mmap) echo "**No mapped buffers**: \`${nommap[*]}\`" ;;
        esac
        echo
        table "$setting"
        echo
        echo "The module's runs alone, 5472 × 3648, three channels, one thread: $(memory "$setting" | sed 's/^Peak/peak/')"
    done
    echo "<!-- bench:end -->"
} > "$out/table.md"

awk -v table="$out/table.md" '
    /^<!-- bench:begin/ { while ((getline line < table) > 0) print line; skip = 1; next }
    /^<!-- bench:end/ { skip = 0; next }
    !skip { print }
' README.md > "$out/README.md"
mv "$out/README.md" README.md
echo "== README.md: bench tables written"
