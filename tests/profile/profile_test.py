#!/usr/bin/python3
"""BRELO_PROFILE: the trace a run writes holds every node of the graph in
order with its operator and output shape, between the input read and the
output write; on several threads a lane per thread with the pieces each ran;
the run's result, output and status stay as without it, and a profile that
cannot be written costs one warning and nothing else.

usage: profile_test.py BRELO GRAPH_JSON SAMPLE SOURCE_DIR WORK_DIR"""

import json
import os
import re
import shutil
import subprocess
import sys

brelo, graph_path, sample, source, work = sys.argv[1:6]
sys.path.insert(0, os.path.join(source, "tools", "params"))
from parameter_manifest import manifest  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(folder, profile=None, data=sample, threads=None):
    """Status, stdout, stderr and dense.out of one run in a fresh folder."""
    path = os.path.join(work, folder)
    os.makedirs(path)
    env = dict(os.environ)
    env.pop("BRELO_PROFILE", None)
    env.pop("BRELO_THREADS", None)
    if profile is not None:
        env["BRELO_PROFILE"] = profile
    if threads is not None:
        env["BRELO_THREADS"] = str(threads)
    child = subprocess.run([brelo, data], cwd=path, env=env, capture_output=True)
    dense = os.path.join(path, "dense.out")
    result = open(dense, "rb").read() if os.path.exists(dense) else None
    return child.returncode, child.stdout, child.stderr, result, path


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
plain = run("plain")[:4]
check(plain[0] == 0 and plain[3], "the plain run failed: %r" % (plain,))

status, out, err, result, folder = run("profiled", "trace.json")
check((status, out, err, result) == plain, "the profiled run differs: %r" % ((status, out, err, result),))
with open(os.path.join(folder, "trace.json")) as f:
    events = json.load(f)["traceEvents"]
check(sorted(os.listdir(folder)) == ["dense.out", "trace.json"], "files: %s" % os.listdir(folder))

nodes = json.load(open(graph_path))["nodes"]
shapes = {p.name: p.shape for p in manifest()}
timed = [e for e in events if e.get("ph") == "X"]
node_events = [e for e in timed if e.get("cat") == "Node"]
check(len(nodes) == 172 and len(node_events) == len(nodes), "%d node events" % len(node_events))
output_shape = {}
previous_end = None
for node, event in zip(nodes, node_events):
    where = "node %s" % node["name"]
    check(event["name"] == node["name"] and event["args"]["op_name"] == node["op"],
          "%s: event %s %s" % (where, event["name"], event["args"]["op_name"]))
    check(event["dur"] >= 0 and (previous_end is None or event["ts"] >= previous_end - 0.001),
          "%s overlaps the node before" % where)
    previous_end = event["ts"] + event["dur"]
    shape = event["args"]["output_shape"]
    output_shape[node["name"]] = shape
    check(all(isinstance(d, int) and d > 0 for d in shape), "%s: shape %s" % (where, shape))
    first = output_shape.get(node["inputs"][0])
    if node["op"] == "Conv":
        check(shape[1] == shapes[node["inputs"][1]][0], "%s: %s channels against its weights" % (where, shape))
    elif node["op"] in ("BatchNormalization", "Relu", "Add"):
        check(shape == first, "%s: shape %s, its input %s" % (where, shape, first))
check(node_events[-1]["args"]["output_shape"] == [1, shapes["dense_bias_0"][0]], "the result is not 1 x classes")

phases = {e["name"]: e for e in timed if e.get("cat") != "Node"}
read, write = phases.get("read input"), phases.get("write output")
check(read is not None and read["args"]["file"] == sample and read["ts"] + read["dur"] <= node_events[0]["ts"] + 0.001,
      "no input read before the first node: %r" % read)
check(write is not None and write["args"]["file"] == "dense.out" and write["ts"] >= previous_end - 0.001,
      "no output write after the last node: %r" % write)

check(not [e for e in timed if e.get("cat") == "Piece"], "pieces on one thread")


def lanes(threads):
    """The node and piece events of a run on threads, which must give the plain run's result."""
    status, out, err, result, folder = run("threads%d" % threads, "trace.json", threads=threads)
    check((status, out, err, result) == plain, "on %d threads the run differs: %r" % (threads, err))
    with open(os.path.join(folder, "trace.json")) as f:
        events = json.load(f)["traceEvents"]
    named = {e["tid"]: e["args"]["name"] for e in events if e.get("name") == "thread_name"}
    check(sorted(named) == list(range(1, threads + 1)) and named[1] == "caller",
          "%d threads: lanes named %r" % (threads, named))
    return ([e for e in events if e.get("cat") == "Node"], [e for e in events if e.get("cat") == "Piece"])


# On several threads a lane per thread holds the pieces it ran: each inside
# its node's time, one at a time in a lane, some on every worker.
for threads in (2, 5):
    nodes_on, pieces = lanes(threads)
    check(len(nodes_on) == 172 and all(e["tid"] == 1 for e in nodes_on), "%d threads: node events" % threads)
    spans = {e["name"]: (e["ts"], e["ts"] + e["dur"]) for e in nodes_on}
    for p in pieces:
        span = spans.get(p["name"])
        check(p["name"] == "between nodes" or
              (span is not None and span[0] - 0.001 <= p["ts"] and p["ts"] + p["dur"] <= span[1] + 0.001),
              "%d threads: piece %r outside its node %r" % (threads, p, span))
        check(0 <= p["args"]["begin"] < p["args"]["end"], "%d threads: piece range %r" % (threads, p["args"]))
    check(sorted(set(p["tid"] for p in pieces)) == list(range(1, threads + 1)),
          "%d threads: pieces on lanes %s" % (threads, sorted(set(p["tid"] for p in pieces))))
    for tid in range(1, threads + 1):
        lane = sorted((p["ts"], p["ts"] + p["dur"]) for p in pieces if p["tid"] == tid)
        overlaps = [(a, b) for a, b in zip(lane, lane[1:]) if b[0] < a[1] - 0.001]
        check(not overlaps, "%d threads: lane %d runs two pieces at once: %r" % (threads, tid, overlaps[:2]))
    # Which node a worker joins depends on when the host lets it run; over the
    # whole run some node must have been shared.
    lanes_of = {}
    for p in pieces:
        if p["name"] != "between nodes":
            lanes_of.setdefault(p["name"], set()).add(p["tid"])
    check(any(len(t) >= 2 for t in lanes_of.values()), "%d threads: every node on one lane" % threads)

# Places a profile cannot be written: a folder, a missing folder, a full device.
for name, profile in [("folder", "."), ("missing", "no/such/folder/trace.json"), ("full", "/dev/full")]:
    status, out, err, result, folder = run("unwritable_" + name, profile)
    check((status, out, result) == plain[:2] + plain[3:], "%s: the run changed: %r" % (name, (status, out, result)))
    check(re.fullmatch(r"Warn: Could not write profile file %s: [^\n]+\.\n" % re.escape(profile), err.decode()),
          "%s: standard error %r" % (name, err))
    check(os.listdir(folder) == ["dense.out"], "%s: files %s" % (name, os.listdir(folder)))

# Data file names that need escaping give JSON all the same: UTF-8 as it is,
# other bytes read as Latin-1.
for tag, name, encoding in [("utf8", b'odd "name"\\ \t\xc3\xa9.txt', "utf-8"),
                            ("latin1", b'odd "name"\\ \t\xc3\xa9\xff.txt', "latin-1")]:
    odd = os.path.join(work.encode(), name)
    os.symlink(sample, odd)
    status, out, err, result, folder = run("odd_" + tag, "trace.json", odd)
    check(status == 0 and result == plain[3], "%s: the run on an oddly named file failed: %r" % (tag, err))
    with open(os.path.join(folder, "trace.json"), encoding="utf-8") as f:
        files = [e["args"].get("file") for e in json.load(f)["traceEvents"] if e.get("name") == "read input"]
    check(files == [odd.decode(encoding)], "%s: the name came back as %r" % (tag, files))

# An empty setting is no request; a failed run writes no profile.
check(run("empty", "")[:4] == plain, "an empty BRELO_PROFILE changed the run")
missing = os.path.join(work, "missing.txt")
unprofiled = run("failed_plain", None, missing)[:4]
status, out, err, result, folder = run("failed", "trace.json", missing)
check(unprofiled[0] == 2 and (status, out, err, result) == unprofiled, "a failed run changed: %r" % (err,))
check(os.listdir(folder) == [], "a failed run left %s" % os.listdir(folder))

for message in failures:
    print("FAIL: " + message)
if not failures:
    shutil.rmtree(work)
sys.exit(1 if failures else 0)
