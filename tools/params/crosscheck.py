#!/usr/bin/python3
"""Cross-check of brelo against ONNX Runtime, and of the parameter path
from an ONNX file to a built executable.

1. Exports the built-in network with the built-in parameter blob, runs it
   with ONNX Runtime (CPU) and brelo on the sample input and on two other
   inputs, and compares the probabilities (within 1e-5 absolute). brelo must
   print exactly its two progress lines and nothing on standard error.
2. Perturbs the blob, exports that model, imports it again (the blob must
   come back byte for byte), builds brelo from it with -DBRELO_PARAMS in a
   sub-build, and compares that executable with ONNX Runtime on the
   perturbed model.

usage: crosscheck.py BRELO GRAPH_JSON BLOB SAMPLE SOURCE_DIR WORK_DIR ORT_MODULE"""

import json
import os
import shutil
import subprocess
import sys

import numpy as np

import parameter_manifest

HERE = os.path.dirname(os.path.abspath(__file__))
TOLERANCE = 1e-5


def write_input(path, values):
    """Six decimals per value, the way the sample is written."""
    micro = np.rint(np.asarray(values, dtype=np.float64) * 1e6).astype(np.int64).reshape(256 * 256, 3)
    with open(path, "w") as f:
        for row in micro:
            f.write(" ".join("%s%d.%06d" % ("-" if v < 0 else "", abs(v) // 1000000, abs(v) % 1000000) for v in row))
            f.write("\n")


def other_inputs(work):
    rng = np.random.RandomState(7)
    noise = os.path.join(work, "noise.txt")
    write_input(noise, rng.randint(-1000000, 1000001, size=256 * 256 * 3) / 1e6)
    y, x = np.mgrid[0:256, 0:256]
    stripes = np.stack([np.sin(x / 9.0), np.cos(y / 23.0), np.sin((x + y) / 41.0) * 0.5], axis=-1)
    pattern = os.path.join(work, "stripes.txt")
    write_input(pattern, stripes)
    return [noise, pattern]


def run_brelo(brelo, data, work):
    cwd = os.path.join(work, "run")
    shutil.rmtree(cwd, ignore_errors=True)
    os.makedirs(cwd)
    p = subprocess.run([brelo, data], cwd=cwd, capture_output=True, text=True)
    expected = "reading file %s.\nwriting file dense.out.\n" % data
    problems = []
    if p.returncode != 0:
        problems.append("exit status %d" % p.returncode)
    if p.stdout != expected:
        problems.append("standard output %r, expected %r" % (p.stdout, expected))
    if p.stderr:
        problems.append("standard error %r" % p.stderr)
    if problems:
        raise SystemExit("FAIL: %s on %s: %s" % (brelo, data, "; ".join(problems)))
    return [float(v) for v in open(os.path.join(cwd, "dense.out")).read().split()]


def run_ort(model, inputs, ort_module):
    env = dict(os.environ, BRELO_ORT_MODULE=ort_module)
    p = subprocess.run([os.environ.get("BRELO_NODE", "node"), os.path.join(HERE, "run_ort.js"), model] + inputs, capture_output=True, text=True,
                       env=env)
    if p.returncode != 0:
        raise SystemExit("FAIL: ONNX Runtime: " + p.stderr.strip())
    return json.loads(p.stdout)


def tool(script, *args):
    p = subprocess.run([sys.executable, os.path.join(HERE, script)] + list(args), capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("FAIL: %s: %s" % (script, p.stderr.strip()))


def compare(label, ours, theirs):
    worst = 0.0
    for name, a, b in zip(label, ours, theirs):
        diff = max(abs(x - y) for x, y in zip(a, b))
        worst = max(worst, diff)
        print("%-12s brelo %s  onnxruntime %s  largest difference %.3g" %
              (name, " ".join("%.6g" % v for v in a), " ".join("%.6g" % v for v in b), diff))
    if worst > TOLERANCE:
        raise SystemExit("FAIL: largest difference %.3g exceeds %g" % (worst, TOLERANCE))
    return worst


def perturbed(arrays):
    """Other values of the same kind: every kernel, scale and bias moved by up
    to 20 per cent, mean, var and the reshape shape kept."""
    rng = np.random.RandomState(11)
    out = {}
    for name, a in arrays.items():
        keep = a.dtype != np.float32 or name.startswith("mean") or name.startswith("var")
        out[name] = a if keep else (a * rng.uniform(0.8, 1.2, size=a.shape)).astype(np.float32)
    return out


def main(argv):
    if len(argv) != 11:
        sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
        return 1
    brelo, graph, blob, sample, source, work, ort_module, prep, classify, image = [os.path.abspath(a) for a in argv[1:]]
    os.makedirs(work, exist_ok=True)

    # 1. The built-in model on three inputs.
    model = os.path.join(work, "brelo.onnx")
    tool("export_onnx.py", graph, blob, model)
    inputs = [sample] + other_inputs(work)
    ours = [run_brelo(brelo, i, work) for i in inputs]
    worst = compare(["sample", "noise", "stripes"], ours, run_ort(model, inputs, ort_module))

    # 2. A perturbed parameter set through export, import and a sub-build.
    params = parameter_manifest.manifest()
    changed = perturbed(parameter_manifest.read_blob(blob, params))
    changed_blob = os.path.join(work, "perturbed.bin")
    parameter_manifest.write_blob(changed_blob, changed, params)
    changed_model = os.path.join(work, "perturbed.onnx")
    tool("export_onnx.py", graph, changed_blob, changed_model)
    imported = os.path.join(work, "imported.bin")
    tool("import_onnx.py", changed_model, imported)
    if open(imported, "rb").read() != open(changed_blob, "rb").read():
        raise SystemExit("FAIL: importing the exported model does not give back its blob")

    sub = os.path.join(work, "sub-build")
    for cmd in (["cmake", "-S", source, "-B", sub, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                 "-DBRELO_PARAMS=" + imported],
                ["cmake", "--build", sub, "--target", "brelo", "-j%d" % max(2, os.cpu_count() or 2)]):
        p = subprocess.run(cmd, capture_output=True, text=True)
        if p.returncode != 0:
            raise SystemExit("FAIL: %s\n%s%s" % (" ".join(cmd), p.stdout[-3000:], p.stderr[-3000:]))
    sub_brelo = os.path.join(sub, "model", "brelo")
    result = run_brelo(sub_brelo, sample, work)
    if max(abs(a - b) for a, b in zip(result, ours[0])) < 1e-3:
        raise SystemExit("FAIL: the brelo built from the imported blob answers like the stand-in one")
    worst = max(worst, compare(["perturbed"], [result], run_ort(changed_model, [sample], ort_module)))

    # 3. The model given at run time: the sub-build's bits.
    picture = os.path.join(work, "picture.txt")
    p = subprocess.run([prep, image, picture], capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("FAIL: brelo-prep: " + p.stderr.strip())
    built = run_brelo(sub_brelo, picture, work)
    expected = "%s: %s\n" % (image, open(os.path.join(work, "run", "dense.out")).read())
    for model_file in (changed_model, imported):
        p = subprocess.run([classify, "--model", model_file, image], capture_output=True, text=True)
        if p.returncode != 0 or p.stdout != expected:
            raise SystemExit("FAIL: brelo-classify --model %s printed %r (%s), the brelo built from it %r" %
                             (model_file, p.stdout, p.stderr.strip(), expected))
    worst = max(worst, compare(["picture"], [built], run_ort(changed_model, [picture], ort_module)))
    print("largest difference from ONNX Runtime: %.3g" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
