#!/usr/bin/python3
"""Tests of export_onnx.py and import_onnx.py: the exported model has the
network's interface and nodes, importing it gives back the blob byte for
byte, and a model with missing or mismatched parameters is refused with one
line per problem and no blob.

usage: test_onnx_tools.py GRAPH_JSON BLOB WORK_DIR"""

import json
import os
import struct
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, numpy_helper

import parameter_manifest

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def tool(script, *args):
    return subprocess.run([sys.executable, os.path.join(HERE, script)] + list(args), capture_output=True, text=True)


def test_export_then_import(graph_path, blob, work):
    model_path = os.path.join(work, "model.onnx")
    p = tool("export_onnx.py", graph_path, blob, model_path)
    check(p.returncode == 0, "export failed: " + p.stderr)
    model = onnx.load(model_path)
    check([(o.domain, o.version) for o in model.opset_import] == [("", 11)], "opset is not 11")
    g = model.graph
    dims = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
    check([(i.name, dims(i)) for i in g.input] == [("input_2", [1, 256, 256, 3])], "input is not input_2 1x256x256x3")
    check([(o.name, dims(o)) for o in g.output] == [("Softmax", [1, 3])], "output is not Softmax 1x3")
    graph = json.load(open(graph_path))
    check([(n.name, n.op_type, list(n.input)) for n in g.node] ==
          [(n["name"], n["op"], n["inputs"]) for n in graph["nodes"]], "nodes differ from the graph")
    check(len(g.node) == 172, "%d nodes" % len(g.node))
    check([t.name for t in g.initializer] == [p.name for p in parameter_manifest.manifest()],
          "initializers differ from the parameter table")
    epsilons = {struct.pack("<f", a.f) for n in g.node for a in n.attribute if a.name == "epsilon"}
    check(epsilons == {bytes.fromhex("bd378635")}, "epsilon is not the float nearest to 1e-6")

    imported = os.path.join(work, "imported.bin")
    p = tool("import_onnx.py", model_path, imported)
    check(p.returncode == 0 and p.stderr == "", "import failed: " + p.stderr)
    check(os.path.exists(imported) and open(imported, "rb").read() == open(blob, "rb").read(),
          "importing the exported model does not give back the blob")
    return model


def test_import_refuses_mismatches(model, work):
    g = model.graph
    by_name = {t.name: t for t in g.initializer}
    g.initializer.remove(by_name["W30"])
    by_name["scale5"].CopyFrom(numpy_helper.from_array(np.zeros((728, 1), np.float32), "scale5"))
    by_name["bias7"].CopyFrom(numpy_helper.from_array(np.zeros(728, np.float64), "bias7"))
    bad = os.path.join(work, "bad.onnx")
    onnx.save(model, bad)
    out = os.path.join(work, "refused.bin")
    p = tool("import_onnx.py", bad, out)
    expected = ["Error: parameter scale5 has shape [728, 1], expected [728].",
                "Error: parameter bias7 has element type double, expected float.",
                "Error: parameter W30 is missing."]
    check(p.returncode == 1, "import of a bad model exits with %d" % p.returncode)
    check(sorted(p.stderr.splitlines()) == sorted(expected), "import errors: %r" % p.stderr)
    check(not os.path.exists(out), "a refused import wrote a blob")

    not_a_model = os.path.join(work, "text.onnx")
    open(not_a_model, "w").write("this is not a model\n")
    p = tool("import_onnx.py", not_a_model, out)
    check(p.returncode == 1 and len(p.stderr.splitlines()) == 1 and p.stderr.startswith("Error: "),
          "import of a text file: %r" % p.stderr)
    check(not os.path.exists(out), "a refused import wrote a blob")


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
        return 1
    graph_path, blob, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    model = test_export_then_import(graph_path, blob, work)
    test_import_refuses_mismatches(model, work)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
