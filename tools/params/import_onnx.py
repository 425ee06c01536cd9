#!/usr/bin/python3
"""Reads a trained model's ONNX file, checks that it holds every parameter of
the table with its element type and shape, and writes the parameter blob
that -DBRELO_PARAMS=BLOB builds into brelo. Every problem is reported on a
line of its own; nothing is written then.

usage: import_onnx.py MODEL_ONNX BLOB"""

import sys
import warnings

import numpy as np
import onnx
from onnx import TensorProto, numpy_helper

import parameter_manifest

ELEMENT_OF = {TensorProto.FLOAT: "float", TensorProto.INT64: "int64"}


def stored_tensors(model):
    """Initializers and Constant node values, by name."""
    found = {t.name: t for t in model.graph.initializer}
    for node in model.graph.node:
        if node.op_type == "Constant" and len(node.output) == 1:
            for a in node.attribute:
                if a.name == "value" and a.type == onnx.AttributeProto.TENSOR:
                    found.setdefault(node.output[0], a.t)
    return found


def collect(model, params):
    tensors = stored_tensors(model)
    arrays, errors = {}, []
    for p in params:
        t = tensors.get(p.name)
        if t is None:
            errors.append("parameter %s is missing." % p.name)
            continue
        element = ELEMENT_OF.get(t.data_type, TensorProto.DataType.Name(t.data_type).lower())
        shape = tuple(int(d) for d in t.dims)
        if element != p.element:
            errors.append("parameter %s has element type %s, expected %s." % (p.name, element, p.element))
        elif shape != p.shape:
            errors.append("parameter %s has shape %s, expected %s." % (p.name, list(shape), list(p.shape)))
        else:
            arrays[p.name] = numpy_helper.to_array(t).astype(p.dtype, copy=False).reshape(p.shape)
    return arrays, errors


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
        return 1
    try:
        with warnings.catch_warnings():  # protobuf's own complaint would be a second line
            warnings.simplefilter("ignore")
            model = onnx.load(argv[1])
    except Exception as e:  # a file that is not a model is one clear line too
        sys.stderr.write("Error: cannot read ONNX model %s: %s\n" % (argv[1], e))
        return 1
    params = parameter_manifest.manifest()
    arrays, errors = collect(model, params)
    for e in errors:
        sys.stderr.write("Error: " + e + "\n")
    if errors:
        return 1
    parameter_manifest.write_blob(argv[2], arrays, params)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
