#!/usr/bin/env bash
# The workers a video wants: cali-center --refine on 200-frame videos of a
# bright disk that swings (ffmpeg's lavfi draws them), at a few sizes and
# codecs, with --jobs 1, 2, 4, 8, 16 and with the default, which is chosen
# from what the one reader can feed. Prints wall seconds and peak resident
# memory (GNU time) as the README's table. Not a test: the figures depend on
# the machine and its load. Extra arguments go to cali-center.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target cali-center >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=build/bin
frames=200

# make NAME WIDTH HEIGHT CODEC...: a disk of a quarter of the height in radius.
make() {
    local name=$1 w=$2 h=$3
    shift 3
    local r=$((h / 4))
    local inside="lt(hypot(X-$((w / 2))-20*sin(N/8),Y-$((h / 2))),$r)"
    ffmpeg -loglevel error -y -f lavfi \
        -i "color=c=black:s=${w}x${h}:r=25,format=rgb24,geq=r='if($inside,220,40)':g='if($inside,200,40)':b='if($inside,180,40)'" \
        -frames:v "$frames" "$@" "$work/$name"
    echo "$((w / 2)),$((h / 2)),$r"
}

row() {
    local label=$1 video=$2 mark=$3
    shift 3
    local cells="" default=""
    for jobs in default 1 2 4 8 16; do
        local args=()
        [ "$jobs" = default ] || args=(--jobs "$jobs")
        /usr/bin/time -f '%e %M' -o "$work/time" "$bin/cali-center" --quiet --verbose --circle "$mark" --refine \
            --video "$work/$video" "${args[@]}" "$@" 2>"$work/err" >/dev/null || true
        read -r seconds kib <"$work/time"
        if [ "$jobs" = default ]; then
            default=$(grep -o '[0-9]* workers\? for the video' "$work/err" | cut -d' ' -f1)
            cells="$cells | $default: $seconds s, $((kib / 1024)) MB"
        else
            cells="$cells | $seconds s, $((kib / 1024)) MB"
        fi
    done
    echo "| $label$cells |"
}

echo "== $(nproc) cores; $frames frames each, --refine; cali-center $*"
echo "| video | default (workers chosen) | --jobs 1 | 2 | 4 | 8 | 16 |"
echo "|---|---|---|---|---|---|---|"
mark=$(make mjpeg-640.avi 640 480 -c:v mjpeg -q:v 3)
row "640 × 480 MJPEG" mjpeg-640.avi "$mark" "$@"
mark=$(make mjpeg-1411.avi 1411 1411 -c:v mjpeg -q:v 3)
row "1411 × 1411 MJPEG" mjpeg-1411.avi "$mark" "$@"
mark=$(make ffv1-1080.mkv 1920 1080 -c:v ffv1)
row "1920 × 1080 FFV1" ffv1-1080.mkv "$mark" "$@"
mark=$(make h264-1080.mp4 1920 1080 -c:v libx264 -preset veryfast -pix_fmt yuv420p)
row "1920 × 1080 H.264" h264-1080.mp4 "$mark" "$@"
