"""Many frames over a Dask cluster: ``calicenter.batch.measure``.

Each frame is read, run through the module and measured on a worker by the
same C++ code as a frame of a ``cali-center --refine`` (or ``--find``) batch,
so the records are the JSON lines cali-center prints for those frames and the
summary is its summary line. Workers open the paths themselves: the frames
must be on storage every worker reads, under the same paths, and calicenter
installed on every worker.
"""

import json
import os
import threading

from . import _calicenter, _mark, default_module_path

__all__ = ["measure", "measure_here", "BatchResult"]


class BatchResult:
    """The batch's records in input order and its summary.

    ``records``: one dict a frame, the keys of cali-center's JSON line for it
    (``index``, ``frame``, the run's keys or ``error``, ``refined`` or
    ``refineError``, with ``found`` when proposing). ``summary``: the object
    of cali-center's last line. ``lines``: the JSON lines as cali-center
    prints them, the summary's last.
    """

    def __init__(self, lines, summary_line):
        self.lines = list(lines) + [summary_line]
        self.records = [json.loads(line) for line in lines]
        self.summary = json.loads(summary_line)["summary"]

    def __len__(self):
        return len(self.records)

    def __repr__(self):
        return f"BatchResult({len(self.records)} frames, summary={self.summary!r})"


# One loaded module a worker process, for every task that runs there.
_modules = {}
_modules_lock = threading.Lock()


def _module(path):
    with _modules_lock:
        if path not in _modules:
            _modules[path] = _calicenter.Module(path)
        return _modules[path]


def _frame_record(index, path, mark, module, lens=None, shape="auto"):
    """On a worker: one frame's JSON line and its figures for the summary."""
    return _module(module or default_module_path()).frame_record(index, path, mark, lens, shape)


def _options(lens, shape):
    """The lens's path as workers take it, refused here, before any frame is sent, as cali-center refuses it."""
    lens = None if lens is None else os.fspath(lens)
    _calicenter.check_batch_options(lens, shape)
    return lens


def _frames(paths):
    """The files as given, each folder's image files in natural order, as cali-center lists them."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files = []
    for path in paths:
        path = os.fspath(path)
        if os.path.isdir(path):
            inside = _calicenter.image_files_in(path)
            if not inside:
                raise ValueError(f"the folder {path} holds no image files")
            files.extend(inside)
        else:
            files.append(path)
    return files


def measure(paths, mark, client=None, *, module=None, shape="auto", lens=None):
    """Measures every frame of ``paths`` on a Dask cluster, as ``cali-center --refine`` does.

    ``paths``: image files, and folders whose image files are taken in
    natural order. ``mark``: ``(x, y, radius)`` or a ``calicenter.Mark``
    applied to every frame (``--circle X,Y,R --refine``), or None to propose a
    circle in each frame (``--find``). ``client``: a
    ``dask.distributed.Client``, or a scheduler's address
    (``"tcp://host:8786"``); with None a ``LocalCluster`` is started for the
    call and closed after it. ``module``: the module's file on the workers
    (None: the one installed with calicenter there). ``shape`` and ``lens``
    as ``refine_circle`` takes them (``--shape``, ``--lens``); the lens file,
    like the frames, must be readable under its path on every worker, and a
    frame of another size than it gives has no refined circle, its record
    says why. A shape or lens file cali-center would refuse raises
    ``ValueError`` here, before any frame is sent.

    Returns a ``BatchResult`` whose records come in input order. A frame
    that cannot be read or whose measurement found nothing is a record that
    says so, as in cali-center's batch; it does not stop the others.
    """
    from dask.distributed import Client, LocalCluster

    files = _frames(paths)
    plain_mark = None if mark is None else _mark(mark)
    lens = _options(lens, shape)
    own_cluster = None
    own_client = None
    if client is None:
        own_cluster = LocalCluster()
        own_client = client = Client(own_cluster)
    elif isinstance(client, str):
        own_client = client = Client(client)
    try:
        futures = client.map(_frame_record, range(len(files)), files,
                             mark=plain_mark, module=None if module is None else os.fspath(module),
                             lens=lens, shape=shape, pure=False)
        results = client.gather(futures)
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()
    return _result(results)


def measure_here(paths, mark, *, module=None, shape="auto", lens=None):
    """The same records as ``measure``, frame after frame in this process, without Dask."""
    files = _frames(paths)
    plain_mark = None if mark is None else _mark(mark)
    lens = _options(lens, shape)
    results = [_frame_record(i, f, plain_mark, None if module is None else os.fspath(module), lens, shape)
               for i, f in enumerate(files)]
    return _result(results)


def _result(results):
    """The records and the summary of the frames' (line, figures), in frame order."""
    # Every batch here measures (--refine or --find), so the summary has "refined".
    return BatchResult([line for line, _ in results],
                       _calicenter.summary_line([figures for _, figures in results], True))

