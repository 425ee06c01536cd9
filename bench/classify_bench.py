#!/usr/bin/python3
"""Many images in one process: the classifier's later calls against the
network with every page resident and against ONNX Runtime, and
brelo-classify against scripts/classify.

Prints (a) the classifier's first call and the median of its later calls
(bench/classifier_bench) beside network_bench --warm, run in pairs on the
last CPU of the mask, and the median of the pairs' ratios; (b) the classifier's later calls on its
default memory plan (classifier_bench --lean), exact and fused, against
ONNX Runtime's session.run, in rounds of the three, on one thread (the
last CPU of the mask) and on all N usable CPUs (BRELO_THREADS=N,
intraOpNumThreads N), the medians of the rounds' ratios, the classifier's
arena and its process's peak resident memory; (c) images a second on 60
images, one at a time (-j 1) and -j N, for scripts/classify (a brelo-prep
and a brelo process an image) and brelo-classify (one process), the
ratios, and the peak memory of each -j N run: the largest sum over the
process tree of resident and of proportional (shared pages split) set
sizes, polled every 10 ms in a run of its own (the polling takes CPU);
(d) the targets, each beside its figure.

Pin it with taskset to the cores you may use."""

import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_support import classifier_figures, memory_kib  # noqa: E402
from run_benchmark import (ORT_VERSION, SOURCE, arguments_parser, compute_ms, machine_line, ort_ms,  # noqa: E402
                           ort_session_command, prepare_ort, target_line, usable_cpus)

MIB = 1024.0 * 1024.0
# One round against ONNX Runtime: the classifier's later calls in both arithmetics and session.run, in ms, and the
# exact classifier's arena bytes and the larger of the two processes' peak resident KiB.
PeerRound = collections.namedtuple("PeerRound", "exact fused ort arena peak_kib")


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


def parse_arguments(argv):
    """(build directory, runs) from the command line."""
    arguments = arguments_parser(argv, __doc__).parse_args(argv[1:])
    return os.path.abspath(arguments.build), arguments.runs


def against_ort(build, sample, ort_command, ort_env, threads, runs, cpu=None):
    """Rounds of the library classifier's later calls (its default options, as brelo-classify and the Python
    module take; exact, then fused) and ONNX Runtime's session.run, one after another on the same threads, so
    that a slow spell of a shared host falls on all three; with each classifier process's arena and peak."""
    rounds = []
    for _ in range(runs):
        env = dict(os.environ, BRELO_THREADS=str(threads), BRELO_ARITHMETIC="exact")
        exact = classifier_figures(build, ["--lean", "6", sample], env, cpu)
        fused = classifier_figures(build, ["--lean", "6", sample], dict(env, BRELO_ARITHMETIC="fused"), cpu)
        rounds.append(PeerRound(exact["later_ms"][0], fused["later_ms"][0], ort_ms(ort_command, ort_env, threads, cpu),
                                exact["arena_bytes"][0], max(exact["peak_rss_kib"][0], fused["peak_rss_kib"][0])))
    return rounds


def main(argv):
    build, runs = parse_arguments(argv)
    sample = os.path.join(build, "sample.txt")
    program = os.path.join(build, "tools", "classify", "brelo-classify")
    for path in (sample, program, os.path.join(build, "bench", "classifier_bench"), os.path.join(build, "graph.json")):
        if not os.path.exists(path):
            sys.exit("Error: %s is missing; build first" % path)
    model, ort_env = prepare_ort(build)
    ort_command = ort_session_command(model, sample)
    env = dict(os.environ, BRELO=os.path.join(build, "model", "brelo"),
               BRELO_PREP=os.path.join(build, "tools", "prep", "brelo-prep"))
    env.pop("BRELO_THREADS", None)
    one_thread = dict(env, BRELO_THREADS="1")

    # One-thread figures on one CPU, the mask's last, for both sides of every pair or round, so that a noisy
    # neighbour weighs on both sides alike.
    cpu = max(os.sched_getaffinity(0))
    warm, later, first, faults = [], [], [], []
    for _ in range(runs):
        warm.append(compute_ms(os.path.join(build, "bench", "network_bench"), sample, None, one_thread, cpu))
        figures = classifier_figures(build, ["6", sample], one_thread, cpu)
        later.append(figures["later_ms"][0])
        first.append(figures["first_ms"][0])
        faults.append(int(figures["later_faults"][0]))
    ratio = statistics.median(c / w for c, w in zip(later, warm))

    cpus = usable_cpus()
    peers = {1: against_ort(build, sample, ort_command, ort_env, 1, runs, cpu)}
    if cpus > 1:
        peers[cpus] = against_ort(build, sample, ort_command, ort_env, cpus, runs)

    work = tempfile.mkdtemp(prefix="brelo_classify_bench_")
    images = []
    for i in range(60):
        images.append(os.path.join(work, "image%02d.png" % i))
        shutil.copyfile(os.path.join(SOURCE, "examples", "hills.png"), images[-1])
    alone = images[:20]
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
          " network_bench --warm %.1f ms; later/warm, median of the pairs = %.3f" %
          (statistics.median(first), c, statistics.median(faults), w, ratio))
    print("(b) the classifier's later calls (classifier_bench --lean: the options brelo-classify and the Python module"
          " take) against ONNX Runtime %s session.run (intraOpNumThreads as many), medians of %d rounds, each the"
          " three in turn; ratios are the rounds' medians" % (ORT_VERSION, runs))
    print("    %-16s %9s %9s %9s %9s %9s %10s %13s" % ("threads", "exact ms", "fused ms", "ORT ms", "exact/ORT",
                                                     "fused/ORT", "arena MiB", "peak RSS MiB"))
    for threads, rounds in peers.items():
        print("    %-16s %9.1f %9.1f %9.1f %8.2fx %8.2fx %10.1f %13.1f" % (
            "1 (CPU %d)" % cpu if threads == 1 else "N = %d" % threads,
            statistics.median(r.exact for r in rounds), statistics.median(r.fused for r in rounds),
            statistics.median(r.ort for r in rounds), peer_ratio(rounds, "exact"), peer_ratio(rounds, "fused"),
            rounds[0].arena / MIB, max(r.peak_kib for r in rounds) / 1024.0))
    print("(c) 60 copies of examples/hills.png, images a second; N = %d usable CPUs" % cpus)
    print("    %-17s %9s %9s %8s %14s %14s" % ("", "-j 1", "-j N", "-j N/-j 1", "peak RSS MiB", "peak PSS MiB"))
    for name, (one, many, rss, pss) in rates.items():
        print("    %-17s %9.2f %9.2f %8.2fx %14.1f %14.1f" % (name, one, many, many / one, rss / 1024.0, pss / 1024.0))
    print("(d) targets, each beside its figure:")
    for line in target_lines(ratio, peers, rates, cpus):
        print("    " + line)
    return 0


def peer_ratio(rounds, arithmetic):
    """The median of the rounds' classifier over ONNX Runtime."""
    return statistics.median(getattr(r, arithmetic) / r.ort for r in rounds)


def target_lines(warm_ratio, peers, rates, cpus):
    one = peers[1]
    lines = [target_line("classifier later calls over network_bench --warm, 1 thread", "%.3f" % warm_ratio,
                         "<= 1.05", warm_ratio <= 1.05)]
    for threads, rounds in peers.items():
        where = "one thread, over ORT single-thread" if threads == 1 else "%d threads, over ORT on as many" % threads
        for arithmetic, bound in (("exact", 0.95 if threads == 1 else 1.0), ("fused", 0.9 if threads == 1 else 1.0)):
            figure = peer_ratio(rounds, arithmetic)
            lines.append(target_line("classifier %s, %s" % (arithmetic, where), "%.2fx" % figure, "<= %.2fx" % bound,
                                     figure <= bound))
    arena = one[0].arena / MIB
    lines.append(target_line("classifier arena", "%.1f MiB" % arena, "<= 48 MiB", arena <= 48))
    peak = max(r.peak_kib for r in one) / 1024.0
    lines.append(target_line("classifier process peak resident memory, one thread", "%.1f MiB" % peak, "<= 160 MiB",
                             peak <= 160))
    s, b = rates["scripts/classify"], rates["brelo-classify"]
    lines.append(target_line("brelo-classify -j %d over scripts/classify -j %d" % (cpus, cpus), "%.2fx" % (b[1] / s[1]),
                             ">= 1.5x", b[1] / s[1] >= 1.5))
    lines.append(target_line("brelo-classify -j %d over its -j 1 (%.2f N)" % (cpus, b[1] / b[0] / cpus),
                             "%.2fx" % (b[1] / b[0]), ">= %.2fx" % (0.85 * cpus), b[1] / b[0] >= 0.85 * cpus))
    bound = 100 + 60 * cpus
    lines.append(target_line("brelo-classify -j %d peak resident memory" % cpus, "%.1f MiB" % (b[2] / 1024.0),
                             "<= %d MiB" % bound, b[2] / 1024.0 <= bound))
    return lines


if __name__ == "__main__":
    sys.exit(main(sys.argv))
