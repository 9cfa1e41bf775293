#!/usr/bin/env bash
# Frames per second of cali-center on many 1920 x 1080 frames: a batch of PNG
# files and a lossless video, with one job and with every core, beside the
# time one frame takes to decode alone; then the peak resident memory of a
# batch of 10 frames and of 1,000. Frames come from make_frames (a disk on a
# noisy ground); the 1,000 are hard links to 10 distinct files, so the disk
# is not what is measured. Extra arguments go to cali-center (--refine, say).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target cali-center make_frames calicenter_decode_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=build/bin
mark=$("$bin/make_frames" "$work/png" 240 --video "$work/clip.mkv")
"$bin/make_frames" "$work/few" 10 >/dev/null
"$bin/make_frames" "$work/many" 1000 --distinct 10 >/dev/null
cores=$(nproc)

# Wall seconds and peak RSS (KiB) of one cali-center run; its output is dropped.
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin/cali-center" --quiet --circle "$mark" "$@" >/dev/null || true
    cat "$work/time"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== $cores cores, $(uname -m); mark $mark; cali-center $*"
echo "== decoding one frame alone (one thread)"
"$bin/calicenter_decode_bench" --benchmark_filter=decode/ 2>/dev/null | grep decode/
printf '%-26s %6s %8s %10s %10s\n' input jobs frames seconds frames/s
for jobs in 1 "$cores"; do
    read -r seconds _ < <(measure --jobs "$jobs" "$@" "$work/png")
    printf '%-26s %6s %8s %10s %10.1f\n' "240 PNG files" "$jobs" 240 "$seconds" "$(ratio 240 "$seconds")"
    read -r seconds _ < <(measure --jobs "$jobs" "$@" --video "$work/clip.mkv")
    printf '%-26s %6s %8s %10s %10.1f\n' "FFV1 video, 240 frames" "$jobs" 240 "$seconds" "$(ratio 240 "$seconds")"
done
# Memory follows the frames in flight, not their count: 10 frames keep 8 jobs
# as busy as 1,000 do (with every core, 10 frames cannot). glibc's arenas
# reach their steady size within the first few dozen frames, hence 100 too.
jobs=$((cores < 8 ? cores : 8))
"$bin/make_frames" "$work/hundred" 100 --distinct 10 >/dev/null
echo "== peak resident memory, $jobs jobs"
read -r _ ten < <(measure --jobs "$jobs" "$@" "$work/few")
for set in few hundred many; do
    read -r _ kib < <(measure --jobs "$jobs" "$@" "$work/$set")
    printf '%4d frames: %7d KiB, %s of 10 frames\n' "$(ls "$work/$set" | wc -l)" "$kib" "$(ratio "$kib" "$ten")"
done
