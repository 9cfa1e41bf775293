"""Centre calibration of a marked circle, from Python.

``refine_circle`` measures a marked circle from the frame's own edges and
``find_circles`` proposes circles without a mark, as ``cali-center --refine``
and ``--find`` do; ``Module`` runs the calibration module through the host
stand-in, as ``cali-center`` does; ``calicenter.batch.measure`` spreads many
frames over a Dask cluster. Frames are NumPy arrays as ``cv2.imread`` returns
them: uint8, uint16 or float32, with 1, 3 or 4 channels; coordinates follow
OpenCV's convention, the centre of pixel (i, j) at (i, j).

Every result holds the JSON object cali-center prints for the same frame,
made by the same C++ code: its keys are the result's attributes and
``to_dict()`` gives it.
"""

import json
import os
from typing import NamedTuple

import numpy as _np

from . import _calicenter
from ._records import Record

__version__ = _calicenter.__version__

__all__ = [
    "Mark",
    "Measurement",
    "Proposal",
    "Result",
    "Module",
    "MeasureError",
    "refine_circle",
    "find_circles",
    "default_module_path",
    "batch",
    "__version__",
]


class MeasureError(RuntimeError):
    """The measurement found no circle; the message says why, as cali-center's ``refineError``."""


class Mark(NamedTuple):
    """A marked circle: centre x, centre y and radius, in pixels."""

    x: float
    y: float
    radius: float


def _mark(mark):
    try:
        x, y, radius = mark
        return float(x), float(y), float(radius)
    except (TypeError, ValueError):
        raise TypeError(f"mark must be (x, y, radius) or a calicenter.Mark, not {mark!r}") from None


class Measurement(Record):
    """A circle measured from the frame's edges: cali-center's ``"refined"`` object.

    Attributes are the JSON keys: ``x``, ``y``, ``radius``, ``sigma`` (with
    ``x``, ``y``, ``radius``, the one-sigma standard errors, and ``xy``, the
    x-y covariance), ``rms``, ``edges``, ``inliers``, ``coverage``,
    ``largestGap`` (degrees), ``polarity``, ``shift``, and for a ring
    ``inner`` and ``outer``.
    """

    __slots__ = ()

    @property
    def covariance(self):
        """The centre's 2 x 2 covariance matrix [[var x, cov xy], [cov xy, var y]], px^2."""
        s = self._data["sigma"]
        return _np.array([[s["x"] ** 2, s["xy"]], [s["xy"], s["y"] ** 2]])


class Proposal(Record):
    """A circle proposed without a mark: one entry of cali-center's ``"found"``.

    ``x``, ``y``, ``radius`` (the proposal before refinement), ``score``
    (edge support, 0..1) and ``refined`` (a ``Measurement``).
    """

    __slots__ = ()

    def __getattr__(self, name):
        if name == "refined":
            return Measurement(self._data["refined"])
        return super().__getattr__(name)


def refine_circle(image, mark, *, shape="auto", lens=None):
    """Measures the circle marked on ``image`` from the frame's own edges.

    ``mark`` is ``(x, y, radius)`` or a ``Mark``, taken as ``cali-center
    --circle X,Y,R`` takes it: as the region record's 32-bit floats, the
    radius's magnitude measured. ``shape`` is the outline measured, as
    ``--shape`` takes it: ``"auto"`` (an ellipse where the edges hold one,
    else a circle), ``"circle"`` or ``"ellipse"``. ``lens`` is the path of the lens's
    calibration, as ``--lens FILE`` takes it (OpenCV's ``FileStorage``, YAML
    or XML, with ``camera_matrix`` and ``distortion_coefficients``): the edges
    are undistorted before the fit and ``ideal`` gives the circle in the
    undistorted image. Returns a ``Measurement`` equal to what ``cali-center
    --refine`` reports as ``"refined"`` for the same frame, mark and lens.
    Raises ``MeasureError`` with the reason when no circle is found near the
    mark, ``ValueError`` with cali-center's words for a mark, a shape or a lens it
    refuses (a mark not finite or beyond float's range; a file that is no
    such calibration, a degenerate lens, another frame size), ``TypeError``
    or ``ValueError`` for an array that is not a frame. The GIL is released
    while measuring.
    """
    found, text = _calicenter.refine(image, *_mark(mark), None if lens is None else os.fspath(lens), shape)
    if not found:
        raise MeasureError(text)
    return Measurement._from_json(text)


def find_circles(image):
    """Proposes circles on the whole frame, without a mark, best first.

    Returns a list of ``Proposal``, each with its refined circle, equal to
    what ``cali-center --find`` reports as ``"found"``; ``[]`` when there is
    none. The GIL is released while searching.
    """
    return [Proposal(p) for p in json.loads(_calicenter.find(image))]


def default_module_path():
    """The module ``Module()`` loads: the one installed with this package, else the build's."""
    here = os.path.dirname(os.path.abspath(__file__))
    installed = os.path.normpath(os.path.join(here, _calicenter.INSTALLED_MODULE))
    if os.path.exists(installed):
        return installed
    return _calicenter.BUILD_MODULE


class Result(Record):
    """What one run of the module answered: cali-center's report for the frame.

    ``ok``, ``log`` (a list of ``{"level", "text"}``) and ``to_dict()`` as
    the JSON; ``center`` as the module's 32-bit floats ``(x, y)`` or None;
    ``template`` (the grey square cut around the centre) and ``image`` (the
    overlay, BGR uint8 as cv2 holds colour; also ``overlay``) as NumPy arrays,
    or None where the module published none. In the JSON ``template`` and
    ``image`` are their sizes.
    """

    __slots__ = ("center", "template", "image")

    def __init__(self, data, center=None, template=None, image=None):
        super().__init__(data)
        object.__setattr__(self, "center", center)
        object.__setattr__(self, "template", template)
        object.__setattr__(self, "image", image)

    @property
    def overlay(self):
        """The module's overlay picture (its ``"image"`` output), or None."""
        return self.image

    def __eq__(self, other):
        return self is other

    __hash__ = object.__hash__

    def __getstate__(self):
        return (self._data, self.center, self.template, self.image)

    def __setstate__(self, state):
        data, center, template, image = state
        self.__init__(data, center, template, image)


class Module:
    """The calibration module, loaded through the host stand-in as cali-center loads it.

    ``path`` is the module's file; None loads the one installed with this
    package (``default_module_path()``). One ``Module`` may be used from
    several threads at once: each call runs on an algorithm object of its own.
    """

    def __init__(self, path=None):
        self._core = _calicenter.Module(os.fspath(path) if path is not None else default_module_path())

    @property
    def path(self):
        """The module's file."""
        return self._core.path

    def run(self, frame, circle):
        """Runs the module once on ``frame`` with ``circle`` = ``(x, y, radius)`` marked.

        Returns a ``Result`` equal to what ``cali-center --image FILE --circle
        X,Y,R`` reports for the same frame. The circle reaches the module as
        32-bit floats, refused with ``ValueError`` as cali-center refuses it
        (not finite, beyond float's range). Raises ``RuntimeError`` when the
        module lets an exception through. The GIL is released during the run.
        """
        text, center, template, image = self._core.run(frame, *_mark(circle))
        return Result(json.loads(text), center, template, image)

    def __repr__(self):
        return f"calicenter.Module({self.path!r})"


# Last: it uses what is defined above. Dask itself is imported only when a
# batch runs.
from . import batch  # noqa: E402
