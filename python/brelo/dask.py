"""brelo on a dask.distributed cluster: classify_paths(client, paths) gives
what brelo.classify_files gives, the pictures classified by the cluster's
workers, which need the brelo package and read the paths as given."""

import os
import threading

import brelo

_worker_thread = threading.local()


def _classifier(model):
    """The worker thread's classifier for model, kept across tasks."""
    kept = getattr(_worker_thread, "classifiers", None)
    if kept is None:
        kept = _worker_thread.classifiers = {}
    if model not in kept:
        kept[model] = brelo.Classifier(model=model)
    return kept[model]


def _classify_batch(paths, model, fit, scale, background):
    """(probabilities, error) for each path, in order: a task's work."""
    network = _classifier(model)
    return [network._classify_file(path, fit, scale, background) for path in paths]


def _model_problems(model):
    return brelo._model_problems(model)


def _folder_files(paths):
    """paths with each folder replaced by its files (not its subfolders), by name."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            names = sorted(n for n in os.listdir(path) if not os.path.isdir(os.path.join(path, n)))
            files += [os.path.join(path, n) for n in names]
        else:
            files.append(path)
    return files


def classify_paths(client, paths, folders=False, batch_size=8, model=None, fit="stretch", scale="-1..1",
                   background="white", retries=2, _batch=_classify_batch):
    """An iterator of brelo.Result for paths, in the order given, as
    brelo.classify_files gives them. With folders, a path that is a folder on
    the workers stands for its files, by name. Each task classifies
    batch_size paths on one worker thread's classifier. A task that raises is
    run again up to retries times and a worker that dies has its tasks run
    elsewhere (the scheduler's allowed failures); a batch that still fails
    gives each of its pictures as an error, so none is lost. model and the
    picture options are checked before any picture."""
    brelo._check_options(fit, scale, background)
    if not isinstance(batch_size, int) or batch_size < 1:
        raise ValueError("batch_size takes a whole number from 1, not %r" % (batch_size,))
    paths = [os.fsdecode(p) for p in paths]
    if model is not None:
        problems = client.submit(_model_problems, model, pure=False).result()
        if problems:
            raise ValueError("\n".join(problems))
    if folders:
        paths = client.submit(_folder_files, paths, pure=False).result()
    batches = [paths[i:i + batch_size] for i in range(0, len(paths), batch_size)]
    tasks = client.map(_batch, batches, model=model, fit=fit, scale=scale, background=background,
                       retries=retries, pure=False)
    return _in_order(batches, tasks)


def _in_order(batches, tasks):
    # Dropping the iterator releases the tasks not yet read, which cancels them.
    tasks = list(tasks)
    for i, batch in enumerate(batches):
        task, tasks[i] = tasks[i], None
        try:
            outcomes = task.result()
        except Exception as e:  # the batch failed on the cluster, after its retries
            reason = "its task failed on the cluster (%s: %s)." % (type(e).__name__, e)
            outcomes = [(None, "could not classify %s: %s" % (path, reason)) for path in batch]
        for path, (probabilities, error) in zip(batch, outcomes):
            yield brelo.Result(path, probabilities, error)
