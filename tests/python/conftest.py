"""The programs the Python package is held to, and pictures for it: every
sample picture at two sizes, and files brelo-prep refuses."""

import os
import subprocess

import pytest


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.fail("%s names no program: run these tests through ctest" % name)
    return path


@pytest.fixture(scope="session")
def brelo_prep():
    return program("BRELO_PREP")


@pytest.fixture(scope="session")
def brelo_classify():
    return program("BRELO_CLASSIFY")


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    """Paths of a few dozen pictures, refused ones among them, as brelo-classify takes them."""
    folder = tmp_path_factory.mktemp("pictures")
    for width, height in ((40, 30), (300, 257)):
        into = folder / ("%dx%d" % (width, height))
        into.mkdir()
        subprocess.run([program("MAKE_SAMPLE_IMAGES"), str(into), str(width), str(height)], check=True)
    refused = folder / "refused"
    refused.mkdir()
    (refused / "empty.png").write_bytes(b"")
    (refused / "text.jpg").write_bytes(b"not a picture\n")
    whole = (folder / "40x30" / "png-rgb.png").read_bytes()
    (refused / "truncated.png").write_bytes(whole[: len(whole) // 2])
    paths = sorted(str(p) for p in folder.rglob("*") if p.is_file())
    return paths + [str(folder / "missing.png"), str(refused)]


def classify_lines(brelo_classify, paths, *options, env=None):
    """brelo-classify's result lines and error lines."""
    run = subprocess.run([brelo_classify, *options, "--", *paths], capture_output=True, text=True,
                         env=env)
    assert run.returncode in (0, 2), run.stderr
    return run.stdout.splitlines(), run.stderr.splitlines()


def result_lines(results):
    """Results as brelo-classify prints them (probabilities as %g)."""
    printed, errors = [], []
    for r in results:
        if r.error is None:
            printed.append("%s: %s" % (r.path, " ".join("%g" % p for p in r.probabilities)))
        else:
            assert r.probabilities is None
            errors.append("Error: " + r.error)
    return printed, errors
