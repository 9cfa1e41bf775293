#!/usr/bin/env python3
"""Measures many frames on a Dask cluster and prints what cali-center's batch
prints: one JSON line a frame in frame order, then the summary line.

    python3 measure_frames.py --circle 320,240,50 frames/            # a LocalCluster here
    python3 measure_frames.py --workers 4 --circle 320,240,50 a.png b.png
    python3 measure_frames.py --scheduler tcp://10.0.0.5:8786 --find /shared/frames/

With --scheduler the frames are read by the cluster's workers: give paths
that every worker reads (a shared folder), with calicenter installed on each.
"""

import argparse
import sys

from dask.distributed import Client, LocalCluster

import calicenter
from calicenter import batch


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("frames", nargs="+", help="image files and folders of them")
    mark = parser.add_mutually_exclusive_group(required=True)
    mark.add_argument("--circle", help="X,Y,R: the mark on every frame, refined in each")
    mark.add_argument("--find", action="store_true", help="propose a circle in each frame")
    parser.add_argument("--scheduler", help="a running scheduler's address; without it a LocalCluster")
    parser.add_argument("--workers", type=int, help="worker processes of the LocalCluster (default: one a core)")
    parser.add_argument("--module", help="the module's file on the workers (default: the installed one)")
    args = parser.parse_args()

    circle = None if args.find else calicenter.Mark(*(float(v) for v in args.circle.split(",")))
    cluster = None
    if not args.scheduler:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(args.scheduler or cluster)
    try:
        result = batch.measure(args.frames, circle, client=client, module=args.module)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for line in result.lines:
        print(line)
    # The exit status says whether every frame gave a circle.
    summary = result.summary
    return 0 if summary["runsTrue"] == summary["frames"] and summary.get("nothingFound", 0) == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
