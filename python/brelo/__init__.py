"""brelo's image classifier for Python.

    import brelo
    c = brelo.Classifier()
    p = c.classify(brelo.prepare("cat.png"))      # float32, shape (3,)
    for r in brelo.classify_files(["a.png", "b.jpg"]):
        print(r.path, r.probabilities, r.error)

Classifier(model=None, threads=1, arithmetic="exact"): one classifier; model
is a file as brelo-classify --model takes. classify(array) takes a float32,
C-contiguous array of shape (256, 256, 3) or (N, 256, 256, 3) without copying
it and gives probabilities of shape (3,) or (N, 3); it releases the GIL, so
Python threads with a classifier each run at once. prepare() is brelo-prep's
conversion; classify_files() is brelo-classify's work. Nothing here prints.
"""

import collections
import concurrent.futures
import os
import threading

from ._brelo import Classifier, ImageError, _check_options, _check_streams, _model_problems, _prepare_bytes, _prepare_path

__all__ = ["Classifier", "ImageError", "Result", "classify_files", "prepare"]


def prepare(path_or_bytes, fit="stretch", scale="-1..1", background="white"):
    """brelo-prep's conversion of a picture (a path, "-" for standard input,
    or its bytes): a float32 array of shape (256, 256, 3), the values of
    brelo-prep's data file. A picture brelo-prep refuses raises ImageError
    with brelo-prep's sentence."""
    if isinstance(path_or_bytes, (bytes, bytearray, memoryview)):
        return _prepare_bytes(memoryview(path_or_bytes).cast("B"), fit, scale, background)
    return _prepare_path(os.fsdecode(path_or_bytes), fit, scale, background)


class Result:
    """One picture's outcome: probabilities (float32, shape (3,)) or None,
    and error, None or the sentence brelo-classify prints after "Error: "."""

    __slots__ = ("path", "probabilities", "error")

    def __init__(self, path, probabilities, error):
        self.path, self.probabilities, self.error = path, probabilities, error

    def __repr__(self):
        return "Result(path=%r, probabilities=%r, error=%r)" % (self.path, self.probabilities, self.error)


class _ThreadClassifiers:
    """One classifier for each thread that asks, made on its first picture
    and kept for the next ones."""

    def __init__(self, model):
        self._model = model
        self._local = threading.local()

    def classify_file(self, path, fit, scale, background):
        network = getattr(self._local, "classifier", None)
        if network is None:
            network = self._local.classifier = Classifier(model=self._model)
        return network._classify_file(path, fit, scale, background)


def _usable_cpus():
    return len(os.sched_getaffinity(0))


def classify_files(paths, jobs=None, model=None, fit="stretch", scale="-1..1", background="white"):
    """What brelo-classify does for paths, as an iterator of Result in the
    order given, jobs pictures at once (None: as many as the usable CPUs),
    each thread with a classifier of its own. A picture that fails is a
    Result with its error; model and the picture options are checked first."""
    paths = [os.fsdecode(p) for p in paths]
    jobs = _usable_cpus() if jobs is None else jobs
    if not isinstance(jobs, int) or jobs < 1:
        raise ValueError("jobs takes a whole number from 1, not %r" % (jobs,))
    jobs = max(1, min(jobs, len(paths)))
    # Refused before any picture, as brelo-classify refuses them.
    _check_options(fit, scale, background)
    _check_streams(paths)
    if model is not None:
        problems = _model_problems(model)
        if problems:
            raise ValueError("\n".join(problems))
    return _results_in_order(paths, jobs, _ThreadClassifiers(model), (fit, scale, background))


def _results_in_order(paths, jobs, classifiers, options):
    # A few pictures a thread in flight: the threads never wait on the caller's
    # reading, and a long list is not all submitted at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        pending = collections.deque()
        upcoming = iter(paths)
        try:
            for path in upcoming:
                pending.append((path, pool.submit(classifiers.classify_file, path, *options)))
                if len(pending) >= 4 * jobs:
                    yield _result(*pending.popleft())
            while pending:
                yield _result(*pending.popleft())
        finally:
            for _, future in pending:
                future.cancel()


def _result(path, future):
    probabilities, error = future.result()
    return Result(path, probabilities, error)
