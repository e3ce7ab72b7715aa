"""The boosted models do not change with n_threads, bit for bit, on a table
large enough for the parallel paths: nodes of 32,768 rows and more build their
histograms in pieces, and the gradient and metric totals run in chunks."""

import os
import tempfile

import numpy as np
import pytest

from venlora import _native

# Above the row count from which a node's histogram is built in parallel
# pieces (32,768), so the root and its larger children take that path.
ROWS = 40000


def table():
    rng = np.random.default_rng(98)
    x = rng.standard_normal((ROWS, 5))
    x[:, 2] = np.round(x[:, 2] * 3)
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(ROWS)
    return np.ascontiguousarray(x), y, 0.5 + rng.random(ROWS)


def saved(model):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.json")
        model.save(path)
        with open(path, "rb") as f:
            return f.read()


def regressor(x, y, w, threads, weighted, **settings):
    m = _native.VenloraRegressor(n_estimators=4, max_depth=3, n_threads=threads, **settings)
    m.fit_arrays(x, y, sample_weight=w if weighted else None)
    # The explanations run on the model's threads too.
    return m, np.concatenate([m.predict_arrays(x), np.ravel(m.predict_feature_contributions_arrays(x[:2000]))])


def classifier(x, y, w, threads, weighted, classes, **settings):
    labels = np.digitize(y, np.quantile(y, np.linspace(0, 1, classes + 1)[1:-1])).astype(np.float64)
    m = _native.VenloraClassifier(n_estimators=2, max_depth=3, class_count=classes, n_threads=threads, **settings)
    m.fit_arrays(x, labels, sample_weight=w if weighted else None)
    return m, m.predict_proba_arrays(x)


CASES = [
    ("regressor, default splitters", lambda *a: regressor(*a, weighted=False)),
    ("regressor, default splitters, weighted", lambda *a: regressor(*a, weighted=True)),
    ("regressor, 64 bins, leaf penalty, weighted",
     lambda *a: regressor(*a, weighted=True, splitters=["axis_histogram:64"], constant_l2_regularization=0.5)),
    ("binary classifier, 256 bins, weighted",
     lambda *a: classifier(*a, weighted=True, classes=2, splitters=["axis_histogram:256"])),
    ("3-class classifier, 256 bins", lambda *a: classifier(*a, weighted=False, classes=3,
                                                           splitters=["axis_histogram:256"])),
]


@pytest.mark.parametrize("fit", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_large_fits_are_the_same_on_one_and_eight_threads(fit):
    x, y, w = table()
    one, one_out = fit(x, y, w, 1)
    eight, eight_out = fit(x, y, w, 8)
    # The saved file holds every split, leaf value and the training history.
    assert saved(one) == saved(eight)
    assert np.asarray(one_out).tobytes() == np.asarray(eight_out).tobytes()
