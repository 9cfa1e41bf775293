"""The GIL is released while measuring: another Python thread runs during a
long call, and threads measuring at once get what one thread gets."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np
import pytest

import calicenter
from conftest import MODULE, scene


def textured_frame():
    rng = np.random.default_rng(5)
    return cv2.GaussianBlur(rng.integers(0, 256, (720, 1280), dtype=np.uint8), (0, 0), 1.5)


def large_disk():
    frame = np.full((2048, 2448), 40, np.uint8)
    cv2.circle(frame, (1224 * 16, 1024 * 16), 900 * 16, 200, -1, cv2.LINE_AA, 4)
    return frame




# (name, the call and its arguments, made before the measured window)
LONG_CALLS = [
    ("find_circles on texture", lambda: (calicenter.find_circles, (textured_frame(),))),
    ("refine_circle on a large disk", lambda: (calicenter.refine_circle, (large_disk(), (1220, 1020, 890)))),
    ("Module.run on a large frame", lambda: (calicenter.Module(MODULE).run, (large_disk(), (1224, 1024, 900)))),
]


@pytest.mark.parametrize("name,prepare", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_another_thread_runs_during_a_call(name, prepare):
    function, arguments = prepare()
    ticks = [0]
    stop = threading.Event()

    def ticker():
        # Each tick gives the GIL up while it sleeps, so the measuring thread
        # gets it back at once after its call.
        while not stop.is_set():
            ticks[0] += 1
            stop.wait(0.0005)

    # No forced switch of the GIL within a call: a thread that held it while
    # measuring would keep the ticker out for the whole call.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    thread = threading.Thread(target=ticker)
    try:
        thread.start()
        repeats = 0
        progressed = 0
        while repeats < 3 and progressed < 2:
            before = ticks[0]
            function(*arguments)
            progressed = ticks[0] - before
            repeats += 1
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert progressed >= 2, f"the ticker made {progressed} ticks during {name}"


def test_threads_measure_what_one_thread_measures():
    frames = [scene(np.uint8, 3, centre=(150 + i * 1.3, 110 + i * 0.7), seed=i) for i in range(8)]
    module = calicenter.Module(MODULE)

    def work(frame):
        return (calicenter.refine_circle(frame, (155, 112, 58)).to_dict(),
                module.run(frame, (155, 112, 58)).to_dict(),
                [p.to_dict() for p in calicenter.find_circles(frame)])

    alone = [work(f) for f in frames]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(work, frames))
    assert together == alone
