#!/usr/bin/python3
"""Tests of brelo-classify --model: a model refused gets one line per
problem and exit status 1 before any image is read; the stand-in set as an
ONNX model or a blob gives the probabilities built in, bit for bit; a
perturbed set gives the same bits from its ONNX model as from its blob.

usage: test_model_option.py BRELO_CLASSIFY GRAPH_JSON BLOB IMAGE WORK_DIR"""

import os
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, numpy_helper

import crosscheck
import parameter_manifest

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def classify(program, model, image):
    return subprocess.run([program, "--model", model, image], capture_output=True, text=True)


def export(graph, blob, path):
    p = subprocess.run([sys.executable, os.path.join(HERE, "export_onnx.py"), graph, blob, path],
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("FAIL: export_onnx.py: " + p.stderr)
    return onnx.load(path)


def changed(model, change):
    m = onnx.ModelProto()
    m.CopyFrom(model)
    change(m)
    return m


def initializer(m, name):
    return next(t for t in m.graph.initializer if t.name == name)


def mismatches(m):
    g = m.graph
    g.initializer.remove(initializer(m, "W30"))
    initializer(m, "scale5").CopyFrom(numpy_helper.from_array(np.zeros((728, 1), np.float32), "scale5"))
    initializer(m, "bias7").CopyFrom(numpy_helper.from_array(np.zeros(728, np.float64), "bias7"))


def rename_input(m):
    m.graph.input[0].name = "image"
    for n in m.graph.node:
        n.input[:] = ["image" if i == "input_2" else i for i in n.input]


def rename_output(m):
    m.graph.output[0].name = "probabilities"
    m.graph.node[-1].output[0] = "probabilities"


def other_operator(m):
    relu = next(n for n in m.graph.node if n.op_type == "Relu")
    relu.op_type = "Sigmoid"


def external_data(m):
    t = initializer(m, "dense_bias_0")
    t.ClearField("raw_data")
    t.data_location = TensorProto.EXTERNAL
    entry = t.external_data.add()
    entry.key, entry.value = "location", "dense_bias_0.bin"


def short_values(m):
    t = initializer(m, "dense_bias_0")
    t.raw_data = t.raw_data[:8]


def typed_fields(m):
    """The same values in float_data and int64_data instead of raw bytes."""
    for name in ("dense_bias_0", "xception_block14_sepconv2_act_Relu_0_reshape_start"):
        t = initializer(m, name)
        values = numpy_helper.to_array(t)
        t.ClearField("raw_data")
        (t.int64_data if values.dtype == np.int64 else t.float_data).extend(values.flatten().tolist())


def test_refusals(program, model, blob, image, work):
    path = lambda name: os.path.join(work, name)
    open(path("text.onnx"), "w").write("this is not a model\n")
    whole = open(path("model.onnx"), "rb").read()
    open(path("truncated.onnx"), "wb").write(whole[:len(whole) // 2])
    open(path("truncated.bin"), "wb").write(open(blob, "rb").read()[:-64])
    rows = [
        ("mismatches.onnx", mismatches, ["parameter scale5 has shape [728, 1], expected [728].",
                                         "parameter bias7 has element type double, expected float.",
                                         "parameter W30 is missing."]),
        ("input.onnx", rename_input, ["is not this network's: its input is (image) and its output (Softmax), "
                                      "this network's are (input_2) and (Softmax)."]),
        ("output.onnx", rename_output, ["is not this network's: its input is (input_2) and its output "
                                        "(probabilities), this network's are (input_2) and (Softmax)."]),
        ("operator.onnx", other_operator, ["is not this network's: its node 4 is Sigmoid("]),
        ("external.onnx", external_data, ["parameter dense_bias_0 is stored in an external file, which is not read."]),
        ("short.onnx", short_values, ["parameter dense_bias_0 holds 8 bytes, its shape needs 12."]),
        ("text.onnx", None, ["is neither an ONNX model nor a parameter blob (20 bytes, a blob has "]),
        ("truncated.onnx", None, ["is neither an ONNX model nor a parameter blob ("]),
        ("truncated.bin", None, ["is neither an ONNX model nor a parameter blob ("]),
        ("missing.onnx", None, ["cannot open model " + path("missing.onnx") + ": No such file or directory."]),
    ]
    for name, change, expected in rows:
        if change:
            onnx.save(changed(model, change), path(name))
        p = classify(program, path(name), image)
        lines = p.stderr.splitlines()
        check(p.returncode == 1, "%s: exit status %d" % (name, p.returncode))
        check(p.stdout == "", "%s: an image was classified: %r" % (name, p.stdout))
        check(len(lines) == len(expected), "%s: %d lines, expected %d: %r" % (name, len(lines), len(expected), p.stderr))
        for want in expected:
            check(any(line.startswith("Error: ") and path(name) in line and want in line for line in lines),
                  "%s: no line with %r: %r" % (name, want, p.stderr))
        # Each changed model is 80 MB; keep one at a time on disk.
        if os.path.exists(path(name)):
            os.remove(path(name))


def test_same_bits(program, graph, model, blob, image, work):
    built_in = subprocess.run([program, image], capture_output=True, text=True)
    check(built_in.returncode == 0, "brelo-classify: " + built_in.stderr)
    typed = os.path.join(work, "typed.onnx")
    onnx.save(changed(model, typed_fields), typed)
    for path in (os.path.join(work, "model.onnx"), blob, typed):
        p = classify(program, path, image)
        check(p.returncode == 0 and p.stderr == "", "%s: %r" % (path, p.stderr))
        check(p.stdout == built_in.stdout, "%s gives %r, the built-in set %r" % (path, p.stdout, built_in.stdout))
    os.remove(typed)

    params = parameter_manifest.manifest()
    perturbed_blob = os.path.join(work, "perturbed.bin")
    parameter_manifest.write_blob(perturbed_blob, crosscheck.perturbed(parameter_manifest.read_blob(blob, params)),
                                  params)
    perturbed_model = os.path.join(work, "perturbed.onnx")
    export(graph, perturbed_blob, perturbed_model)
    results = [classify(program, m, image) for m in (perturbed_blob, perturbed_model)]
    check(all(r.returncode == 0 for r in results), "perturbed: %r" % [r.stderr for r in results])
    check(results[0].stdout == results[1].stdout, "perturbed: the blob gives %r, the ONNX model %r" %
          (results[0].stdout, results[1].stdout))
    check(results[0].stdout != built_in.stdout, "the perturbed set gives the built-in probabilities")
    # Two images at once: two classifiers on one reading of the model.
    p = subprocess.run([program, "-j", "2", "--model", perturbed_model, image, image], capture_output=True, text=True)
    check(p.returncode == 0 and p.stdout == results[1].stdout * 2, "-j 2: %r %r" % (p.stdout, p.stderr))


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
        return 1
    program, graph, blob, image, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    model = export(graph, blob, os.path.join(work, "model.onnx"))
    test_refusals(program, model, blob, image, work)
    test_same_bits(program, graph, model, blob, image, work)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
