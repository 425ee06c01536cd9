"""The parameter table of model/parameters.def and the blob layout, for the
Python tools: every array in table order, each starting at a multiple of 64
bytes, zero bytes in between, none after the last."""

import os
import re

import numpy as np

DEF_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "model", "parameters.def")
ALIGNMENT = 64
DTYPES = {"float": np.dtype("<f4"), "int64": np.dtype("<i8")}
_LINE = re.compile(r"^PARAM\((\w+),\s*(float|int64),\s*([\d,\s]+)\)\s*$")


class Parameter:
    def __init__(self, name, element, shape):
        self.name = name
        self.element = element  # "float" or "int64"
        self.dtype = DTYPES[element]
        self.shape = shape

    @property
    def count(self):
        return int(np.prod(self.shape))

    @property
    def nbytes(self):
        return self.count * self.dtype.itemsize


def manifest(path=DEF_PATH):
    params = []
    with open(path) as f:
        for line in f:
            m = _LINE.match(line.strip())
            if m:
                shape = tuple(int(d) for d in m.group(3).split(","))
                params.append(Parameter(m.group(1), m.group(2), shape))
    return params


def offsets(params):
    """Start offset of every array, then the blob's size."""
    result, end = [], 0
    for p in params:
        start = (end + ALIGNMENT - 1) // ALIGNMENT * ALIGNMENT
        result.append(start)
        end = start + p.nbytes
    return result + [end]


def read_blob(path, params=None):
    params = params or manifest()
    where = offsets(params)
    data = open(path, "rb").read()
    if len(data) != where[-1]:
        raise ValueError("parameter blob %s has %d bytes, the parameter table needs %d" % (path, len(data), where[-1]))
    arrays = {}
    for p, start in zip(params, where):
        arrays[p.name] = np.frombuffer(data, dtype=p.dtype, count=p.count, offset=start).reshape(p.shape).copy()
    return arrays


def blob_bytes(arrays, params=None):
    params = params or manifest()
    where = offsets(params)
    out = bytearray(where[-1])
    for p, start in zip(params, where):
        a = np.ascontiguousarray(arrays[p.name], dtype=p.dtype)
        out[start:start + p.nbytes] = a.tobytes()
    return bytes(out)


def write_blob(path, arrays, params=None):
    data = blob_bytes(arrays, params)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
