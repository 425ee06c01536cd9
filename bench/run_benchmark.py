#!/usr/bin/python3
"""The network benchmark: brelo against ONNX Runtime on one core, on the sample.

Prints the machine (cpu model, the flags the kernels care about, CPUs, the
kernel table in use) and one core's peaks per vector level and arithmetic
(bench/core_peak: the register-only loop and the pointwise kernel's tile on
panels in L1); then
(a) brelo's whole-process wall time, the median of several runs;
(b) the network's compute time alone, after the input is read and before
dense.out is written, from fresh processes (with the page faults the
computing thread took and whether a helper thread made the pages resident),
and with every page resident before the run;
(c) ONNX Runtime's session.run median on one thread on the exported model;
(d) the ratios, and the network with every page resident in the fused
arithmetic (BRELO_ARITHMETIC=fused) against the same ONNX Runtime figure.
The whole process, both warm networks and ONNX Runtime are measured in
rounds, one after another (the last three on one CPU, another each round),
and each ratio is the median of the rounds' ratios, so that a slow spell of
a shared host falls on both sides of it;
(e) brelo's peak resident memory; (f) the ten slowest nodes; (g) each kernel
class's time, speed and share of the register and tile peaks of its
arithmetic, with every page resident, in both arithmetics; (h) threads: the
network with every page resident in both arithmetics, the whole process and
ONNX Runtime's session.run at 1, 2, 4, 8 and all usable CPUs, in rounds
that take every thread count in turn, the speedups over one thread and the
ratios to ONNX Runtime (medians of the rounds'), and peak resident memory
with all of them; (i) many
images: scripts/classify -j on 60 images against one process at a time; (j)
the threading targets, each beside its figure.

With --plot FILE.png it only draws a chart instead: brelo's per-node times
(the medians of RUNS profiles, BRELO_PROFILE, one thread), grouped by
operator, beside their sum by operator with ONNX Runtime's session.run
median as a reference line (needs python3-matplotlib).

Needs a Release build with its test dependencies (scripts/setup.sh)."""

import argparse
import collections
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
ORT_VERSION = "1.31.1"

# One thread count's figures in one round of thread_table.
ThreadRound = collections.namedtuple("ThreadRound", "warm fused process ort")
# One node of network_bench's lines: its times in ms, one a run.
NodeTimes = collections.namedtuple("NodeTimes", "name kind ops cls times")
# One level's and arithmetic's peaks from core_peak, GFLOP/s, and the tile's shape and form.
Peak = collections.namedtuple("Peak", "register tile shape form")
# core_peak's figures: the peaks by (level, arithmetic), and the kernel table in use and its level.
CorePeaks = collections.namedtuple("CorePeaks", "peaks table level")
# The fresh processes' figures of network_bench: compute ms, page faults, runs whose pages a helper populated,
# and the nodes by step.
FreshRuns = collections.namedtuple("FreshRuns", "compute faults populating nodes")
# The rounds of the whole process, the warm networks (by arithmetic) and ONNX Runtime, and the warm nodes.
Rounds = collections.namedtuple("Rounds", "wall warm warm_nodes ort")


def run_child(command, cwd):
    """Wall seconds and standard output of one child."""
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    wall = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("Error: %s failed (%d): %s" % (command[0], child.returncode, err.decode().strip()))
    return wall, out.decode()


def peak_rss_kib(command, cwd, env=None):
    """Peak resident KiB of one child, from its own resource use."""
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execve(command[0], command, os.environ if env is None else env)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("Error: %s failed" % command[0])
    return usage.ru_maxrss


def machine_line():
    """CPU model, the flags that decide the kernels, and the CPUs usable."""
    model, flags = "unknown cpu", set()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    model = value.strip()
                elif key.strip() in ("flags", "Features"):  # x86, arm64
                    flags = set(value.split())
                if model != "unknown cpu" and flags:
                    break
    except OSError:
        pass
    wanted = ["avx2", "fma", "avx512f", "avx512bw", "avx512vl", "avx512_vp2intersect", "asimd"]
    shown = " ".join(f for f in wanted if f in flags) or "no avx2"
    return "%s, %s, %d CPUs usable" % (model, shown, len(os.sched_getaffinity(0)))


def usable_cpus():
    """CPUs of the affinity mask, fewer under a cgroup v2 quota: what BRELO_THREADS=auto takes."""
    cpus = len(os.sched_getaffinity(0))
    try:
        with open("/sys/fs/cgroup/cpu.max") as f:
            quota, period = f.read().split()[:2]
        if quota != "max":
            cpus = max(1, min(cpus, math.ceil(int(quota) / int(period))))
    except (OSError, ValueError):
        pass
    return cpus


def with_threads(threads):
    return dict(os.environ, BRELO_THREADS=str(threads))


def with_arithmetic(arithmetic):
    return dict(os.environ, BRELO_ARITHMETIC=arithmetic)


def timed(command, cwd, env):
    """Wall milliseconds of one child that must succeed."""
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def compute_ms(network_bench, sample, work, env, cpu=None):
    out = subprocess.run([network_bench, "--warm", sample], cwd=work, env=env, check=True,
                         capture_output=True, text=True, preexec_fn=on_cpu(cpu)).stdout
    return [float(line.split()[1]) for line in out.splitlines() if line.startswith("compute_ms")][0]


def thread_table(brelo, network_bench, sample, work, ort_command, ort_env, runs):
    """Per thread count, the rounds' (warm ms, fused warm ms, process ms, ONNX Runtime ms); and the peak RSS with
    every CPU. Each round measures every thread count in turn, so that a slow spell of a shared host falls on
    all of one round's figures and their ratios hold."""
    cpus = usable_cpus()
    counts = sorted(set([t for t in (1, 2, 4, 8) if t < cpus] + [cpus]))
    rounds = {t: [] for t in counts}
    for _ in range(runs):
        for t in counts:
            env = with_threads(t)
            warm = compute_ms(network_bench, sample, work, env)
            fused = compute_ms(network_bench, sample, work, dict(env, BRELO_ARITHMETIC="fused"))
            process = timed([brelo, sample], work, env)
            rounds[t].append(ThreadRound(warm, fused, process, ort_ms(ort_command, ort_env, t)))
    rss = max(peak_rss_kib([brelo, sample], work, with_threads(cpus)) for _ in range(3))
    return rounds, rss


def ort_session_command(model, sample):
    """ort_bench.js on the exported model and the sample, five timed runs; ort_ms adds the thread count."""
    return ["node", os.path.join(HERE, "ort_bench.js"), model, sample, "5"]


def ort_ms(ort_command, ort_env, threads, cpu=None):
    """ONNX Runtime's session.run median over a few runs with intraOpNumThreads threads, on cpu alone if given."""
    out = subprocess.run(ort_command + [str(threads)], env=ort_env, check=True, capture_output=True, text=True,
                         preexec_fn=on_cpu(cpu))
    return json.loads(out.stdout)["median_ms"]


def on_cpu(cpu):
    """A child's set-up that keeps it on one CPU, or None for no pinning."""
    return None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))


def ratio(pairs):
    """The median of round-by-round ratios."""
    return statistics.median(x / y for x, y in pairs)


def classify_rates(build, work, images):
    """Images a second through scripts/classify: one process at a time, and -j with every CPU."""
    folder = os.path.join(work, "images")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(images):
        paths.append(os.path.join(folder, "image%02d.png" % i))
        shutil.copyfile(os.path.join(SOURCE, "examples", "hills.png"), paths[-1])
    env = dict(os.environ, BRELO=os.path.join(build, "model", "brelo"),
               BRELO_PREP=os.path.join(build, "tools", "prep", "brelo-prep"))
    env.pop("BRELO_THREADS", None)
    classify = os.path.join(SOURCE, "scripts", "classify")
    alone = paths[:max(1, images // 6)]
    one = len(alone) / timed([classify, "-j", "1"] + alone, work, env) * 1000
    cpus = usable_cpus()
    many = images / timed([classify, "-j", str(cpus)] + paths, work, env) * 1000
    return one, many, len(alone), cpus


def parse_nodes(out, nodes):
    """Adds the per-node lines of one network_bench run to nodes."""
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "node":
            step, name, kind, ms, ops, cls = int(fields[1]), fields[2], fields[3], float(fields[4]), float(fields[5]), fields[6]
            nodes.setdefault(step, NodeTimes(name, kind, ops, cls, [])).times.append(ms)


def prepare_ort(build):
    """ONNX Runtime in the build directory, the model exported, and the environment that finds the module."""
    ort_dir = os.path.join(build, "onnxruntime")
    npm = shutil.which("npm")
    if npm is None:
        sys.exit("Error: npm not found; scripts/setup.sh installs it.")
    subprocess.run(["cmake", "-DDIR=" + ort_dir, "-DVERSION=" + ORT_VERSION, "-DNPM=" + npm, "-P",
                    os.path.join(SOURCE, "tools", "params", "install_onnxruntime.cmake")], check=True)
    model = os.path.join(build, "bench", "brelo.onnx")
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "params", "export_onnx.py"),
                    os.path.join(build, "graph.json"), os.path.join(build, "model", "parameters.bin"), model],
                   check=True)
    env = dict(os.environ, BRELO_ORT_MODULE=os.path.join(ort_dir, "node_modules", "onnxruntime-node"))
    return model, env


def profiled_nodes(brelo, sample, work, runs):
    """(name, operator, median ms) of every node, from brelo's own profile of RUNS single-threaded runs."""
    times = {}
    order = []
    trace = os.path.join(work, "profile.json")
    env = dict(with_threads(1), BRELO_PROFILE=trace)
    for _ in range(runs):
        subprocess.run([brelo, sample], cwd=work, env=env, check=True, stdout=subprocess.DEVNULL)
        with open(trace) as f:
            events = [e for e in json.load(f)["traceEvents"] if e.get("cat") == "Node"]
        order = [(e["name"], e["args"]["op_name"]) for e in events]
        for e in events:
            times.setdefault(e["name"], []).append(e["dur"] / 1000.0)
    return [(name, op, statistics.median(times[name])) for name, op in order]


def plot(path, nodes, ort_ms, runs):
    """Per-node bars grouped by operator (the costliest first) and the sums by operator against ONNX Runtime."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    totals = {}
    for _, op, ms in nodes:
        totals[op] = totals.get(op, 0.0) + ms
    ops = sorted(totals, key=lambda op: -totals[op])
    colours = {op: plt.get_cmap("tab10")(i % 10) for i, op in enumerate(ops)}
    figure, (bars, sums) = plt.subplots(1, 2, figsize=(16, 6), gridspec_kw={"width_ratios": [5, 1]})
    x = 0
    for op in ops:
        group = [ms for _, kind, ms in nodes if kind == op]
        bars.bar(range(x, x + len(group)), group, width=0.9, color=colours[op],
                 label="%s: %d nodes, %.1f ms" % (op, len(group), totals[op]))
        x += len(group)
    bars.set_xlim(-1, x)
    bars.set_xlabel("node, grouped by operator (execution order within a group)")
    bars.set_ylabel("ms (median of %d runs)" % runs)
    bars.set_title("brelo: time of each of the %d nodes, one thread" % len(nodes))
    bars.legend(fontsize="small")
    bottom = 0.0
    for op in ops:
        sums.bar(0, totals[op], bottom=bottom, color=colours[op], width=0.6)
        bottom += totals[op]
    sums.axhline(ort_ms, color="black", linestyle="--")
    sums.set_xticks([0])
    sums.set_xticklabels(["brelo %.1f ms" % bottom])
    sums.set_xlim(-0.6, 0.6)
    sums.set_ylim(0, max(bottom, ort_ms) * 1.15)
    sums.set_title("network total; dashed: ONNX Runtime\n%s session.run, %.1f ms" % (ORT_VERSION, ort_ms), fontsize="medium")
    figure.tight_layout()
    figure.savefig(path, format="png", dpi=100)
    plt.close(figure)


def plot_only(build, runs, path, brelo, sample):
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        sys.exit("Error: --plot needs matplotlib (Debian: python3-matplotlib)")
    model, env = prepare_ort(build)
    work = tempfile.mkdtemp(prefix="brelo_plot_")
    try:
        nodes = profiled_nodes(brelo, sample, work, runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ort = json.loads(subprocess.run(["node", os.path.join(HERE, "ort_bench.js"), model, sample, str(max(3, runs))],
                                    env=env, check=True, capture_output=True, text=True).stdout)
    plot(path, nodes, ort["median_ms"], runs)
    print("per-node times of %d nodes (%.1f ms in all), ONNX Runtime %.1f ms: %s" %
          (len(nodes), sum(ms for _, _, ms in nodes), ort["median_ms"], path))
    return 0


def positive_count(text):
    """RUNS: a whole number from 1 up."""
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError("needs a whole number from 1 up, not %r" % text)
    return int(text)


def arguments_parser(argv, doc, default_runs=5):
    """A parser of [BUILD_DIR] [RUNS]; a script adds its own after them."""
    parser = argparse.ArgumentParser(prog=os.path.relpath(argv[0], SOURCE) if argv else None, description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"), metavar="BUILD_DIR",
                        help="the build folder (default: build in the source tree)")
    parser.add_argument("runs", nargs="?", default=default_runs, type=positive_count, metavar="RUNS",
                        help="runs of each measurement (default: %d)" % default_runs)
    return parser


def parse_arguments(argv):
    """(build directory, runs, plot path or None) from the command line."""
    parser = arguments_parser(argv, __doc__, default_runs=7)
    parser.add_argument("--plot", metavar="FILE.png", help="only draw the per-node chart into FILE.png")
    arguments = parser.parse_args(argv[1:])
    plot_path = os.path.abspath(arguments.plot) if arguments.plot else None
    return os.path.abspath(arguments.build), arguments.runs, plot_path


def fresh_runs(network_bench, sample, work, runs):
    """network_bench in fresh processes: compute times, page faults, populating helpers and per-node times."""
    fresh = FreshRuns([], [], 0, {})
    populating = 0
    for _ in range(runs):
        _, out = run_child([network_bench, sample], work)
        for line in out.splitlines():
            fields = line.split()
            if fields[0] == "compute_ms":
                fresh.compute.append(float(fields[1]))
            elif fields[0] == "compute_faults":
                fresh.faults.append(int(fields[1]))
            elif fields[0] == "populating":
                populating += int(fields[1])
        parse_nodes(out, fresh.nodes)
    return fresh._replace(populating=populating)


def single_thread_rounds(brelo, network_bench, sample, work, ort_command, ort_env, runs):
    """Each round: the whole process, the warm network in both arithmetics and ONNX Runtime, one after another,
    so that the ratios are taken round by round; the warm networks and ONNX Runtime on one CPU, the same for
    all three, since the CPUs of a shared host differ in speed from one minute to the next."""
    rounds = Rounds([], {}, {}, [])
    for r in range(runs):
        cpu = sorted(os.sched_getaffinity(0))[r % len(os.sched_getaffinity(0))]
        rounds.wall.append(run_child([brelo, sample], work)[0] * 1000)
        for arithmetic in ("exact", "fused"):
            out = subprocess.run([network_bench, "--warm", sample], cwd=work, env=with_arithmetic(arithmetic),
                                 check=True, capture_output=True, text=True, preexec_fn=on_cpu(cpu)).stdout
            rounds.warm.setdefault(arithmetic, []).extend(
                float(line.split()[1]) for line in out.splitlines() if line.startswith("compute_ms"))
            parse_nodes(out, rounds.warm_nodes.setdefault(arithmetic, {}))
        rounds.ort.append(ort_ms(ort_command, ort_env, 1, cpu))
    return rounds


def core_peaks(build, work):
    """core_peak's register and tile peaks by (level, arithmetic), and the kernel table in use."""
    peaks, table, level = {}, "", ""
    for line in run_child([os.path.join(build, "bench", "core_peak")], work)[1].splitlines():
        f = line.split()
        if f[0] == "peak":
            peaks[(f[1], f[2])] = Peak(float(f[4]), float(f[6]), f[7], f[8])
        elif f[0] == "kernels":
            table, level = " ".join(f[1:3]), f[1]
    return CorePeaks(peaks, table, level)


def print_single_thread(runs, core, fresh, rounds, rss):
    """(a) to (e): the whole process, the network alone and warm, ONNX Runtime, their ratios and the memory."""
    a, b, c = statistics.median(rounds.wall), statistics.median(fresh.compute), statistics.median(rounds.ort)
    w, wf = statistics.median(rounds.warm["exact"]), statistics.median(rounds.warm["fused"])
    # Round by round: brelo's whole process and warm networks against that round's ONNX Runtime.
    a_c, w_c = ratio(zip(rounds.wall, rounds.ort)), ratio(zip(rounds.warm["exact"], rounds.ort))
    wf_c, wf_w = ratio(zip(rounds.warm["fused"], rounds.ort)), ratio(zip(rounds.warm["fused"], rounds.warm["exact"]))
    print("brelo benchmark on the sample input, one thread (%s, %d runs each)" % (os.uname().machine, runs))
    print("machine: %s; kernel table %s" % (machine_line(), core.table))
    print("one core's peaks, GFLOP/s (register: operands in registers, no load; tile: the pointwise kernel's tile,"
          " panels in L1):")
    for (lv, ar), p in sorted(core.peaks.items()):
        print("    %-7s %-6s register %6.1f   tile %6.1f  (%s, %s)" % (lv, ar, p.register, p.tile, p.shape, p.form))
    print("(a) brelo whole process, median wall     %8.1f ms   (min %.1f, max %.1f)" %
          (a, min(rounds.wall), max(rounds.wall)))
    print("(b) network compute alone, median        %8.1f ms   (min %.1f, max %.1f)" %
          (b, min(fresh.compute), max(fresh.compute)))
    print("    page faults on the computing thread, median %d; helper populating pages in %d of %d runs" %
          (statistics.median(fresh.faults), fresh.populating, runs))
    print("    the same, every page resident (w)    %8.1f ms   (min %.1f, max %.1f)" %
          (w, min(rounds.warm["exact"]), max(rounds.warm["exact"])))
    print("    the same, fused arithmetic (wf)      %8.1f ms   (min %.1f, max %.1f)" %
          (wf, min(rounds.warm["fused"]), max(rounds.warm["fused"])))
    print("(c) ONNX Runtime %s session.run median %8.1f ms   (min %.1f, max %.1f; intraOpNumThreads 1, the rounds'"
          " medians of 5)" % (ORT_VERSION, c, min(rounds.ort), max(rounds.ort)))
    print("(d) medians of the rounds' ratios: w/c = %.2f   a/c = %.2f   (b/c = %.2f of the medians)" % (w_c, a_c, b / c))
    print("    fused: wf/c = %.2f   wf/w = %.2f" % (wf_c, wf_w))
    print("(e) brelo peak resident memory           %8.1f MiB  (target <= 330 MiB)" % (rss / 1024.0))
    return a_c, w_c, wf_c


def print_slowest_nodes(runs, nodes):
    """(f): the ten slowest nodes of the fresh runs, and the time by operator."""
    print("(f) ten slowest nodes (median of %d fresh runs):" % runs)
    print("    %-4s %-58s %-18s %9s %9s" % ("step", "node", "operator", "ms", "GFLOP/s"))
    ranked = sorted(nodes.items(), key=lambda item: -statistics.median(item[1].times))
    for step, node in ranked[:10]:
        ms = statistics.median(node.times)
        print("    %-4d %-58s %-18s %9.2f %9.1f" % (step, node.name, node.kind, ms,
                                                    node.ops / (ms * 1e6) if ms > 0 else 0.0))
    by_kind = {}
    for node in nodes.values():
        by_kind[node.kind] = by_kind.get(node.kind, 0.0) + statistics.median(node.times)
    print("    by operator: " + ", ".join("%s %.1f ms" % kv for kv in sorted(by_kind.items(), key=lambda kv: -kv[1])))


def print_kernel_classes(runs, core, warm_nodes):
    """(g): each kernel class's time, speed and share of its arithmetic's peaks, every page resident."""
    print("(g) kernel classes, every page resident (median of %d runs per node); shares of the %s register and"
          " tile peaks of each arithmetic:" % (runs, core.level))
    print("    %-12s %5s | %9s %8s %5s %5s | %9s %8s %5s %5s" % ("class", "nodes", "exact ms", "GFLOP/s", "reg",
                                                              "tile", "fused ms", "GFLOP/s", "reg", "tile"))
    by_class = {}
    for ar in ("exact", "fused"):
        for node in warm_nodes[ar].values():
            entry = by_class.setdefault(node.cls, {"exact": [0, 0.0, 0.0], "fused": [0, 0.0, 0.0]})[ar]
            entry[0] += 1
            entry[1] += statistics.median(node.times)
            entry[2] += node.ops
    for cls, entries in sorted(by_class.items(), key=lambda kv: -kv[1]["exact"][1]):
        cells = []
        for ar in ("exact", "fused"):
            count, ms, ops = entries[ar]
            rate = ops / (ms * 1e6) if ms > 0 else 0.0
            peak = core.peaks.get((core.level, ar), Peak(0.0, 0.0, "", ""))
            share = lambda top: "%4.0f%%" % (100.0 * rate / top) if top > 0 else "    -"
            cells.append("%9.2f %8.1f %s %s" % (ms, rate, share(peak.register), share(peak.tile)))
        print("    %-12s %5d | %s | %s" % (cls, entries["exact"][0], cells[0], cells[1]))


def print_threads(runs, threads, threads_rss):
    """(h): every thread count's figures, their speedups over one thread and their ratios to ONNX Runtime."""
    print("(h) threads (BRELO_THREADS; ONNX Runtime intraOpNumThreads), medians of %d rounds, each round every"
          " thread count in turn; speedups over 1 thread and ratios to ONNX Runtime are the rounds' medians:" % runs)
    print("    %7s %12s %8s %12s %8s %12s %8s %12s %8s %8s %8s" % ("threads", "network ms", "speedup", "fused ms",
                                                                "speedup", "process ms", "speedup", "ORT ms",
                                                                "speedup", "net/ORT", "fus/ORT"))
    one = threads[1]
    for t, rows in sorted(threads.items()):
        cells = []
        for field in ThreadRound._fields:
            cells.append(statistics.median(getattr(r, field) for r in rows))
            cells.append(ratio((getattr(base, field), getattr(r, field)) for base, r in zip(one, rows)))
        print("    %7d %12.1f %7.2fx %12.1f %7.2fx %12.1f %7.2fx %12.1f %7.2fx %8.2f %8.2f" %
              tuple([t] + cells + [ratio((r.warm, r.ort) for r in rows), ratio((r.fused, r.ort) for r in rows)]))
    print("    brelo peak resident memory on %d threads: %.1f MiB" % (max(threads), threads_rss / 1024.0))


def main(argv):
    build, runs, plot_path = parse_arguments(argv)
    brelo = os.path.join(build, "model", "brelo")
    network_bench = os.path.join(build, "bench", "network_bench")
    sample = os.path.join(build, "sample.txt")
    for path in (brelo, network_bench, sample, os.path.join(build, "graph.json")):
        if not os.path.exists(path):
            sys.exit("Error: %s is missing; build first (scripts/setup.sh)" % path)
    if plot_path:
        return plot_only(build, runs, plot_path, brelo, sample)
    model, env = prepare_ort(build)

    work = tempfile.mkdtemp(prefix="brelo_bench_")
    run_child([brelo, sample], work)  # page cache warm, as for every later run
    rss = max(peak_rss_kib([brelo, sample], work) for _ in range(3))
    fresh = fresh_runs(network_bench, sample, work, runs)
    ort_command = ort_session_command(model, sample)
    rounds = single_thread_rounds(brelo, network_bench, sample, work, ort_command, env, runs)
    core = core_peaks(build, work)
    threads, threads_rss = thread_table(brelo, network_bench, sample, work, ort_command, env, runs)
    one_rate, many_rate, alone, cpus = classify_rates(build, work, 60)

    a_c, w_c, wf_c = print_single_thread(runs, core, fresh, rounds, rss)
    print_slowest_nodes(runs, fresh.nodes)
    print_kernel_classes(runs, core, rounds.warm_nodes)
    print_threads(runs, threads, threads_rss)
    print("(i) scripts/classify, images a second: one process at a time (-j 1, %d images) %.2f; -j %d (60 images) %.2f;"
          " %.2fx" % (alone, one_rate, cpus, many_rate, many_rate / one_rate))
    print("(j) targets, each beside its figure:")
    for line in target_lines(core.level, threads, threads_rss, a_c, w_c, wf_c, one_rate, many_rate, cpus):
        print("    " + line)
    return 0


def target_line(text, figure, bound, met):
    """One target: what is measured, its figure, the bound and whether it is met."""
    return "%-58s %9s  target %-9s %s" % (text, figure, bound, "met" if met else "MISSED")


def target_lines(level, threads, rss_kib, process_one, warm_one, fused_one, one_rate, many_rate, cpus):
    """One line a target: the figure (a median of round-by-round ratios), the bound and whether it is met."""
    top = max(threads)
    lines = []

    def target(text, figure, bound, met):
        lines.append(target_line(text, figure, bound, met))

    def over(t, field, u, other):
        """Thread count t's field over thread count u's other, round by round."""
        return ratio((getattr(x, field), getattr(y, other)) for x, y in zip(threads[t], threads[u]))

    exact_bound = 1.0 if level.startswith("avx512") else 1.25
    target("warm network, one thread, over ORT single-thread", "%.2fx" % warm_one, "<= %.2fx" % exact_bound,
           warm_one <= exact_bound)
    target("warm network fused, one thread, over ORT single-thread", "%.2fx" % fused_one, "<= 0.9x", fused_one <= 0.9)
    target("warm network fused, %d threads, over ORT on as many" % top, "%.2fx" % over(top, "fused", top, "ort"), "<= 1.0x",
           over(top, "fused", top, "ort") <= 1.0)
    target("warm network, %d threads, over ORT on as many" % top, "%.2fx" % over(top, "warm", top, "ort"), "<= 1.5x",
           over(top, "warm", top, "ort") <= 1.5)
    if 8 in threads and 1 in threads:
        speedup = over(1, "warm", 8, "warm")
        target("warm network, 8 threads over its one-thread time", "%.2fx" % speedup, ">= 5.5x", speedup >= 5.5)
        target("warm network, %d threads against 8" % top, "%.2fx" % over(top, "warm", 8, "warm"), "<= 1.0x",
               over(top, "warm", 8, "warm") <= 1.0)
    else:
        lines.append("warm network, 8 threads: not measured, only %d CPUs usable" % top)
    whole = over(top, "process", 1, "ort")
    target("whole process, %d threads (auto), over ORT single-thread" % top, "%.2fx" % whole, "<= 0.6x", whole <= 0.6)
    target("whole process, one thread (default), over ORT single-thread", "%.2fx" % process_one, "<= 1.8x",
           process_one <= 1.8)
    target("scripts/classify -j %d over one process at a time" % cpus, "%.2fx" % (many_rate / one_rate),
           ">= %.1fx" % (0.8 * cpus), many_rate / one_rate >= 0.8 * cpus)
    target("peak resident memory, %d threads" % top, "%.1f MiB" % (rss_kib / 1024.0), "<= 360", rss_kib / 1024.0 <= 360)
    return lines


if __name__ == "__main__":
    sys.exit(main(sys.argv))
