"""Frames per second of the Python package against cali-center on the same
frames, and the binding's cost per call (scripts/bench-python.sh runs it).

Frames come from make_frames (1920 x 1080 grey PNG, a disk on a noisy
ground). Each way is timed once over every frame, after one warm-up frame:
  - loop: one thread, cv2.imread then refine_circle;
  - loop, batch record: one thread, the batch's per-frame code (read, run the
    module, refine: what a cali-center --refine frame does);
  - threads: the batch record on a ThreadPoolExecutor of N threads;
  - Dask: calicenter.batch.measure on a LocalCluster of N worker processes of
    one thread each (started before the clock, which starts at the call);
  - cali-center --refine --jobs N, the whole process.
Then the per-call time of refine_circle from Python against the C++ call
alone (refineCircle in a C++ loop) on a small and a large frame.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np

import calicenter
from calicenter import batch


def timed(work, count):
    start = time.perf_counter()
    work()
    seconds = time.perf_counter() - start
    return count / seconds, seconds


def row(what, fps, seconds, frames):
    print(f"| {what} | {fps:.1f} | {1000.0 / fps:.1f} | {seconds:.2f} s for {frames} |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder (make_frames, cali-center)")
    parser.add_argument("--frames", type=int, default=120)
    parser.add_argument("--jobs", default="1,2,4", help="thread, worker and job counts")
    args = parser.parse_args()
    jobs = [int(j) for j in args.jobs.split(",")]
    module = os.path.join(args.bin, "libcalicenter.so")

    work = tempfile.mkdtemp(prefix="calicenter-bench-python-")
    folder = os.path.join(work, "frames")
    mark_text = subprocess.run([os.path.join(args.bin, "make_frames"), folder, str(args.frames)],
                               check=True, capture_output=True, text=True).stdout.strip()
    mark = calicenter.Mark(*(float(v) for v in mark_text.split(",")))
    files = calicenter.batch._frames(folder)
    n = len(files)
    print(f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}; {n} frames 1920 x 1080 grey PNG; mark {mark_text}")
    print()
    print("| way | frames/s | ms a frame | time |")
    print("|---|---|---|---|")

    calicenter.refine_circle(cv2.imread(files[0], cv2.IMREAD_UNCHANGED), mark)
    fps, s = timed(lambda: [calicenter.refine_circle(cv2.imread(f, cv2.IMREAD_UNCHANGED), mark) for f in files], n)
    row("loop: cv2.imread + refine_circle", fps, s, n)
    batch.measure_here(files[:1], mark, module=module)
    fps, s = timed(lambda: batch.measure_here(files, mark, module=module), n)
    row("loop: batch record (read, run, refine)", fps, s, n)

    core = batch._module(module)
    for threads in jobs:
        if threads == 1:
            continue
        with ThreadPoolExecutor(threads) as pool:
            fps, s = timed(lambda: list(pool.map(lambda i: core.frame_record(i, files[i], tuple(mark)), range(n))), n)
        row(f"{threads} threads: batch record", fps, s, n)

    from dask.distributed import Client, LocalCluster
    for workers in jobs:
        started = time.perf_counter()
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
        batch.measure(files[:workers], mark, client=client, module=module)  # every worker has its module
        start_seconds = time.perf_counter() - started
        fps, s = timed(lambda: batch.measure(files, mark, client=client, module=module), n)
        row(f"Dask, {workers} worker processes (cluster start {start_seconds:.1f} s not counted)", fps, s, n)
        client.close()
        cluster.close()

    cli = os.path.join(args.bin, "cali-center")
    for j in jobs:
        command = [cli, "--quiet", "--module", module, "--jobs", str(j), "--circle", mark_text, "--refine", folder]
        fps, s = timed(lambda: subprocess.run(command, stdout=subprocess.DEVNULL, check=False), n)
        row(f"cali-center --refine --jobs {j}", fps, s, n)

    print()
    print("| frame | refine_circle from Python, µs | the C++ call alone, µs | binding's cost per call, µs |")
    print("|---|---|---|---|")
    cases = [(64, 48, 15.0, 1.0), (640, 480, 80.0, 1.0), (640, 480, 80.0, 0.0)]
    for w, h, r, scale in cases:
        frame = np.full((h, w), 40, np.uint8)
        cv2.circle(frame, (w * 8, h * 8), int(r * 16), 200, -1, cv2.LINE_AA, 4)
        # A zero radius is refused before any work: the binding's fixed cost alone.
        m = (w / 2 + 0.7, h / 2 - 0.4, (r + 1) * scale)
        repeats = 2000 if w < 100 or scale == 0 else 200

        def python_call():
            try:
                calicenter.refine_circle(frame, m)
            except calicenter.MeasureError:
                pass

        # Interleaved rounds, so that the machine's other load falls on both alike.
        py, cpp = [], []
        for _ in range(15):
            start = time.perf_counter()
            for _ in range(repeats):
                python_call()
            py.append((time.perf_counter() - start) / repeats)
            cpp.append(calicenter._calicenter.refine_seconds(frame, *m, repeats))
        overhead = float(np.median(np.array(py) - np.array(cpp)))
        what = f"{w} x {h}, radius {r:g}" if scale else f"{w} x {h}, radius 0 (refused at once)"
        print(f"| {what} | {min(py) * 1e6:.1f} | {min(cpp) * 1e6:.1f} | {overhead * 1e6:.1f} (median of 15 rounds) |")
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
