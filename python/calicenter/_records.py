"""Records read from the JSON that cali-center prints.

Each record keeps the JSON object as the command line's own code made it and
answers its keys as attributes, so a key that cali-center gains reaches Python
with no change here.
"""

import json


def _wrap(value):
    if isinstance(value, dict):
        return Record(value)
    if isinstance(value, list):
        return [_wrap(v) for v in value]
    return value


class Record:
    """A JSON object whose keys are attributes; ``to_dict()`` gives the object."""

    __slots__ = ("_data",)

    def __init__(self, data):
        object.__setattr__(self, "_data", data)

    @classmethod
    def _from_json(cls, text):
        return cls(json.loads(text))

    def __getattr__(self, name):
        try:
            return _wrap(self._data[name])
        except KeyError:
            raise AttributeError(f"{type(self).__name__} has no {name!r}") from None

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} is read-only")

    def __getitem__(self, key):
        return _wrap(self._data[key])

    def __contains__(self, key):
        return key in self._data

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self._data))

    def __eq__(self, other):
        if isinstance(other, Record):
            return type(self) is type(other) and self._data == other._data
        return NotImplemented

    def __hash__(self):
        return hash(json.dumps(self._data, sort_keys=True))

    def __repr__(self):
        return f"{type(self).__name__}({self._data!r})"

    def __getstate__(self):
        return self._data

    def __setstate__(self, state):
        object.__setattr__(self, "_data", state)

    def keys(self):
        return self._data.keys()

    def to_dict(self):
        """The JSON object, as ``json.loads`` reads cali-center's text (a deep copy)."""
        return json.loads(json.dumps(self._data))
