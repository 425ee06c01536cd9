"""brelo.dask on a LocalCluster of two worker processes: brelo-classify's
results, in order, whatever the workers do."""

import os

import pytest
from distributed import Client, LocalCluster

import brelo.dask
from conftest import classify_lines, result_lines


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as c:
            yield c


@pytest.mark.parametrize("batch_size", [1, 5])
def test_classify_paths_gives_brelo_classifys_results(client, brelo_classify, pictures, batch_size):
    results = list(brelo.dask.classify_paths(client, pictures, batch_size=batch_size))
    assert [r.path for r in results] == pictures
    printed, errors = result_lines(results)
    assert (printed, errors) == classify_lines(brelo_classify, pictures)
    assert len(printed) > 40 and len(errors) >= 5


def test_each_worker_thread_keeps_one_classifier(client, pictures):
    def kept():
        return [id(c) for c in getattr(brelo.dask._worker_thread, "classifiers", {}).values()]

    def each_worker():
        return {w: client.submit(kept, workers=[w], pure=False).result() for w in client.scheduler_info()["workers"]}

    list(brelo.dask.classify_paths(client, pictures, batch_size=2))
    first = each_worker()
    list(brelo.dask.classify_paths(client, pictures[:10], batch_size=1))
    assert [len(ids) for ids in first.values()] == [1, 1]
    assert each_worker() == first


def test_a_folder_stands_for_its_files(client, brelo_classify, pictures):
    folder = os.path.dirname(pictures[0])
    files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    results = brelo.dask.classify_paths(client, [folder, pictures[-2]], folders=True)
    assert result_lines(results) == classify_lines(brelo_classify, files + [pictures[-2]])


def test_a_worker_that_dies_has_its_pictures_classified_elsewhere(client, brelo_classify, pictures, tmp_path):
    died = str(tmp_path / "died")

    def dies_once(paths, **options):
        if not os.path.exists(died):
            open(died, "w").close()
            os._exit(1)
        return brelo.dask._classify_batch(paths, **options)

    results = list(brelo.dask.classify_paths(client, pictures, batch_size=4, _batch=dies_once))
    assert os.path.exists(died)
    assert result_lines(results) == classify_lines(brelo_classify, pictures)


def test_a_batch_that_keeps_failing_gives_its_pictures_as_errors(client, pictures):
    def fails(paths, **options):
        raise MemoryError("no room")

    results = list(brelo.dask.classify_paths(client, pictures[:3], batch_size=2, retries=1, _batch=fails))
    assert [(r.path, r.probabilities) for r in results] == [(p, None) for p in pictures[:3]]
    assert [r.error for r in results] == [
        "could not classify %s: its task failed on the cluster (MemoryError: no room)." % p for p in pictures[:3]]
