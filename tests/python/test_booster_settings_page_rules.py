"""What docs/booster.md says of an empty splitter list and of the leaf-size
limit under sample weights."""

import numpy as np
import pytest

import venlora


def test_an_empty_splitter_list_is_auto():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((3000, 3)))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(3000)

    def predictions(splitters):
        model = venlora.VenloraRegressor(n_estimators=20, splitters=splitters)
        model.fit_arrays(x, y)
        return np.array(model.predict_arrays(x))

    empty = predictions([])
    assert np.array_equal(empty, predictions(["auto"]))
    assert np.array_equal(empty, predictions(["axis_histogram:512"]))   # what auto resolves to here
    assert not np.array_equal(empty, predictions(["axis"]))


@pytest.mark.parametrize("min_samples_leaf,gap", [(20, (0.05, 0.2)), (1, (0.0, 1e-12))])
def test_min_samples_leaf_counts_rows_not_weight(min_samples_leaf, gap):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (60, 1)))
    y = np.sin(3 * x[:, 0]) + 0.1 * rng.standard_normal(60)
    weight = np.where(np.arange(60) % 2 == 0, 2.0, 1.0)
    weighted = venlora.VenloraRegressor(n_estimators=20, min_samples_leaf=min_samples_leaf, splitters=["axis"])
    weighted.fit_arrays(x, y, sample_weight=weight)
    copied = venlora.VenloraRegressor(n_estimators=20, min_samples_leaf=min_samples_leaf, splitters=["axis"])
    copied.fit_arrays(np.ascontiguousarray(np.vstack([x, x[weight == 2]])), np.concatenate([y, y[weight == 2]]))
    difference = np.abs(np.array(weighted.predict_arrays(x)) - np.array(copied.predict_arrays(x))).max()
    assert gap[0] <= difference <= gap[1]
    if min_samples_leaf == 20:
        assert round(float(difference), 2) == 0.10
