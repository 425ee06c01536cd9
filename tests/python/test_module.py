"""brelo's Python package against the programs: brelo-prep's data files,
brelo-classify's lines, and the classifier's refusals."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import brelo
from conftest import classify_lines, result_lines


@pytest.fixture(scope="module")
def classifier():
    return brelo.Classifier()


@pytest.fixture(scope="module")
def inputs(pictures):
    """Three different pictures' inputs, as one batch."""
    return np.stack([brelo.prepare(p) for p in pictures[:3]])


@pytest.mark.parametrize("array, got", [
    (np.zeros((256, 256, 3)), "float64 array of shape (256, 256, 3)"),
    (np.zeros((256, 256, 3), np.float16), "float16 array of shape (256, 256, 3)"),
    (np.zeros((256, 256, 3), np.int32), "int32 array of shape (256, 256, 3)"),
    (np.zeros((256, 256), np.float32), "float32 array of shape (256, 256)"),
    (np.zeros((256, 256, 4), np.float32), "float32 array of shape (256, 256, 4)"),
    (np.zeros((3, 256, 256), np.float32), "float32 array of shape (3, 256, 256)"),
    (np.zeros((1, 1, 256, 256, 3), np.float32), "float32 array of shape (1, 1, 256, 256, 3)"),
    (np.zeros((196608,), np.float32), "float32 array of shape (196608,)"),
    (np.zeros((256, 256, 3), np.float32, order="F"), "non-contiguous float32 array of shape (256, 256, 3)"),
    (np.zeros((2, 256, 512, 3), np.float32)[:, :, ::2], "non-contiguous float32 array of shape (2, 256, 256, 3)"),
    ([[0.0] * 3] * 2, "float64 array of shape (2, 3)"),
    ("pixels", "<U6 array of shape ()"),
])
def test_classify_refuses_other_arrays(classifier, array, got):
    with pytest.raises(ValueError) as refused:
        classifier.classify(array)
    assert str(refused.value).endswith("not a " + got)


def test_batch_gives_each_picture_what_a_call_alone_gives(classifier, inputs):
    alone = np.stack([classifier.classify(x) for x in inputs])
    batch = classifier.classify(inputs)
    assert batch.dtype == np.float32 and batch.shape == (3, 3) and alone.shape == (3, 3)
    assert alone.tobytes() == batch.tobytes()
    assert classifier.classify(inputs[1:2]).tobytes() == alone[1:2].tobytes()  # a view, read where it is
    assert not np.array_equal(alone[0], alone[1])
    empty = classifier.classify(np.zeros((0, 256, 256, 3), np.float32))
    assert empty.shape == (0, 3)


def test_input_beyond_the_arithmetic_raises_and_the_next_call_is_unaffected(classifier, inputs):
    huge = np.full((256, 256, 3), 3e38, np.float32)
    with pytest.raises(ValueError, match="not a number"):
        classifier.classify(huge)
    with pytest.raises(ValueError, match="^picture 1 of the batch: .*not a number"):
        classifier.classify(np.stack([inputs[0], huge]))
    assert classifier.classify(inputs[0]).tobytes() == classifier.classify(inputs[:1])[0].tobytes()


def data_file(path):
    with open(path) as f:
        return np.array(f.read().split(), dtype=np.float32).reshape(256, 256, 3)


@pytest.mark.parametrize("options", [
    {},
    {"fit": "crop"},
    {"scale": "0..1", "background": "black"},
    {"fit": "crop", "scale": "0..255", "background": "#102030"},
])
def test_prepare_gives_brelo_preps_data_file(brelo_prep, pictures, tmp_path, options):
    arguments = [a for name, value in options.items() for a in ("--" + name, value)]
    converted = 0
    for picture in pictures:
        out = tmp_path / "out.txt"
        run = subprocess.run([brelo_prep, *arguments, picture, str(out)], capture_output=True, text=True)
        if run.returncode != 0:
            for source in (picture, ) + ((open(picture, "rb").read(),) if os.path.isfile(picture) else ()):
                with pytest.raises(brelo.ImageError) as refused:
                    brelo.prepare(source, **options)
                if isinstance(source, str):
                    assert run.stderr == "Error: %s\n" % refused.value
            continue
        expected = data_file(out)
        with open(picture, "rb") as f:
            for got in (brelo.prepare(picture, **options), brelo.prepare(f.read(), **options)):
                assert got.dtype == np.float32 and got.shape == (256, 256, 3)
                assert got.tobytes() == expected.tobytes(), picture
        converted += 1
    assert converted > 40


@pytest.mark.parametrize("call, sentence", [
    (lambda: brelo.Classifier(model="/no/such/model.onnx"), "/no/such/model.onnx"),
    (lambda: brelo.Classifier(threads=5000), "thread count 5000 is not 1 to 1024"),
    (lambda: brelo.Classifier(threads=0), "thread count 0 is not 1 to 1024"),
    (lambda: brelo.Classifier(arithmetic="approximate"), "arithmetic takes exact or fused, not 'approximate'"),
    (lambda: brelo.prepare(b"", fit="squash"), "fit takes stretch or crop, not 'squash'"),
    (lambda: brelo.prepare(b"", scale="0..2"), "scale takes -1..1, 0..1 or 0..255, not '0..2'"),
    (lambda: brelo.prepare(b"", background="grey"), "not 'grey'"),
    (lambda: brelo.classify_files([], jobs=0), "jobs takes a whole number from 1, not 0"),
    (lambda: brelo.classify_files([], fit="squash"), "fit takes stretch or crop"),
    (lambda: brelo.classify_files([], model="/no/such/model.onnx"), "/no/such/model.onnx"),
    (lambda: brelo.classify_files(["-", "-"]), "- is named twice: standard input can be read only once."),
])
def test_refused_arguments_raise_value_error_with_the_sentence(call, sentence):
    with pytest.raises(ValueError) as refused:
        call()
    assert sentence in str(refused.value)
    assert not isinstance(refused.value, brelo.ImageError)


@pytest.mark.parametrize("jobs", [1, 3, None])
def test_classify_files_gives_brelo_classifys_lines(brelo_classify, pictures, jobs):
    results = list(brelo.classify_files(pictures, jobs=jobs))
    assert [r.path for r in results] == pictures
    assert all(r.probabilities is None or (r.probabilities.dtype == np.float32 and r.probabilities.shape == (3,))
               for r in results)
    printed, errors = result_lines(results)
    assert (printed, errors) == classify_lines(brelo_classify, pictures)
    assert len(printed) > 40 and len(errors) >= 5


def test_classify_files_takes_brelo_classifys_options(brelo_classify, pictures):
    options = {"fit": "crop", "scale": "0..255", "background": "000000"}
    results = brelo.classify_files(pictures[::7], jobs=2, **options)
    arguments = [a for name, value in options.items() for a in ("--" + name, value)]
    assert result_lines(results) == classify_lines(brelo_classify, pictures[::7], *arguments)


def test_threads_with_a_classifier_each_or_one_shared_give_the_same_bits(classifier, inputs):
    alone = classifier.classify(inputs)
    own = [brelo.Classifier() for _ in range(2)]
    got = {}

    def run(name, network):
        got[name] = [network.classify(inputs).tobytes() for _ in range(3)]

    threads = [threading.Thread(target=run, args=(i, own[i])) for i in range(2)]
    threads += [threading.Thread(target=run, args=(2 + i, classifier)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == {i: [alone.tobytes()] * 3 for i in range(4)}


def test_classifiers_of_either_arithmetic_side_by_side_give_brelo_classifys_lines(brelo_classify, pictures):
    some = pictures[:4]
    exact, fused = brelo.Classifier(), brelo.Classifier(arithmetic="fused", threads=2)
    assert (exact.arithmetic, fused.arithmetic) == ("exact", "fused")
    for network, env in ((fused, dict(os.environ, BRELO_ARITHMETIC="fused")), (exact, None)):
        lines = ["%s: %s" % (p, " ".join("%g" % v for v in network.classify(brelo.prepare(p)))) for p in some]
        assert lines == classify_lines(brelo_classify, some, env=env)[0]
    assert classify_lines(brelo_classify, some)[0] != classify_lines(
        brelo_classify, some, env=dict(os.environ, BRELO_ARITHMETIC="fused"))[0]


def test_the_module_prints_nothing(pictures):
    script = """
import sys, numpy as np, brelo
c = brelo.Classifier()
for call in (lambda: c.classify(np.full((256, 256, 3), np.nan, np.float32)), lambda: brelo.prepare(sys.argv[1]),
             lambda: brelo.Classifier(model=sys.argv[1])):
    try:
        call()
    except (ValueError, brelo.ImageError):
        pass
list(brelo.classify_files(sys.argv[1:]))
"""
    run = subprocess.run([sys.executable, "-c", script, pictures[-1], *pictures[-4:]], capture_output=True)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"", b"")
