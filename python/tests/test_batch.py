"""calicenter.batch.measure over a LocalCluster of two worker processes gives
the records and summary of a local loop and the very lines cali-center's
batch prints for the same frames."""

import json
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

import calicenter
from calicenter import batch
from conftest import CALI_CENTER, MODULE, circle_text, lens_file, scene

FRAMES = 50
MARK = calicenter.Mark(80.0, 60.0, 30.0)


@pytest.fixture(scope="module")
def frames(tmp_path_factory):
    """50 small frames whose disk wanders, one damaged file, one off the mark."""
    folder = tmp_path_factory.mktemp("frames")
    paths = []
    for i in range(FRAMES):
        path = str(folder / f"f{i}.png")
        if i == 17:
            with open(path, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n not a picture")
        else:
            centre = (80.0 + 0.05 * np.sin(i), 60.0 + 0.05 * np.cos(i)) if i != 31 else (20.0, 20.0)
            radius = 30.0 if i != 31 else 8.0
            assert cv2.imwrite(path, scene(size=(160, 120), centre=centre, radius=radius, seed=i))
        paths.append(path)
    return paths


@pytest.fixture(scope="module")
def client():
    from dask.distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    c = Client(cluster)
    yield c
    c.close()
    cluster.close()


def cli_lines(paths, mark, options=()):
    # The package's batch takes each frame's best proposal, as cali-center does with --no-follow.
    measured = ["--circle", circle_text(mark), "--refine"] if mark is not None else ["--find", "--no-follow"]
    command = [CALI_CENTER, "--quiet", "--jobs", "2"] + (["--module", MODULE] if MODULE else [])
    done = subprocess.run(command + measured + list(options) + list(paths), capture_output=True, text=True,
                          timeout=300)
    assert done.returncode in (0, 1, 4), done.stderr
    return done.stdout.splitlines()


@pytest.mark.parametrize("mark", [MARK, None], ids=["--refine", "--find"])
def test_cluster_equals_local_loop_and_cli(frames, client, mark):
    spread = batch.measure(frames, mark, client=client, module=MODULE)
    here = batch.measure_here(frames, mark, module=MODULE)

    assert spread.records == here.records and spread.summary == here.summary
    assert [r["index"] for r in spread.records] == list(range(FRAMES))
    assert [r["frame"] for r in spread.records] == frames
    assert spread.lines == cli_lines(frames, mark)
    assert "error" in spread.records[17] and spread.summary["unreadable"] == 1
    assert spread.summary["frames"] == FRAMES


def test_records_are_refine_circle_on_each_frame(frames, client):
    spread = batch.measure(frames, MARK, client=client.scheduler.address, module=MODULE)
    for path, record in zip(frames, spread.records):
        image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        if image is None:
            continue
        try:
            assert record["refined"] == calicenter.refine_circle(image, MARK).to_dict()
        except calicenter.MeasureError as e:
            assert record["refined"] is None and record["refineError"] == str(e)
    assert spread.summary["nothingFound"] == 1
    refined_x = [r["refined"]["x"] for r in spread.records if r.get("refined")]
    assert spread.summary["refined"]["x"]["mean"] == pytest.approx(np.mean(refined_x), abs=1e-12)


LENS_OF_THE_FRAMES = "image_width: 160\nimage_height: 120\n"
LENS_OF_ANOTHER_SIZE = "image_width: 320\nimage_height: 240\n"


# The frames' own lens measures through it; a lens of another size leaves
# each frame without a refined circle, its record saying why, as in cali-center.
@pytest.mark.parametrize("shape, lens_size", [("ellipse", LENS_OF_THE_FRAMES), ("circle", LENS_OF_ANOTHER_SIZE),
                                               ("auto", None)])
def test_shape_and_lens_are_taken_as_cali_center_takes_them(frames, client, tmp_path, shape, lens_size):
    lens = None if lens_size is None else lens_file(str(tmp_path), size=lens_size,
                                                    camera="200., 0., 80.5, 0., 200., 59., 0., 0., 1.")
    options = ["--shape", shape] + ([] if lens is None else ["--lens", lens])
    spread = batch.measure(frames, MARK, client=client, module=MODULE, shape=shape, lens=lens)
    here = batch.measure_here(frames, MARK, module=MODULE, shape=shape, lens=lens)

    assert spread.lines == here.lines == cli_lines(frames, MARK, options)
    measured = [r for r in here.records if r.get("refined")]
    if lens_size == LENS_OF_ANOTHER_SIZE:
        assert not measured and "320" in here.records[0]["refineError"]
    else:
        assert len(measured) == FRAMES - 2
        assert all(r["refined"]["shape"] == ("ellipse" if shape == "ellipse" else "circle") for r in measured)


@pytest.mark.parametrize("options, says", [({"shape": "oval"}, '^shape takes auto, circle or ellipse, got "oval"$'),
                                           ({"lens": "absent.yml"}, "^cannot read absent.yml: no such file$")])
def test_a_shape_or_lens_cali_center_refuses_is_refused_before_any_frame_is_sent(frames, options, says):
    # No client is given: a refusal raised after a cluster started would take seconds and leave it behind.
    for call in (lambda: batch.measure(frames, MARK, module=MODULE, **options),
                 lambda: batch.measure_here(frames, MARK, module=MODULE, **options)):
        with pytest.raises(ValueError, match=says):
            call()


def test_a_folder_is_its_image_files_in_natural_order(frames):
    folder = os.path.dirname(frames[0])
    here = batch.measure_here(folder, MARK, module=MODULE)
    assert [r["frame"] for r in here.records] == [os.path.join(folder, f"f{i}.png") for i in range(FRAMES)]
    assert json.loads(here.lines[-1]) == {"summary": here.summary}


def test_the_dask_example_prints_cali_centers_lines(frames):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask", "measure_frames.py")
    few = frames[:6]
    module = ["--module", MODULE] if MODULE else []
    done = subprocess.run([sys.executable, example, "--workers", "2", "--circle", circle_text(MARK)] + module + few,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == cli_lines(few, MARK)
