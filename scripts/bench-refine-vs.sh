#!/usr/bin/env bash
# The refinement's time per circle against an older build, on the accuracy
# lab's frames: this tree's measuring library and BASE's (a commit), each
# timed by bench/refine_vs/refine_timing.cpp built against it, the two run
# in turn ROUNDS times pinned to one core, medians per condition. Also
# counts the images whose answers differ from BASE's in any digit.
#
#   scripts/bench-refine-vs.sh BASE [ROUNDS [IMAGES_PER_CONDITION [CORE]]]
set -euo pipefail
cd "$(dirname "$0")/.."
base="$(git rev-parse --short "${1:?usage: $0 BASE [ROUNDS [IMAGES [CORE]]]}")"
rounds="${2:-5}"
images="${3:-30}"
core="${4:-$(($(nproc) - 1))}"
out=build/refine-vs
mkdir -p "$out"
basetree="$out/tree-$base"

cmake --preset default >/dev/null
cmake --build --preset default --target calicenter_measure calicenter_write_lab_frames
# BASE's sources as files, not a worktree: nothing is added to the
# repository's list of worktrees.
if [ ! -d "$basetree" ]; then
    mkdir -p "$basetree.partial"
    git archive "$base" | tar -x -C "$basetree.partial"
    mv "$basetree.partial" "$basetree"
fi
(cd "$basetree" && cmake --preset default -DCALICENTER_BUILD_TESTS=OFF >/dev/null &&
    cmake --build build --target calicenter_measure -j "${JOBS:-4}")

# Both drivers built the same way, each against its own tree's headers.
driver() {  # TREE OUTPUT
    g++ -std=c++17 -O2 -g -DNDEBUG -I"$1/src" $(pkg-config --cflags opencv4) bench/refine_vs/refine_timing.cpp \
        "$1/build/src/libcalicenter_measure.a" -lopencv_calib3d -lopencv_imgproc -lopencv_core -o "$2"
}
driver "$basetree" "$out/timing-base"
driver . "$out/timing-this"

frames="$out/lab-frames-$images"
if [ ! -d "$frames" ]; then
    mkdir -p "$frames.partial"
    build/bin/calicenter_write_lab_frames "$frames.partial" "$images"
    mv "$frames.partial" "$frames"
fi

for r in $(seq 1 "$rounds"); do
    taskset -c "$core" "$out/timing-base" 3 "$frames"/*.frames > "$out/base.$r"
    taskset -c "$core" "$out/timing-this" 3 "$frames"/*.frames > "$out/this.$r"
done

python3 - "$out" "$rounds" "$base" <<'PY'
import statistics, sys
out, rounds, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def load(kind):
    times, answers, order = {}, {}, []
    for r in range(1, rounds + 1):
        for line in open(f"{out}/{kind}.{r}"):
            condition, index, ms, *answer = line.split()
            key = (condition, int(index))
            if key not in times:
                order.append(key)
            times.setdefault(key, []).append(float(ms))
            answers[key] = answer
    return {k: statistics.median(v) for k, v in times.items()}, answers, order
old, old_answers, order = load("base")
new, new_answers, _ = load("this")
conditions = list(dict.fromkeys(c for c, _ in order))
print(f"\nms per circle, median over images of the median over {rounds} rounds x 3 repeats, one core")
print(f"| condition | images | {base} ms | this ms | this / {base} | answers differing |")
print("|---|---:|---:|---:|---:|---:|")
def row(name, keys):
    o = statistics.median(old[k] for k in keys)
    n = statistics.median(new[k] for k in keys)
    differ = sum(old_answers[k] != new_answers[k] for k in keys)
    print(f"| {name} | {len(keys)} | {o:.3f} | {n:.3f} | {n / o:.2f} | {differ} |")
for c in conditions:
    row(c, [k for k in order if k[0] == c])
row("**all**", order)
PY
