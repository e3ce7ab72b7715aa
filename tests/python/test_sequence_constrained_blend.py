"""The constrained sequence blend: never worse than its starting weights, never
refusing valid candidates, and close to the simplex optimum."""

import itertools
import json

import numpy as np
import pytest

from venlora import _native


def make_case(level, spread, biases, noise, seed, rows=24):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    actual = level + spread * np.sin(0.7 * t)
    columns = np.stack([actual + b + noise * rng.standard_normal(rows) for b in biases], axis=1)
    return columns, actual


def texts(columns, actual):
    def preds(values):
        return [{"series_id": "s", "row_id": f"r{i:02d}", "value": float(v)} for i, v in enumerate(values)]
    names = [chr(ord("a") + k) for k in range(columns.shape[1])]
    candidates = [{"name": n, "predictions": preds(columns[:, k])} for k, n in enumerate(names)]
    return json.dumps(candidates), json.dumps(preds(actual)), names


def mse(columns, actual, w):
    return float(np.mean((columns @ w - actual) ** 2))


def start_weights(columns, actual):
    inverse = 1.0 / np.maximum(np.mean((columns - actual[:, None]) ** 2, axis=0), 1e-12)
    return inverse / inverse.sum()


def simplex_optimum(columns, actual):
    """Exhaustive active-set solve: least squares with the weights summing to
    one on every support, keeping the non-negative solutions."""
    k = columns.shape[1]
    best = np.inf
    for size in range(1, k + 1):
        for support in itertools.combinations(range(k), size):
            x = columns[:, support]
            kkt = np.zeros((size + 1, size + 1))
            kkt[:size, :size] = 2 * x.T @ x
            kkt[:size, size] = kkt[size, :size] = 1.0
            try:
                solution = np.linalg.solve(kkt, np.concatenate([2 * x.T @ actual, [1.0]]))[:size]
            except np.linalg.LinAlgError:
                continue  # more names than rows: a smaller support holds the optimum
            if (solution >= -1e-12).all():
                w = np.zeros(k)
                w[list(support)] = np.maximum(solution, 0.0)
                best = min(best, mse(columns, actual, w))
    return best


def part_descent(columns, actual):
    """The 200 fixed steps in the blend's own order of summation, in plain
    floats, so that a case it ends well must come back bit for bit."""
    n, k = columns.shape
    cols = [[float(v) for v in columns[:, j]] for j in range(k)]
    act = [float(v) for v in actual]
    raw = []
    for j in range(k):
        s = 0.0
        for r in range(n):
            e = cols[j][r] - act[r]
            s += e * e
        raw.append(1.0 / max(s / n, 1e-12))
    total = 0.0
    for x in raw:
        total += x
    w = [x / total for x in raw]
    for _ in range(200):
        residual = []
        for r in range(n):
            b = 0.0
            for j in range(k):
                b += w[j] * cols[j][r]
            residual.append(b - act[r])
        grad = []
        for j in range(k):
            s = 0.0
            for r in range(n):
                s += 2.0 * residual[r] * cols[j][r]
            grad.append(s / n)
        w = [max(0.0, w[j] - 0.05 * grad[j]) for j in range(k)]
        total = 0.0
        for x in w:
            total += x
        w = [x / total for x in w]
    return w


CASES = {
    # The fixed step overshoots and ends on one candidate, worse than the start.
    "near 10": make_case(10.0, 0.5, (0.9, 0.5, -0.5), 0.8, seed=3),
    # Every weight is clipped to zero: refused today.
    "10 +- 3": make_case(10.0, 3.0, (0.8, 0.5, 0.9), 0.5, seed=3),
    "100 +- 10": make_case(100.0, 10.0, (0.5, 0.3, -0.1), 1.0, seed=3),
    # More candidates than rows, refused today.
    "wide": make_case(10.0, 3.0, (0.9, 0.5, 0.7, 0.2, 0.8, 0.1), 0.8, seed=1, rows=4),
    # Near zero the fixed step ends close to the optimum, 0.6 % above it.
    "ends well": make_case(0.0, 1.0, (0.0, 0.0, 0.0), 0.3, seed=0),
}


def one_candidate_best():
    """Two copies of the first candidate shifted further from the actuals: the
    optimum is the first candidate alone, where the fixed step ends too."""
    rng = np.random.default_rng(0)
    actual = np.sin(0.7 * np.arange(24))
    first = actual + 0.2 + 0.1 * rng.standard_normal(24)
    return np.stack([first, first + 0.5, first + 1.0], axis=1), actual


def small_values(biases, noise, seed, rows=24, level=0.1, spread=0.05):
    return make_case(level, spread, biases, noise, seed, rows)


def one_much_better():
    # Values about 0.1, the other two sharing the first one's errors, doubled,
    # and biased: the fixed step barely leaves the start, 1.38 times as bad as
    # the first candidate alone.
    rng = np.random.default_rng(0)
    actual = 0.1 + 0.05 * np.sin(0.7 * np.arange(24))
    e = 0.01 * rng.standard_normal(24)
    return np.stack([actual + 0.5 * e, actual + 0.01 + e, actual + 0.015 + e], axis=1), actual


def nearly_equal():
    # The second candidate is the first one shifted by 0.001 of the values'
    # range: the descent from the start needs more than its iteration count
    # and stops 1.38 times as bad as the first candidate alone.
    rng = np.random.default_rng(0)
    actual = np.sin(0.7 * np.arange(200))
    e = np.abs(rng.standard_normal(200))
    return np.stack([actual + 1e-3 * e, actual + 1e-3 * (e + 1)], axis=1), actual


SCALED = {
    "about 0.1": small_values((0.02, -0.01, 0.03), 0.02, seed=0),
    "five names, 200 rows": small_values((0.02, -0.01, 0.03, 0.0, 0.01), 0.02, seed=1, rows=200),
    "four alike, 500 rows": small_values((0.0, 0.0, 0.0, 0.0), 0.01, seed=2, rows=500),
    "one much better": one_much_better(),
    "nearly equal": nearly_equal(),
}


@pytest.mark.parametrize("name", list(CASES))
def test_constrained_blend_reaches_the_simplex_optimum(name):
    columns, actual = CASES[name]
    candidates, actuals, names = texts(columns, actual)
    out = json.loads(_native.sequence_blend_value(candidates, None, actuals, "constrained"))
    w = np.array([out["weights"][n] for n in names])
    assert (w >= 0).all() and w.sum() == pytest.approx(1.0, abs=1e-12)
    got = mse(columns, actual, w)
    assert got <= mse(columns, actual, start_weights(columns, actual)) * (1 + 1e-12)
    assert got <= simplex_optimum(columns, actual) * 1.01
    blended = [p["value"] for p in out["predictions"]]
    assert blended == pytest.approx((columns @ w).tolist(), rel=1e-12)


def test_a_descent_that_ends_at_the_optimum_is_kept_bit_for_bit():
    columns, actual = one_candidate_best()
    candidates, actuals, names = texts(columns, actual)
    want = part_descent(columns, actual)
    assert mse(columns, actual, np.array(want)) == pytest.approx(simplex_optimum(columns, actual), rel=1e-12)
    out = json.loads(_native.sequence_blend_value(candidates, None, actuals, "nonnegative"))
    assert [out["weights"][n] for n in names] == want


@pytest.mark.parametrize("name", list(SCALED))
def test_the_weights_do_not_depend_on_the_values_scale(name):
    # The fixed step moves weights by the gradient's size, which scales with
    # the values: near 0.1 it barely leaves the start, near 100 it overshoots.
    # The answer is the simplex optimum at every scale.
    columns, actual = SCALED[name]
    optimum = simplex_optimum(columns, actual)
    best_single = min(mse(columns, actual, np.eye(columns.shape[1])[k]) for k in range(columns.shape[1]))
    found = []
    for scale in (1e-3, 1.0, 1e3):
        candidates, actuals, names = texts(columns * scale, actual * scale)
        out = json.loads(_native.sequence_blend_value(candidates, None, actuals, "constrained"))
        w = np.array([out["weights"][n] for n in names])
        assert (w >= 0).all() and w.sum() == pytest.approx(1.0, abs=1e-12)
        got = mse(columns, actual, w)
        assert got <= optimum * 1.01 and got <= best_single * (1 + 1e-12), scale
        found.append(w)
    np.testing.assert_allclose(found[0], found[1], rtol=0, atol=1e-6)
    np.testing.assert_allclose(found[2], found[1], rtol=0, atol=1e-6)


@pytest.mark.parametrize("shift,scale", [(0.0, 1.0), (1e6, 1.0), (-50.0, 1e3), (0.0, 1e150)])
def test_the_result_does_not_depend_on_the_data_level(shift, scale):
    # The objective on the simplex moves with the values, so the weights
    # found for a shifted and scaled copy stay optimal; overflow-sized values
    # are still solved.
    columns, actual = CASES["100 +- 10"]
    columns, actual = (columns - 100.0) * scale + shift, (actual - 100.0) * scale + shift
    candidates, actuals, names = texts(columns, actual)
    out = json.loads(_native.sequence_blend_value(candidates, None, actuals, "constrained"))
    w = np.array([out["weights"][n] for n in names])
    base_columns, base_actual = CASES["100 +- 10"]
    assert mse(base_columns, base_actual, w) <= simplex_optimum(base_columns, base_actual) * 1.01


def test_constrained_blend_repeats_and_handles_equal_candidates():
    columns, actual = CASES["10 +- 3"]
    candidates, actuals, _ = texts(columns, actual)
    first = _native.sequence_blend_value(candidates, None, actuals, "constrained")
    assert _native.sequence_blend_value(candidates, None, actuals, "constrained") == first
    # Identical candidates far from zero: any weighting blends the same, and
    # the start stands.
    same = np.full((6, 3), 250.0)
    candidates, actuals, names = texts(same, np.full(6, 240.0))
    out = json.loads(_native.sequence_blend_value(candidates, None, actuals, "constrained"))
    assert [out["weights"][n] for n in names] == pytest.approx([1 / 3] * 3, rel=1e-15)
