#!/usr/bin/python3
"""Many images in one process: the classifier's later calls against the
network with every page resident, and brelo-classify against scripts/classify.

Prints (a) the classifier's first call and the median of its later calls
(bench/classifier_bench) beside network_bench --warm, run in pairs, and the
median of the pairs' ratios; (b) images a second on 60 images, one at a time (-j 1) and -j N with
N the usable CPUs, for scripts/classify (a brelo-prep and a brelo process an
image) and brelo-classify (one process), the ratios, and the peak memory of
each -j N run: the largest sum over the process tree of resident and of
proportional (shared pages split) set sizes, polled every 10 ms in a run
of its own (the polling takes CPU).

Pin it with taskset to the cores you may use."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_benchmark import SOURCE, machine_line, positive_count, usable_cpus  # noqa: E402


def tree(pid):
    """pid and its descendants."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        # Each thread's children: a child started from another thread (as
        # dask's LocalCluster starts its workers) is listed under that thread.
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (p, t)) as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
    return found


def memory_kib(pid):
    """Summed resident and proportional set sizes of the tree, KiB."""
    rss = pss = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key == "Rss":
                        rss += int(value.split()[0])
                    elif key == "Pss":
                        pss += int(value.split()[0])
        except OSError:
            pass
    return rss, pss


def run(command, env, watch=False):
    """Wall seconds and, when watched, the peak summed RSS and PSS (KiB)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = (0, 0)
    while watch and child.poll() is None:
        rss, pss = memory_kib(child.pid)
        peak = (max(peak[0], rss), max(peak[1], pss))
        time.sleep(0.01)
    _, err = child.communicate()
    wall = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("Error: %s failed (%d): %s" % (command[0], child.returncode, err.decode().strip()))
    return wall, peak


def figure(build, name, args, runs):
    out = [subprocess.run([os.path.join(build, "bench", name)] + args, check=True, capture_output=True,
                          text=True).stdout for _ in range(runs)]
    return out


def parse_arguments(argv):
    """(build directory, runs) from the command line."""
    parser = argparse.ArgumentParser(prog=os.path.relpath(argv[0], SOURCE) if argv else None, description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"), metavar="BUILD_DIR",
                        help="the build folder (default: build in the source tree)")
    parser.add_argument("runs", nargs="?", default=5, type=positive_count, metavar="RUNS",
                        help="runs of each measurement (default: 5)")
    arguments = parser.parse_args(argv[1:])
    return os.path.abspath(arguments.build), arguments.runs


def main(argv):
    build, runs = parse_arguments(argv)
    sample = os.path.join(build, "sample.txt")
    program = os.path.join(build, "tools", "classify", "brelo-classify")
    for path in (sample, program, os.path.join(build, "bench", "classifier_bench")):
        if not os.path.exists(path):
            sys.exit("Error: %s is missing; build first" % path)
    env = dict(os.environ, BRELO=os.path.join(build, "model", "brelo"),
               BRELO_PREP=os.path.join(build, "tools", "prep", "brelo-prep"))
    env.pop("BRELO_THREADS", None)
    one_thread = dict(env, BRELO_THREADS="1")

    # In pairs, so that a noisy neighbour weighs on both sides alike.
    warm, later, first, faults = [], [], [], []
    for _ in range(runs):
        out = figure(build, "network_bench", ["--warm", sample], 1)[0]
        warm += [float(l.split()[1]) for l in out.splitlines() if l.startswith("compute_ms")]
        for l in figure(build, "classifier_bench", ["6", sample], 1)[0].splitlines():
            f = l.split()
            if f[0] == "later_ms":
                later.append(float(f[1]))
            elif f[0] == "first_ms":
                first.append(float(f[1]))
            elif f[0] == "later_faults":
                faults.append(int(f[1]))
    ratio = statistics.median(c / w for c, w in zip(later, warm))

    work = tempfile.mkdtemp(prefix="brelo_classify_bench_")
    images = []
    for i in range(60):
        images.append(os.path.join(work, "image%02d.png" % i))
        shutil.copyfile(os.path.join(SOURCE, "examples", "hills.png"), images[-1])
    alone = images[:20]
    cpus = usable_cpus()
    script = os.path.join(SOURCE, "scripts", "classify")
    rates = {}
    for name, command in (("scripts/classify", script), ("brelo-classify", program)):
        one = statistics.median(len(alone) / run([command, "-j", "1"] + alone, one_thread)[0] for _ in range(runs))
        many = statistics.median(len(images) / run([command, "-j", str(cpus)] + images, env)[0] for _ in range(runs))
        # Reading the tree's memory costs CPU of its own: a run apart from the timed ones.
        _, (rss, pss) = run([command, "-j", str(cpus)] + images, env, watch=True)
        rates[name] = (one, many, rss, pss)
    shutil.rmtree(work)

    w, c = statistics.median(warm), statistics.median(later)
    print("brelo-classify benchmark (%d runs each)" % runs)
    print("machine: %s" % machine_line())
    print("(a) one thread: classifier first call %.1f ms; later calls, median %.1f ms (page faults %d);"
          " network_bench --warm %.1f ms; later/warm, median of the pairs = %.3f (target <= 1.05)" %
          (statistics.median(first), c, statistics.median(faults), w, ratio))
    print("(b) 60 copies of examples/hills.png, images a second; N = %d usable CPUs" % cpus)
    print("    %-17s %9s %9s %8s %14s %14s" % ("", "-j 1", "-j N", "-j N/-j 1", "peak RSS MiB", "peak PSS MiB"))
    for name, (one, many, rss, pss) in rates.items():
        print("    %-17s %9.2f %9.2f %8.2fx %14.1f %14.1f" % (name, one, many, many / one, rss / 1024.0, pss / 1024.0))
    s, b = rates["scripts/classify"], rates["brelo-classify"]
    print("    brelo-classify -j N / scripts/classify -j N = %.2f (target >= 1.5);"
          " brelo-classify -j N / its -j 1 = %.2f = %.2f N (target >= 0.8 N)" % (b[1] / s[1], b[1] / b[0],
                                                                                    b[1] / b[0] / cpus))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
