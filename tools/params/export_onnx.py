#!/usr/bin/python3
"""Writes the built-in network with a parameter blob as an ONNX model
(opset 11): the node list of dump_graph, the parameters as initializers
under their own names, input "input_2" of shape 1 x 256 x 256 x 3, output
"Softmax" of shape 1 x 3.

usage: export_onnx.py GRAPH_JSON BLOB OUTPUT_ONNX"""

import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import parameter_manifest

ATTRIBUTE_VALUE = {
    "int": int,
    "ints": lambda v: [int(x) for x in v],
    "string": str,
    "float": lambda v: float(np.float32(v)),
}


def build_model(graph, arrays, params):
    initializers = [numpy_helper.from_array(arrays[p.name], p.name) for p in params]
    nodes = []
    for n in graph["nodes"]:
        attributes = {a["name"]: ATTRIBUTE_VALUE[a["type"]](a["value"]) for a in n["attributes"]}
        nodes.append(helper.make_node(n["op"], n["inputs"], [n["name"]], name=n["name"], **attributes))
    inputs = [helper.make_tensor_value_info(graph["input"], TensorProto.FLOAT, [1, 256, 256, 3])]
    outputs = [helper.make_tensor_value_info(graph["output"], TensorProto.FLOAT, [1, 3])]
    g = helper.make_graph(nodes, "brelo", inputs, outputs, initializer=initializers)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)], producer_name="brelo")
    model.ir_version = 6  # the IR of opset 11, so that older runtimes load it too
    onnx.checker.check_model(model)
    return model


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
        return 1
    graph = json.load(open(argv[1]))
    params = parameter_manifest.manifest()
    arrays = parameter_manifest.read_blob(argv[2], params)
    model = build_model(graph, arrays, params)
    onnx.save(model, argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
