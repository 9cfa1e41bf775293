#!/usr/bin/env bash
# Frames per second and latency of cali-center --find on GStreamer's moving
# ball (300 frames), paced at 30 a second by appsink as a camera would be and
# unpaced (appsink sync=false: as fast as videotestsrc draws them), at
# 640 x 480 and 1920 x 1080, with and without --latest; and the peak resident
# memory of the default jobs against --jobs 16. Not a test: the
# figures depend on the machine and its load. Extra arguments go to
# cali-center.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build build -j6 --target cali-center >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=build/bin

pipeline() {
    echo "videotestsrc pattern=ball num-buffers=300 ! video/x-raw,width=$1,height=$2 ! videoconvert ! appsink $3"
}

echo "| size | source | options | frames measured | dropped | seconds | frames/s | latency median / 95 % / max, ms | peak memory |"
echo "|---|---|---|---|---|---|---|---|---|"
for size in ${SIZES:-640x480 1920x1080}; do
  for sync in "" sync=false; do
    for mode in "" --latest "--jobs 16" "--latest --jobs 16"; do
        # shellcheck disable=SC2086
        /usr/bin/time -f '%e %M' -o "$work/time" "$bin/cali-center" --quiet --find $mode "$@" \
            --video "$(pipeline "${size%x*}" "${size#*x}" "$sync")" >"$work/lines" 2>/dev/null || true
        read -r seconds kib < <(tail -n 1 "$work/time")
        python3 - "$work/lines" "$size" "${mode:-default jobs}" "$seconds" "$kib" "${sync:-paced}" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
summary = lines.pop()["summary"]
late = sorted(l["latency"] for l in lines)
pick = lambda q: late[min(len(late) - 1, int(q * len(late)))]
seconds = float(sys.argv[4])
print(f"| {sys.argv[2]} | {sys.argv[6]} | {sys.argv[3]} | {summary['frames']} | {summary['dropped']} | {seconds:.2f} | "
      f"{summary['frames'] / seconds:.1f} | {pick(0.5):.0f} / {pick(0.95):.0f} / {late[-1]:.0f} | "
      f"{int(sys.argv[5]) // 1024} MB |")
PY
    done
  done
done
