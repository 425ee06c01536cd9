"""What classify_bench.py and python_bench.py share: the memory of a process
tree, and classifier_bench's figures."""

import os
import subprocess

from run_benchmark import on_cpu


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


def classifier_figures(build, arguments, env=None, cpu=None):
    """One classifier_bench run's lines by their first word, each its numbers (first_ms, later_ms, ...)."""
    out = subprocess.run([os.path.join(build, "bench", "classifier_bench")] + arguments, env=env, check=True,
                         capture_output=True, text=True, preexec_fn=on_cpu(cpu)).stdout
    return {f[0]: [float(v) for v in f[1:]] for f in (line.split() for line in out.splitlines()) if f}
