"""Disc splits where the squared distances from a centre overflow double's
range: the search and the routing measure them in units of a power of two, so
coordinates x 1e155 and beyond find the disc of unit 1 (before, every such row
went right at every radius and the tree took an axis split)."""

import json

import numpy as np
import pytest

from venlora import _native

VenloraRegressor = _native.VenloraRegressor


def _disc(unit):
    # docs/booster.md's disc: radius 0.3 at (0.5, 0.3) in 800 points over [-1, 1]^2.
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, (800, 2))
    inside = ((x[:, 0] - 0.5) ** 2 + (x[:, 1] - 0.3) ** 2) < 0.09
    return np.ascontiguousarray(x * unit), inside.astype(float) + rng.normal(0, 0.02, 800), inside


def _fit(unit, loss, threads=1):
    x, y, inside = _disc(unit)
    m = VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, splitters=["axis", "gaussian_2d"],
                         loss=loss, n_threads=threads)
    m.fit(x, y)
    return m, x, inside


def _split(model, tmp_path, name="m.json"):
    path = tmp_path / name
    model.save(str(path))
    return json.loads(path.read_text())["trees"][0]["root"]["Branch"]["split"], path


# l2 takes the sorted fast path, l1 the exact one.
@pytest.mark.parametrize("loss", ["l2", "l1"])
@pytest.mark.parametrize("unit", [1e155, 1e300, 2.0 ** 600, 2.0 ** 1000])
def test_disc_at_units_past_the_squares_range_is_the_disc_of_unit_one(unit, loss, tmp_path):
    reference, x1, inside = _fit(1.0, loss)
    model, x, _ = _fit(unit, loss)
    split, path = _split(model, tmp_path)
    unit_split, _ = _split(reference, tmp_path, "unit.json")
    assert "Gaussian2D" in split and "Gaussian2D" in unit_split
    assert split["Gaussian2D"]["radius"] == pytest.approx(unit_split["Gaussian2D"]["radius"] * unit, rel=1e-12)
    got = np.array(model.predict(x))
    np.testing.assert_array_equal(got, np.array(reference.predict(x1)))
    np.testing.assert_array_equal(np.array(VenloraRegressor.load(str(path)).predict(x)), got)
    assert np.sqrt(np.mean((got - inside) ** 2)) < 0.08
    np.testing.assert_array_equal(np.array(_fit(unit, loss, threads=8)[0].predict(x)), got)


# A disc fit at unit 1 still sends rows whose squares overflow to its outside,
# as they always went: a stored model routes every row as it did.
def test_disc_of_unit_one_routes_far_rows_outside():
    model, x, inside = _fit(1.0, "l2")
    outside_value = np.array(model.predict(x))[~inside][0]
    far = np.ascontiguousarray([[1e200, 0.0], [-1e308, 1e308], [3e154, 4e154]])
    np.testing.assert_array_equal(np.array(model.predict(far)), [outside_value] * 3)


# One row far beyond the rest goes right at every radius, whether its squares
# fit (1e20), need a power of two that leaves the rest their digits (1e200),
# or would need one that flushes the rest's squares (1e308: no power then):
# the other rows' tree is the same.
@pytest.mark.parametrize("loss", ["l2", "l1"])
def test_one_far_row_leaves_the_other_rows_tree(loss):
    def predictions(far):
        x, y, _ = _disc(1.0)
        x[17] = [far, far * 0.5]
        m = VenloraRegressor(n_estimators=5, max_depth=3, min_samples_leaf=3, splitters=["axis", "gaussian_2d"],
                             loss=loss)
        m.fit(x, y)
        return np.delete(np.array(m.predict(x)), 17)
    reference = predictions(1e20)
    for far in (1e200, 1e308):
        np.testing.assert_array_equal(predictions(far), reference)
