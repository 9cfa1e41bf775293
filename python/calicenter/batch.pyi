import os
from typing import Any, Iterable, Optional, Union

from . import MarkLike

PathLike = Union[str, "os.PathLike[str]"]

class BatchResult:
    lines: list[str]
    records: list[dict[str, Any]]
    summary: dict[str, Any]
    def __len__(self) -> int: ...

def measure(paths: Union[PathLike, Iterable[PathLike]], mark: Optional[MarkLike],
            client: Any = ..., *, module: Optional[PathLike] = ...,
            shape: str = ..., lens: Optional[PathLike] = ...) -> BatchResult: ...
def measure_here(paths: Union[PathLike, Iterable[PathLike]], mark: Optional[MarkLike], *,
                 module: Optional[PathLike] = ..., shape: str = ...,
                 lens: Optional[PathLike] = ...) -> BatchResult: ...
