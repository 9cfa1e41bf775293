"""refine_circle and find_circles give what cali-center --refine and --find
report for the same frames: the same doubles, the same reasons."""

import os
import pathlib
import pickle
import subprocess

import cv2
import numpy as np
import pytest

import calicenter
from conftest import CALI_CENTER, circle_text, cli, frame_file, lens_file, scene

DTYPES = [np.uint8, np.uint16, np.float32]
CHANNELS = [1, 3, 4]


@pytest.mark.parametrize("channels", CHANNELS)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("ring", [False, True], ids=["disk", "ring"])
def test_refine_equals_cli(out_dir, dtype, channels, ring):
    centre = (161.25, 118.5)
    path = frame_file(out_dir, "frame", scene(dtype, channels, centre=centre, ring=ring))
    mark = (163.0, 117.0, 57.5)  # floats hold it exactly, as the module's record does
    report, _, _ = cli("--image", path, "--circle", circle_text(mark), "--refine", check_status=0)

    m = calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), calicenter.Mark(*mark))

    assert m.to_dict() == report["refined"]
    assert (m.x, m.y, m.radius) == (report["refined"]["x"], report["refined"]["y"], report["refined"]["radius"])
    # The scene's own truth, for a result that the command line would share.
    assert abs(m.x - centre[0]) < 0.05 and abs(m.y - centre[1]) < 0.05
    assert ("inner" in m) == ring


@pytest.mark.parametrize("mark", [(163.1, 116.7, 57.3), (163.0, 117.0, -57.5), (158.25, 121.5, 70.0)],
                         ids=["not a float's", "negative radius", "wide"])
def test_the_mark_is_taken_as_cali_center_takes_it(out_dir, mark):
    # Into the region record's floats, the radius's magnitude: the same doubles.
    path = frame_file(out_dir, "frame", scene(np.uint8, 3, centre=(161.25, 118.5)))
    report, _, _ = cli("--image", path, "--circle=" + circle_text(mark), "--refine", check_status=0)
    m = calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), mark)
    assert m.to_dict() == report["refined"]


@pytest.mark.parametrize("mark", [(float("nan"), 1.0, 2.0), (1.0, 2.0, 1e40)], ids=["nan", "beyond float"])
def test_a_mark_cali_center_refuses_is_refused(mark):
    with pytest.raises(ValueError, match="circle: "):
        calicenter.refine_circle(scene(), mark)


@pytest.mark.parametrize("mark", [(40.0, 40.0, 10.0), (160.0, 120.0, 1.0e6), (160.0, 120.0, 0.0)],
                         ids=["off the circle", "huge radius", "no radius"])
def test_refine_failure_raises_the_cli_reason(out_dir, mark):
    path = frame_file(out_dir, "frame", scene())
    report, status, stderr = cli("--image", path, "--circle", circle_text(mark), "--refine")
    assert status == 4 and report["refined"] is None

    with pytest.raises(calicenter.MeasureError) as raised:
        calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), mark)

    assert str(raised.value) == report["refineError"]
    assert str(raised.value) in stderr


def test_refine_through_a_lens_equals_cli(out_dir):
    path = frame_file(out_dir, "frame", scene(np.uint8, 3, centre=(100.5, 80.25), radius=40))
    lens = lens_file(out_dir)
    mark = (101.0, 80.0, 41.0)
    report, _, _ = cli("--image", path, "--circle", circle_text(mark), "--refine", "--lens", lens, check_status=0)

    m = calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), mark, lens=pathlib.Path(lens))

    assert m.to_dict() == report["refined"]
    assert m.ideal.to_dict() == report["refined"]["ideal"]
    assert m.to_dict() != calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), mark).to_dict()


@pytest.mark.parametrize("size, distortion, says", [
    ("image_width: 640\nimage_height: 480\n", "-0.03, 0., 0., 0., 0.", "640 x 480"),
    ("", "-5., 0., 0., 0., 0.", "folds the image over"),
], ids=["another frame size", "folding"])
def test_a_lens_cali_center_refuses_is_refused_with_its_words(out_dir, size, distortion, says):
    path = frame_file(out_dir, "frame", scene())
    lens = lens_file(out_dir, size=size, distortion=distortion)
    _, status, stderr = cli("--image", path, "--circle", "160,120,58", "--refine", "--lens", lens)
    assert status == 2 and says in stderr

    with pytest.raises(ValueError) as raised:
        calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), (160, 120, 58), lens=lens)
    assert str(raised.value).startswith("lens " + lens + ": ")
    assert str(raised.value)[len("lens"):] in stderr


def test_a_lens_file_that_is_missing_is_refused(out_dir):
    with pytest.raises(ValueError, match="no such file"):
        calicenter.refine_circle(scene(), (160, 120, 58), lens=os.path.join(out_dir, "absent.yml"))


@pytest.mark.parametrize("frame", [
    scene(),
    scene(np.uint16, 3, size=(400, 300), centre=(250.5, 140.25), radius=45),
    # findCircles' edge threshold is in 8-bit grey levels: a float frame in 0..1 yields no proposal.
    scene(np.float32, 3, centre=(150.5, 110.75), radius=50, seed=3) * 255,
], ids=["grey", "colour 16-bit", "float colour"])
def test_find_equals_cli(out_dir, frame):
    path = frame_file(out_dir, "frame", frame)
    report, _, _ = cli("--image", path, "--find", check_status=0)

    found = calicenter.find_circles(cv2.imread(path, cv2.IMREAD_UNCHANGED))

    assert [p.to_dict() for p in found] == report["found"]
    assert found and isinstance(found[0].refined, calicenter.Measurement)
    assert found[0].refined.to_dict() == report["refined"]


def test_find_on_a_blank_frame_is_empty(out_dir):
    path = frame_file(out_dir, "blank", np.full((120, 160), 90, np.uint8))
    _, status, _ = cli("--image", path, "--find")
    assert status == 4
    assert calicenter.find_circles(cv2.imread(path, cv2.IMREAD_UNCHANGED)) == []


def test_measurement_reads_as_its_json():
    m = calicenter.refine_circle(scene(), (160, 120, 58))
    d = m.to_dict()
    assert m.sigma.x == d["sigma"]["x"] and m.polarity == d["polarity"] and m.largestGap == d["largestGap"]
    np.testing.assert_array_equal(m.covariance, [[d["sigma"]["x"] ** 2, d["sigma"]["xy"]],
                                                 [d["sigma"]["xy"], d["sigma"]["y"] ** 2]])
    assert set(dir(m)) >= set(d)
    with pytest.raises(AttributeError):
        m.nothing_of_the_kind
    d["x"] = -1.0
    assert m.to_dict()["x"] != -1.0  # a copy, not the record itself
    assert pickle.loads(pickle.dumps(m)) == m


def test_version_is_the_programs():
    printed = subprocess.run([CALI_CENTER, "--version"], capture_output=True, text=True).stdout
    assert calicenter.__version__ and calicenter.__version__ in printed


@pytest.mark.parametrize("module_name", ["calicenter", "calicenter.batch"])
def test_the_stubs_name_every_public_name(module_name):
    import ast
    import importlib
    import os
    module = importlib.import_module(module_name)
    stub = os.path.splitext(module.__file__)[0] + ".pyi"
    tree = ast.parse(open(stub).read())
    named = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    named |= {t.id for n in tree.body if isinstance(n, (ast.Assign, ast.AnnAssign))
              for t in (n.targets if isinstance(n, ast.Assign) else [n.target]) if isinstance(t, ast.Name)}
    named |= {a.asname or a.name for n in tree.body if isinstance(n, ast.ImportFrom) for a in n.names}
    assert set(module.__all__) <= named
    for name in module.__all__:
        assert getattr(module, name).__doc__ or name == "__version__"


@pytest.mark.parametrize("shape", ["auto", "circle", "ellipse"])
def test_refine_with_a_shape_equals_cli(out_dir, shape):
    # A tilted disk, an ellipse of semi-axes 60 and 57 px, drawn 16 times
    # finer and averaged down (cv2.ellipse's own outline is a polygon): auto
    # and ellipse measure it as one; circle refuses it, elliptic.
    fine = 16
    frame = np.full((240 * fine, 320 * fine), 40, np.uint8)
    centre = (160.5 * fine + (fine - 1) / 2, 118.25 * fine + (fine - 1) / 2)
    cv2.ellipse(frame, (centre, (120 * fine, 114 * fine), 30), 200, -1, cv2.LINE_8)
    frame = cv2.resize(frame.astype(np.float32), (320, 240), interpolation=cv2.INTER_AREA)
    frame = np.clip(cv2.GaussianBlur(frame, (0, 0), 1.0) + 0.5, 0, 255).astype(np.uint8)
    path = frame_file(out_dir, "tilted", frame)
    mark = (162.0, 117.0, 54.0)
    if shape == "circle":
        report, status, _ = cli("--image", path, "--circle", circle_text(mark), "--refine", "--shape", shape)
        assert status == 4
        with pytest.raises(calicenter.MeasureError) as raised:
            calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), mark, shape=shape)
        assert str(raised.value) == report["refineError"]
        return
    report, _, _ = cli("--image", path, "--circle", circle_text(mark), "--refine", "--shape", shape, check_status=0)

    m = calicenter.refine_circle(cv2.imread(path, cv2.IMREAD_UNCHANGED), mark, shape=shape)

    assert m.to_dict() == report["refined"]
    assert m.shape == "ellipse"
    assert abs(m.x - 160.5) < 0.02 and abs(m.y - 118.25) < 0.02


def test_a_shape_cali_center_refuses_is_refused_with_its_words():
    with pytest.raises(ValueError, match='^shape takes auto, circle or ellipse, got "oval"$'):
        calicenter.refine_circle(scene(), (160, 120, 58), shape="oval")
