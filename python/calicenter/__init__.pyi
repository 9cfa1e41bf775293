import os
from typing import Any, Literal, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import batch as batch

__version__: str

class MeasureError(RuntimeError): ...

class Mark(NamedTuple):
    x: float
    y: float
    radius: float

MarkLike = Union[Mark, Tuple[float, float, float], Sequence[float]]
Image = npt.NDArray[Union[np.uint8, np.uint16, np.float32]]

class Record:
    def __getattr__(self, name: str) -> Any: ...
    def __getitem__(self, key: str) -> Any: ...
    def __contains__(self, key: object) -> bool: ...
    def keys(self) -> Any: ...
    def to_dict(self) -> dict[str, Any]: ...

class _Sigma(Record):
    x: float
    y: float
    radius: float
    xy: float

class Measurement(Record):
    x: float
    y: float
    radius: float
    sigma: _Sigma
    rms: float
    edges: int
    inliers: int
    coverage: float
    largestGap: float
    polarity: str
    shift: float
    inner: float
    outer: float
    # Through a lens: the fit in the undistorted image ("x", "y", "radius", "sigma").
    ideal: Record
    # A small dot fitted whole: the pixels fitted.
    pixels: int
    warnings: list[str]
    @property
    def covariance(self) -> npt.NDArray[np.float64]: ...

class Proposal(Record):
    x: float
    y: float
    radius: float
    score: float
    refined: Measurement

class _LogLine(Record):
    level: str
    text: str

class Result(Record):
    ok: bool
    center: Optional[Tuple[np.float32, np.float32]]
    template: Optional[npt.NDArray[Any]]
    image: Optional[npt.NDArray[np.uint8]]
    log: list[_LogLine]
    @property
    def overlay(self) -> Optional[npt.NDArray[np.uint8]]: ...

class Module:
    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = ...) -> None: ...
    @property
    def path(self) -> str: ...
    def run(self, frame: Image, circle: MarkLike) -> Result: ...

def refine_circle(
    image: Image,
    mark: MarkLike,
    *,
    shape: Literal["auto", "circle", "ellipse"] = "auto",
    lens: Optional[Union[str, os.PathLike[str]]] = None,
) -> Measurement: ...
def find_circles(image: Image) -> list[Proposal]: ...
def default_module_path() -> str: ...


