"""Module.run reports what cali-center reports for the same frame and
circle: the JSON, the centre as the module's floats, the template and the
overlay pixel for pixel."""

import os

import cv2
import numpy as np
import pytest

import calicenter
from conftest import MODULE, circle_text, cli, frame_file, scene

FRAMES = [
    ("grey", lambda: scene(), (160.5, 120.25, 58.0)),
    ("colour", lambda: scene(np.uint8, 3), (159.75, 121.0, 60.5)),
    ("colour with alpha", lambda: scene(np.uint8, 4), (347.6, 120.0, 20.0)),
    ("16-bit", lambda: scene(np.uint16, 1), (160.0, 120.0, 58.0)),
    ("square leaving the frame", lambda: scene(), (10.3, 5.7, 30.0)),
    ("negative radius", lambda: scene(np.uint8, 3), (160.0, 120.0, -40.1)),
]


@pytest.fixture(scope="module")
def module():
    return calicenter.Module(MODULE)


@pytest.mark.parametrize("name,make,circle", FRAMES, ids=[f[0] for f in FRAMES])
def test_run_equals_cli(out_dir, module, name, make, circle):
    frame = make()
    path = frame_file(out_dir, "frame", frame)
    overlay = os.path.join(out_dir, "overlay.png")
    template = os.path.join(out_dir, "template.png")
    report, status, _ = cli("--image", path, "--circle", circle_text(circle), "--overlay", overlay,
                            "--template", template)

    result = module.run(cv2.imread(path, cv2.IMREAD_UNCHANGED), circle)

    assert result.to_dict() == report
    assert result.ok == report["ok"]
    # The centre as the module's 32-bit floats, printed as cali-center prints them.
    assert result.center == (np.float32(report["center"]["x"]), np.float32(report["center"]["y"]))
    assert all(isinstance(v, np.float32) for v in result.center)
    assert result.center == (np.float32(circle[0]), np.float32(circle[1]))
    if report["template"] is None:
        assert result.template is None and not os.path.exists(template)
    else:
        assert result.template.shape == (report["template"]["height"], report["template"]["width"])
        np.testing.assert_array_equal(result.template, cv2.imread(template, cv2.IMREAD_UNCHANGED))
    if report["image"] is None:
        assert result.image is None and status == 3
    else:
        assert result.image.shape == (report["image"]["height"], report["image"]["width"], 3)
        np.testing.assert_array_equal(result.overlay, cv2.imread(overlay, cv2.IMREAD_UNCHANGED))
    assert [(line.level, line.text) for line in result.log] == [(e["level"], e["text"]) for e in report["log"]]


@pytest.mark.parametrize("circle", [(float("nan"), 1.0, 2.0), (1.0, float("inf"), 2.0), (1.0, 2.0, 1e40)],
                         ids=["nan", "infinite", "beyond float"])
def test_a_circle_cali_center_refuses_is_refused_alike(out_dir, module, circle):
    path = frame_file(out_dir, "frame", scene())
    _, status, stderr = cli("--image", path, "--circle=" + circle_text(circle))
    assert status == 2
    with pytest.raises(ValueError) as raised:
        module.run(scene(), circle)
    said = stderr.strip().split("--circle: ", 1)[1]
    assert str(raised.value) == "circle: " + said


def test_the_default_module_is_found():
    default = calicenter.Module()
    assert os.path.exists(default.path)
    assert default.run(scene(), (160, 120, 58)).ok


def test_a_missing_module_is_named(out_dir):
    missing = os.path.join(out_dir, "no-such-module.so")
    with pytest.raises(ValueError, match="no-such-module"):
        calicenter.Module(missing)
