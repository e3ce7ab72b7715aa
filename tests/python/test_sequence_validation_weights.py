"""Validation-derived blend weights: inverse mean squared errors whose floor
for an exact fit neither a unit nor a shift of the data moves."""
import json

import numpy as np
import pytest

import venlora


def rows(values):
    return [{"series_id": "s", "row_id": f"r{i:02d}", "value": float(v)} for i, v in enumerate(values)]


def weights(candidates, actual, mode="validation"):
    text = json.dumps([{"name": name, "predictions": rows(v)} for name, v in candidates.items()])
    out = venlora.sequence_blend_value(text, actuals_json=json.dumps(rows(actual)), mode=mode)
    return json.loads(out)["weights"]


def inverse_error_weights(candidates, actual):
    raw = {name: 1.0 / np.mean((np.asarray(v) - actual) ** 2) for name, v in candidates.items()}
    total = sum(raw.values())
    return {name: w / total for name, w in raw.items()}


def frame(level=0.0, unit=1.0, zero=False):
    """Actuals about `level` and two candidates of RMSE 0.01 and 0.5 (times
    the unit), and one that matches the actuals exactly."""
    rng = np.random.default_rng(11)
    y = np.zeros(24) if zero else level + unit * rng.normal(size=24)
    near = y + unit * 0.01 * rng.choice([-1.0, 1.0], size=24)
    far = y + unit * 0.5 * rng.choice([-1.0, 1.0], size=24)
    return y, {"near": near, "far": far}, {"exact": y.copy(), "far": far}


@pytest.mark.parametrize("level", [0.0, 1e5, 1e6, -1e6, 1e9])
def test_weights_are_inverse_errors_at_any_level(level):
    # A cumulative total forecast within a unit: the errors do not grow with
    # the level, so neither may the floor.
    y, pair, with_exact = frame(level)
    found = weights(pair, y)
    expected = inverse_error_weights(pair, y)
    assert found == pytest.approx(expected, abs=1e-6)
    assert found["near"] == pytest.approx(0.99960016, abs=2e-6)
    assert weights(with_exact, y)["exact"] > 0.999


@pytest.mark.parametrize("mode", ["validation", "constrained"])
@pytest.mark.parametrize("zero", [False, True])
@pytest.mark.parametrize("unit", [1e-160, 1e-6, 1e6, 1e155, 1e300])
def test_weights_do_not_move_with_the_unit(unit, zero, mode):
    y1, pair1, exact1 = frame(zero=zero)
    y, pair, exact = frame(unit=unit, zero=zero)
    assert weights(pair, y, mode) == pytest.approx(weights(pair1, y1, mode), rel=1e-9, abs=0.0)
    # The constrained fit starts from these weights and stops once no weight
    # moves by more than 1e-12, which the exact fit's neighbour is near.
    tolerance = {"rel": 1e-9, "abs": 0.0} if mode == "validation" else {"abs": 2e-12}
    assert weights(exact, y, mode) == pytest.approx(weights(exact1, y1, mode), **tolerance)


def floor_weights(candidates, actual):
    """The exact-fit floor worked in NumPy: 1e-12 times the smaller positive
    of the largest error and the actuals' variance, 1e-300 without either."""
    mse = {name: np.mean((np.asarray(v) - actual) ** 2) for name, v in candidates.items()}
    scales = [s for s in (max(mse.values()), np.var(actual)) if s > 0]
    floor = 1e-12 * min(scales) if scales else 1e-300
    raw = {name: 1.0 / max(e, floor) for name, e in mse.items()}
    total = sum(raw.values())
    return {name: w / total for name, w in raw.items()}


@pytest.mark.parametrize("actual, candidates", [
    # The worst error (0.25 on two rows of four) is below the variance (1.25).
    ([1.0, 2.0, 3.0, 4.0], {"exact": [1.0, 2.0, 3.0, 4.0], "off": [1.5, 2.5, 3.0, 4.0]}),
    # The actuals vary less than the miss: their variance (1e-6) sets the floor.
    ([1e6, 1e6 + 2e-3, 1e6, 1e6 + 2e-3], {"exact": [1e6, 1e6 + 2e-3, 1e6, 1e6 + 2e-3],
                                          "off": [1e6 + 1.0, 1e6, 1e6 - 1.0, 1e6]}),
    # Constant actuals have no variance: the worst error alone.
    ([1e6] * 3, {"exact": [1e6] * 3, "off": [1e6 + 0.5, 1e6 - 0.5, 1e6]}),
    ([0.0] * 3, {"exact": [0.0] * 3, "off": [1e-9, -1e-9, 0.0]}),
    # Every candidate exact, on constant actuals: all weigh the same.
    ([2.0] * 3, {"a": [2.0] * 3, "b": [2.0] * 3, "c": [2.0] * 3}),
])
def test_an_exact_fit_takes_the_floor(actual, candidates):
    found = weights(candidates, np.asarray(actual))
    expected = floor_weights(candidates, np.asarray(actual))
    assert found == pytest.approx(expected, rel=1e-12)


def plain_weights(candidates, actual):
    """1 / mse in row order and plain floats, normalised in name order: the
    weights of every error above the floor, to the last bit."""
    raw = {}
    for name in sorted(candidates):
        s = 0.0
        for p, a in zip(candidates[name], actual):
            s += (p - a) * (p - a)
        raw[name] = 1.0 / (s / len(actual))
    total = 0.0
    for w in raw.values():
        total += w
    return {name: w / total for name, w in raw.items()}


@pytest.mark.parametrize("level, unit, spread", [
    (0.0, 1.0, [0.01, 0.5, 2.0]),
    (3.0, 1e-6, [1e-4, 0.3]),
    (-1e3, 1e6, [1e-3, 1.0, 7.0]),
    (1e4, 1.0, [3e-2, 1e-1]),
    # Near zero beside a miss far larger than the actuals: the close candidate
    # lies below 1e-12 times the worst error, yet above 1e-12 times the
    # actuals' mean square, and keeps its plain inverse error.
    (0.0, 1e-3, [1e-4, 1e4]),
])
def test_weights_above_the_floor_are_plain_inverse_errors(level, unit, spread):
    rng = np.random.default_rng(int(abs(level)) + len(spread))
    y = [level * unit + unit * x for x in rng.normal(size=9).tolist()]
    candidates = {f"c{j}": [a + unit * s * e for a, e in zip(y, rng.normal(size=9).tolist())]
                  for j, s in enumerate(spread)}
    mean_square = sum(a * a for a in y) / len(y)
    errors = [sum((p - a) ** 2 for p, a in zip(v, y)) / len(y) for v in candidates.values()]
    assert min(errors) > 1e-12 * mean_square
    assert weights(candidates, y) == plain_weights(candidates, y)


def test_misses_beyond_the_actuals_squared_range_still_weigh():
    # Errors of 1e200 about actuals near 1e-200 square beyond any double at
    # the actuals' scale; at the scale of all the values they weigh 4 : 1.
    y = [1e-200, -2e-200, 3e-200]
    candidates = {"a": [1e200, -1e200, 1e200], "b": [2e200, -2e200, 2e200]}
    assert weights(candidates, y) == pytest.approx({"a": 0.8, "b": 0.2}, rel=1e-12)
