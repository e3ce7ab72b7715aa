import math

import numpy as np
import pytest

from venlora import _native

NAN = math.nan
BAD = "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"


def invalid(text):
    return pytest.raises(ValueError, match="^" + __import__("re").escape("invalid input: " + text) + "$")


def rho(q, r):
    return np.maximum(q * r, (q - 1) * r)


def test_scores_match_numpy_formulas():
    rng = np.random.default_rng(3)
    y, p = rng.normal(size=500), rng.normal(size=500)
    w = rng.uniform(size=500)
    lo = p - rng.uniform(0, 2, size=500)
    hi = p + rng.uniform(0, 2, size=500)
    q = np.array([0.05, 0.3, 0.5, 0.9])
    rows = p[:, None] + np.array([-1.5, -0.4, 0.0, 1.2])
    t = (rng.uniform(size=500) < 0.4).astype(float)
    pr = rng.uniform(size=500)
    covered = (lo <= y) & (y <= hi)
    cases = [
        (_native.prob_pinball_loss_value(y, p, 0.3), rho(0.3, y - p).mean()),
        (_native.prob_pinball_loss_value(y, p, 0.3, sample_weight=w), (rho(0.3, y - p) * w).sum() / w.sum()),
        (_native.prob_interval_coverage_value(y, lo, hi), covered.mean()),
        (_native.prob_interval_coverage_value(y, lo, hi, None, w), (covered * w).sum() / w.sum()),
        (_native.prob_mean_interval_width_value(lo, hi), (hi - lo).mean()),
        (_native.prob_mean_interval_width_value(lo, hi, sample_weight=w), ((hi - lo) * w).sum() / w.sum()),
        (_native.prob_crps_approximation_value(y, q, rows), 2 * rho(q, y[:, None] - rows).mean()),
        (_native.prob_brier_score_value(t, pr), ((pr - t) ** 2).mean()),
        (_native.prob_brier_score_value(t, pr, sample_weight=w), (((pr - t) ** 2) * w).sum() / w.sum()),
    ]
    for got, expected in cases:
        assert got == pytest.approx(expected, rel=1e-12)
    # Weighted interval score, normalised by 0.5 + sum alpha / 2.
    alphas = [0.2, 0.5]
    bounds = [(a, p - 2 / a * 0.3, p + 2 / a * 0.3) for a in alphas]
    total = 0.5 * np.abs(y - p).sum()
    for a, l, u in bounds:
        score = (u - l) + 2 / a * np.maximum(l - y, 0) + 2 / a * np.maximum(y - u, 0)
        total += (score * a / 2).sum()
    expected = total / ((0.5 + sum(a / 2 for a in alphas)) * len(y))
    assert _native.prob_weighted_interval_score_value(y, p, bounds) == pytest.approx(expected, rel=1e-12)


def test_numpy_arrays_and_lists_give_the_same_values():
    rng = np.random.default_rng(5)
    y, p, w = rng.normal(size=300), rng.normal(size=300), rng.uniform(size=300)
    rows = np.stack([p - 1, p, p + 1], axis=1)
    levels = np.array([0.1, 0.5, 0.9])
    assert _native.prob_pinball_loss_value(y, p, 0.7, None, w) == _native.prob_pinball_loss_value(
        y.tolist(), tuple(p), 0.7, None, list(w))
    assert _native.prob_crps_approximation_value(y, levels, rows) == _native.prob_crps_approximation_value(
        list(y), list(levels), rows.tolist())
    # A strided view and a float32 array read through the sequence protocol.
    assert _native.prob_pinball_loss_value(y[::2], p[::2], 0.5) == _native.prob_pinball_loss_value(
        list(y[::2]), list(p[::2]), 0.5)
    y32 = y.astype(np.float32)
    assert _native.prob_pinball_loss_value(y32, p, 0.5) == _native.prob_pinball_loss_value(
        [float(v) for v in y32], p, 0.5)
    assert _native.prob_pit_bins_value(y, levels, rows, 5) == _native.prob_pit_bins_value(
        list(y), list(levels), rows.tolist(), 5)
    # Column-major and sliced two-dimensional arrays read element by element.
    fortran = np.asfortranarray(rows)
    assert _native.prob_crps_approximation_value(y, levels, fortran) == _native.prob_crps_approximation_value(
        y, levels, rows.tolist())
    wide = np.stack([p - 1, p - 0.5, p, p + 0.5, p + 1], axis=1)[:, ::2]
    assert _native.prob_crps_approximation_value(y, levels, wide) == _native.prob_crps_approximation_value(
        y, levels, wide.tolist())


def test_worked_values():
    assert _native.prob_pinball_loss_value([1, 2, 3], [2, 2, 1], 0.5) == 0.5
    assert _native.prob_interval_coverage_value([1, 2], [1, 0], [2, 1]) == 0.5
    assert _native.prob_mean_interval_width_value([1, 1], [1, 1]) == 0.0
    assert _native.prob_crps_approximation_value([1, 4], [0.5], [[2], [2]]) == 1.5
    assert _native.prob_brier_score_value([1, 0], [0.5, 0.5]) == 0.25
    assert _native.prob_pit_bins_value([0.5, 2.5, 2.0], [0.1, 0.5, 0.9], [[1, 2, 3]] * 3, 4) == \
        '{"edges":[0.0,0.25,0.5,0.75,1.0],"counts":[1,0,2,0]}'
    assert _native.prob_pit_bins_value([2.5], [0.1, 0.5, 0.9], [[1, 3, 2]], 10) == \
        '{"edges":[0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0],"counts":[0,1,0,0,0,0,0,0,0,0]}'
    assert _native.prob_pit_bins_value([1.0], [], [[]], 1) == '{"edges":[0.0,1.0],"counts":[1]}'


MESSAGES = [
    (lambda: _native.prob_pinball_loss_value([1], [NAN, 1], 0.5), "prediction must contain only finite values"),
    (lambda: _native.prob_pinball_loss_value([], [], 0.5), "actual and prediction must contain at least one value"),
    (lambda: _native.prob_pinball_loss_value([], [1], 0.5), "actual and prediction must have the same length"),
    (lambda: _native.prob_pinball_loss_value([1], [1], 0.0),
     "quantile must be finite and strictly between zero and one"),
    (lambda: _native.prob_pinball_loss_value([1], [1], 0.5, "tpu", [-1]), BAD),
    (lambda: _native.prob_pinball_loss_value([1, 2], [1, 2], 0.5, None, [0, 0]),
     "sample_weight must contain at least one positive value"),
    (lambda: _native.prob_pinball_loss_value([1, 2], [1, 2], 0.5, None, [NAN, 1]),
     "sample_weight must contain only finite values"),
    # An empty weight list is present, not absent.
    (lambda: _native.prob_pinball_loss_value([1], [1], 0.5, None, []), "actual and sample_weight must have the same length"),
    (lambda: _native.prob_interval_coverage_value([1], [1], [1], "tpu", [-1]), "sample_weight must be nonnegative"),
    (lambda: _native.prob_interval_coverage_value([1], [1], [1], "tpu"), BAD),
    (lambda: _native.prob_interval_coverage_value([1, 2], [0, 3], [2, 2]),
     "lower bounds must be less than or equal to upper bounds"),
    (lambda: _native.prob_mean_interval_width_value([NAN], [1]), "actual must contain only finite values"),
    (lambda: _native.prob_mean_interval_width_value([1, 2], [3]), "actual and upper must have the same length"),
    (lambda: _native.prob_mean_interval_width_value([1], [1], "tpu", [-1]), "sample_weight must be nonnegative"),
    (lambda: _native.prob_crps_approximation_value([], [0.5], []), "actual must contain at least one value"),
    (lambda: _native.prob_crps_approximation_value([1], [1.0], [[1]]), "alpha must be finite and in (0, 1)"),
    (lambda: _native.prob_crps_approximation_value([1], [0.5], [[1, 2]]),
     "each prediction row must match quantiles length"),
    (lambda: _native.prob_crps_approximation_value([1, 2], [], [[], []]), "quantiles must contain at least one value"),
    (lambda: _native.prob_weighted_interval_score_value([1], [1], []),
     "intervals must contain at least one central interval"),
    (lambda: _native.prob_weighted_interval_score_value([1], [1], [(0.5, [2], [1])]),
     "lower bounds must be less than or equal to upper bounds"),
    (lambda: _native.prob_weighted_interval_score_value([1], [1], [(0.5, [1], [1])], "tpu"), BAD),
    (lambda: _native.prob_brier_score_value([0.5], [0.5]), "targets must contain only zero and one"),
    (lambda: _native.prob_brier_score_value([1], [1.5]), "probabilities must be between zero and one"),
    (lambda: _native.prob_brier_score_value([1], [1], None, [1, 1]),
     "targets and sample_weight must have the same length"),
    (lambda: _native.prob_pit_bins_value([1], [0.5], [[1]], 0, "tpu"), "bins must be positive"),
    (lambda: _native.prob_pit_bins_value([1], [0.5], [[1]], 2 ** 40), "bins must be at most 16777216"),
    (lambda: _native.prob_pit_bins_value([1], [0.5], [[1]], 3, "tpu"), BAD),
]


@pytest.mark.parametrize("call,message", MESSAGES)
def test_messages_in_their_order(call, message):
    with invalid(message):
        call()


def test_conversions_are_refused_before_any_check():
    with pytest.raises(TypeError, match="^argument 'actual': "):
        _native.prob_pinball_loss_value("12", [1], 0.5)
    with pytest.raises(TypeError, match="^argument 'predictions': "):
        _native.prob_crps_approximation_value([1], [0.5], ["1"])
    with pytest.raises(TypeError, match="^argument 'backend': "):
        _native.prob_brier_score_value([1], [1], 3)
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        _native.prob_weighted_interval_score_value([1], [1], [(0.5, [1])])
    with pytest.raises(TypeError, match="^argument 'intervals': "):
        _native.prob_weighted_interval_score_value([1], [1], [[0.5, [1], [1]]])
    with pytest.raises(OverflowError):
        _native.prob_pit_bins_value([1], [0.5], [[1]], -1)
    with pytest.raises(TypeError):
        _native.prob_pinball_loss_value([1], [1])
