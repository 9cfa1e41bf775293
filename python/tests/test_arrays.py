"""Which arrays are frames: every dtype and channel count cv2.imread gives,
views measured in place where OpenCV can describe them, and anything else
refused with the dtype or shape named."""

import numpy as np
import pytest

import calicenter
from calicenter import _calicenter
from conftest import MODULE, scene

MARK = (160.0, 120.0, 58.0)


def outcome(image, mark=MARK):
    """The measurement's JSON object, or the reason nothing was found."""
    try:
        return calicenter.refine_circle(image, mark).to_dict()
    except calicenter.MeasureError as e:
        return ("MeasureError", str(e))


@pytest.fixture(scope="module")
def module():
    return calicenter.Module(MODULE)


@pytest.mark.parametrize("channels", [1, 3, 4])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32], ids=lambda d: np.dtype(d).name)
def test_every_dtype_and_channel_count(dtype, channels, module):
    frame = scene(dtype, channels, centre=(160.5, 119.75))
    m = calicenter.refine_circle(frame, MARK)
    assert abs(m.x - 160.5) < 0.05 and abs(m.y - 119.75) < 0.05
    # One channel as (h, w) or (h, w, 1): the same frame.
    if channels == 1:
        assert calicenter.refine_circle(frame[:, :, np.newaxis], MARK) == m
    result = module.run(frame, MARK)
    assert result.ok and result.center == (np.float32(160.0), np.float32(120.0))
    assert result.template.dtype == frame.dtype and result.template.shape == (116, 116)
    # The module draws its overlay from 8-bit frames only.
    assert (result.image is not None) == (dtype == np.uint8)


def padded(frame):
    """The frame inside a larger array, as a crop of it."""
    big = np.zeros((frame.shape[0] + 20, frame.shape[1] + 30) + frame.shape[2:], frame.dtype)
    big[7:7 + frame.shape[0], 11:11 + frame.shape[1]] = frame
    return big[7:7 + frame.shape[0], 11:11 + frame.shape[1]]


# (name, view of the frame, measured in place)
VIEWS = [
    ("crop", padded, True),
    ("every other row", lambda f: f[::2], True),
    ("rows upside down", lambda f: f[::-1], False),
    ("columns mirrored", lambda f: f[:, ::-1], False),
    ("every other column", lambda f: f[:, ::2], False),
    ("BGR of BGRA", lambda f: np.dstack([f, f[:, :, :1]])[:, :, :3] if f.ndim == 3 else f.T, False),
    ("Fortran order", np.asfortranarray, None),
    ("read-only", lambda f: np.lib.stride_tricks.as_strided(f, writeable=False), True),
]


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("name,view,in_place", VIEWS, ids=[v[0] for v in VIEWS])
def test_views_measure_as_their_copies(name, view, in_place, channels):
    frame = scene(np.uint16, channels, centre=(160.25, 120.5))
    v = view(frame)
    copy = np.ascontiguousarray(v)
    assert outcome(v) == outcome(copy)
    address, step = _calicenter.frame_header(v)
    if in_place is None:
        in_place = v.flags.c_contiguous
    assert (address == v.__array_interface__["data"][0]) == in_place
    if in_place:
        assert step == v.strides[0]


def test_a_view_is_measured_where_it_points():
    frame = scene(np.uint8, 3, centre=(160.25, 120.5))
    m = calicenter.refine_circle(padded(frame), MARK)
    assert m == calicenter.refine_circle(frame, MARK)


BAD = [
    (np.zeros((20, 20), np.float64), TypeError, "float64"),
    (np.zeros((20, 20), np.int16), TypeError, "int16"),
    (np.zeros((20, 20), np.int32), TypeError, "int32"),
    (np.zeros((20, 20), bool), TypeError, "bool"),
    (np.zeros((20, 20), ">u2"), TypeError, ">u2"),
    (np.zeros((20, 20, 3), np.int8), TypeError, "int8"),
    ([[0, 1], [2, 3]], TypeError, "list"),
    ("frame.png", TypeError, "str"),
    (None, TypeError, "NoneType"),
    (np.zeros(20, np.uint8), ValueError, "(20,)"),
    (np.zeros((2, 20, 20, 3), np.uint8), ValueError, "(2, 20, 20, 3)"),
    (np.zeros((20, 20, 2), np.uint8), ValueError, "(20, 20, 2)"),
    (np.zeros((20, 20, 5), np.float32), ValueError, "(20, 20, 5)"),
    (np.zeros((0, 20), np.uint8), ValueError, "(0, 20)"),
    (np.zeros((20, 0, 3), np.uint16), ValueError, "(20, 0, 3)"),
]


@pytest.mark.parametrize("call", ["refine_circle", "find_circles", "Module.run"])
@pytest.mark.parametrize("image,error,named", BAD, ids=[b[2] for b in BAD])
def test_bad_arrays_are_refused_by_name(call, image, error, named, module):
    with pytest.raises(error) as raised:
        if call == "refine_circle":
            calicenter.refine_circle(image, MARK)
        elif call == "find_circles":
            calicenter.find_circles(image)
        else:
            module.run(image, MARK)
    assert named in str(raised.value)


@pytest.mark.parametrize("mark", [(1.0, 2.0), "1,2,3", 5.0, (1, 2, "x")], ids=repr)
def test_a_mark_that_is_not_three_numbers(mark):
    with pytest.raises(TypeError, match="mark must be"):
        calicenter.refine_circle(scene(), mark)
