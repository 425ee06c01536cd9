#!/usr/bin/python3
"""The Python package against the C++ classifier, and brelo.dask on many
workers against one.

Prints (a) the median of the module's later Classifier.classify calls on the
sample beside classifier_bench --lean's (the same classifier in C++), run in
pairs, and the median of the pairs' ratios, with a batch call's time a
picture; (b) pictures a second for brelo.dask.classify_paths on a
LocalCluster of N single-thread worker processes (N the usable CPUs, at
most 15) and of one, on the same pictures after a warm-up run, with the peak
memory of the process tree (RSS and PSS, polled every 100 ms).

Pin it with taskset to the cores you may use."""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_support import classifier_figures, memory_kib  # noqa: E402
from run_benchmark import arguments_parser, machine_line, positive_count, usable_cpus  # noqa: E402

CALLS = 15
BATCH = 8

# The module's side of (a), in a process of its own as classifier_bench has.
MODULE_CALLS = """
import statistics, sys, time
import numpy as np
import brelo
calls, batch = int(sys.argv[1]), int(sys.argv[2])
with open(sys.argv[3]) as f:
    x = np.array(f.read().split(), dtype=np.float32).reshape(256, 256, 3)
c = brelo.Classifier()
ms = []
for _ in range(calls):
    start = time.perf_counter()
    c.classify(x)
    ms.append((time.perf_counter() - start) * 1e3)
xs = np.stack([x] * batch)
start = time.perf_counter()
c.classify(xs)
print(statistics.median(ms[1:]), (time.perf_counter() - start) * 1e3 / batch)
"""


def module_calls(build, sample, env):
    out = subprocess.run([sys.executable, "-c", MODULE_CALLS, str(CALLS), str(BATCH), sample], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def cpp_calls(build, sample):
    return classifier_figures(build, ["--lean", str(CALLS), sample])["later_ms"][0]


class peakMemory:
    """The largest summed RSS and PSS of this process's tree while it lives."""

    def __init__(self):
        self.peak, self._stop = (0, 0), threading.Event()
        self._thread = threading.Thread(target=self._poll)

    def _poll(self):
        while not self._stop.wait(0.1):
            rss, pss = memory_kib(os.getpid())
            self.peak = (max(self.peak[0], rss), max(self.peak[1], pss))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def dask_rate(workers, paths, runs):
    """Pictures a second on a LocalCluster of workers single-thread workers, and its peak memory."""
    from distributed import Client, LocalCluster

    import brelo.dask
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client, peakMemory() as memory:
        client.wait_for_workers(workers)
        list(brelo.dask.classify_paths(client, paths[:workers * 3 * 4], batch_size=4))  # every classifier made
        rates = []
        for _ in range(runs):
            start = time.perf_counter()
            results = list(brelo.dask.classify_paths(client, paths, batch_size=4))
            rates.append(len(paths) / (time.perf_counter() - start))
            if any(r.error for r in results):
                sys.exit("Error: %s" % next(r.error for r in results if r.error))
    return statistics.median(rates), memory.peak


def converts(path):
    import brelo
    try:
        brelo.prepare(path)
        return True
    except brelo.ImageError:  # one is refused by design
        return False


def parse_arguments(argv):
    """(build directory, runs, pictures) from the command line."""
    parser = arguments_parser(argv, __doc__)
    parser.add_argument("pictures", nargs="?", default=480, type=positive_count, metavar="PICTURES",
                        help="pictures of each Dask run (default: 480)")
    arguments = parser.parse_args(argv[1:])
    return os.path.abspath(arguments.build), arguments.runs, arguments.pictures


def main(argv):
    build, runs, count = parse_arguments(argv)
    sample = os.path.join(build, "sample.txt")
    package = os.path.join(build, "python")
    for path in (sample, os.path.join(build, "bench", "classifier_bench"), os.path.join(package, "brelo")):
        if not os.path.exists(path):
            sys.exit("Error: %s is missing; build first (the Python package needs pybind11-dev, python3-dev)" % path)
    sys.path.insert(0, package)
    env = dict(os.environ, PYTHONPATH=package)
    env.pop("BRELO_THREADS", None)

    # In pairs, so that a noisy neighbour weighs on both sides alike.
    cpp, module, batch = [], [], []
    for _ in range(runs):
        cpp.append(cpp_calls(build, sample))
        m, b = module_calls(build, sample, env)
        module.append(m)
        batch.append(b)
    ratio = statistics.median(m / c for m, c in zip(module, cpp))

    with tempfile.TemporaryDirectory(prefix="brelo_python_bench_") as work:
        subprocess.run([os.path.join(build, "tools", "pictures", "make_sample_images"), work, "300", "257"], check=True)
        kinds = [p for p in sorted(os.path.join(work, n) for n in os.listdir(work)) if converts(p)]
        paths = [kinds[i % len(kinds)] for i in range(count)]
        n = min(usable_cpus(), 15)
        one, one_memory = dask_rate(1, paths, max(1, runs // 2))
        many, many_memory = dask_rate(n, paths, runs)

    print("Python package benchmark (%d runs each)" % runs)
    print("machine: %s" % machine_line())
    print("(a) one thread, the sample: Classifier.classify later calls, median %.2f ms; classifier_bench --lean %.2f ms;"
          " module/C++, median of the pairs = %.4f (target <= 1.02)" %
          (statistics.median(module), statistics.median(cpp), ratio))
    print("    a batch of %d in one call: %.2f ms a picture" % (BATCH, statistics.median(batch)))
    print("(b) brelo.dask.classify_paths, %d pictures (the sample pictures brelo-prep takes, 300 x 257), batches of 4, pictures a second"
          % count)
    print("    %-28s %9s %14s %14s" % ("", "pictures/s", "peak RSS MiB", "peak PSS MiB"))
    for name, rate, (rss, pss) in (("1 worker", one, one_memory), ("N = %d workers" % n, many, many_memory)):
        print("    %-28s %9.2f %14.1f %14.1f" % (name, rate, rss / 1024.0, pss / 1024.0))
    print("    N workers / 1 worker = %.2f = %.2f N (target >= 0.8 N)" % (many / one, many / one / n))


if __name__ == "__main__":
    main(sys.argv)
