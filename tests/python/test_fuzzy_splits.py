"""Soft splits on every splitter: a fuzzy fit is fuzzy whether the exact scan
or a histogram proposes its thresholds, and is explained and saved as such."""

import json

import numpy as np
import pytest

from venlora import _native

# A 0→1 step over [−1, 1]: 201 distinct values, so 256 bins hold every one.
X = np.linspace(-1.0, 1.0, 201)[:, None]
Y = (X[:, 0] > 0).astype(float)
GRID = np.linspace(-0.3, 0.3, 601)[:, None]
STUMP = dict(n_estimators=1, learning_rate=1.0, max_depth=1, min_samples_leaf=5, fuzzy=True, fuzzy_bandwidth=0.5)
HISTOGRAMS = ["axis_histogram:256", "axis_histogram:1024", "axis_histogram:64", "axis_histogram:16", "histogram"]


def stump(splitter, **settings):
    m = _native.VenloraRegressor(splitters=[splitter], **dict(STUMP, **settings))
    m.fit_arrays(X, Y)
    return m


def splits(model, tmp_path):
    path = tmp_path / "m.json"
    model.save(str(path))
    text = path.read_text()
    return text.count('"Fuzzy"'), text.count('"Axis"')


@pytest.mark.parametrize("kernel", ["linear", "gaussian", "epanechnikov"])
@pytest.mark.parametrize("splitter", ["axis_histogram:256", "axis_histogram:1024"])
def test_bins_holding_every_value_give_the_exact_soft_stump(splitter, kernel):
    # The bins' edges are then the midpoints the exact scan tries.
    exact = stump("axis", fuzzy_kernel=kernel).predict_arrays(GRID)
    binned = stump(splitter, fuzzy_kernel=kernel).predict_arrays(GRID)
    np.testing.assert_allclose(binned, exact, rtol=0, atol=1e-12)


@pytest.mark.parametrize("splitter", HISTOGRAMS)
def test_every_histogram_splitter_blends_across_the_threshold(splitter, tmp_path):
    p = np.asarray(stump(splitter).predict_arrays(GRID))
    # The linear kernel moves a row's weight by 1/(2·0.5) per unit: over a
    # grid step of 0.001 a prediction moves by about 0.001, where a hard
    # split jumps by about 1.
    assert np.abs(np.diff(p)).max() < 0.01
    at = stump(splitter).predict_arrays(np.array([[-0.1], [0.0], [0.1]]))
    assert 0.3 < at[0] < at[1] < at[2] < 0.7
    assert splits(stump(splitter), tmp_path) == (1, 1)


def test_a_zero_bandwidth_histogram_fit_stays_hard(tmp_path):
    m = stump("axis_histogram:64", fuzzy_bandwidth=0.0)
    p = np.asarray(m.predict_arrays(GRID))
    assert len(set(p)) == 2 and p[0] == pytest.approx(0.0, abs=1e-12) and p[-1] > 0.99
    assert splits(m, tmp_path) == (0, 1)


def test_a_fuzzy_histogram_model_is_refused_by_tree_shap():
    m = _native.VenloraRegressor(n_estimators=3, splitters=["axis_histogram:64"], fuzzy=True, fuzzy_bandwidth=0.3)
    m.fit_arrays(X, Y)
    assert m.fuzzy and m.fuzzy_bandwidth == 0.3
    with pytest.raises(ValueError, match="fuzzy routing need background-based SHAP"):
        m.predict_feature_contributions_arrays(GRID)
    with pytest.raises(ValueError, match="requires axis-aligned splits and constant leaves"):
        m.tree_shap_ensemble_json()


@pytest.mark.parametrize("splitter", ["axis", "axis_histogram:256", "axis_histogram:16"])
def test_the_classifier_splits_softly_on_every_splitter(splitter, tmp_path):
    m = _native.VenloraClassifier(n_estimators=3, learning_rate=1.0, max_depth=1, min_samples_leaf=5,
                                  splitters=[splitter], fuzzy=True, fuzzy_bandwidth=0.5)
    m.fit(X.tolist(), Y.astype(int).tolist())
    p = np.array(m.predict_proba(GRID.tolist()))[:, 1]
    assert np.abs(np.diff(p)).max() < 0.01 and p[0] < 0.5 < p[-1]
    path = tmp_path / "c.json"
    m.save(str(path))
    assert '"Fuzzy"' in path.read_text()
