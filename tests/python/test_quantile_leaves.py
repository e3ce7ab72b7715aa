"""Quantile leaves in the target's own units: each leaf of a quantile fit is the
weighted alpha-quantile of the residuals (target minus current prediction) of
its training rows, so accuracy does not depend on the unit of the target."""
import json

import numpy as np
import pytest

from venlora import _native

VenloraRegressor = _native.VenloraRegressor
QuantileRegressorSet = _native.QuantileRegressorSet


def weighted_quantile(values, weights, alpha):
    # First sorted value whose running weight reaches alpha times the total;
    # pairs without a positive weight are left out.
    keep = weights > 0
    v, w = values[keep], weights[keep]
    if len(v) == 0:
        return 0.0
    order = np.argsort(v, kind="stable")
    running = np.cumsum(w[order])
    return float(v[order][np.argmax(running >= alpha * running[-1])])


def pinball(alpha, y, p):
    d = y - p
    return float(np.mean(np.maximum(alpha * d, (alpha - 1) * d)))


def routing(split, x):
    """Each row's left and right routing weights; soft within a fuzzy band."""
    if "Fuzzy" in split:
        fuzzy = split["Fuzzy"]
        assert fuzzy["kernel"] == "Linear"
        axis = fuzzy["base"]["Axis"]
        margin = x[:, axis["feature"]] - axis["threshold"]
        k = np.clip(1.0 - np.abs(margin) / fuzzy["bandwidth"], 0.0, 1.0)
        left = 0.5 * k + (1.0 - k) * (margin <= 0.0)
    else:
        axis = split["Axis"]
        left = (x[:, axis["feature"]] <= axis["threshold"]).astype(float)
    return left, 1.0 - left


def walk(node, x):
    if "Leaf" in node:
        return np.full(len(x), node["Leaf"]["value"])
    branch = node["Branch"]
    left, right = routing(branch["split"], x)
    return left * walk(branch["left"], x) + right * walk(branch["right"], x)


def check_leaves(node, x, residual, w, alpha, monotone, lower=-np.inf, upper=np.inf):
    """Holds every leaf under `node` to the residual-quantile rule; returns the leaf count."""
    if "Leaf" in node:
        leaf = node["Leaf"]
        expected = min(max(weighted_quantile(residual, w, alpha), lower), upper)
        assert leaf["value"] == expected
        d = residual - expected
        assert np.isclose(leaf["training_loss"], np.sum(w * np.maximum(alpha * d, (alpha - 1) * d)), rtol=1e-12)
        return 1
    branch = node["Branch"]
    # A row reaches a side with its weight times its routing weight there.
    sides = [(rows := share > 0, w[rows] * share[rows]) for share in routing(branch["split"], x)]
    bounds = [(lower, upper), (lower, upper)]
    direction = monotone[branch["split"]["Axis"]["feature"]] if monotone else 0
    if direction:
        # Growth bounds the two sides at the middle of their own values.
        vl, vr = (weighted_quantile(residual[rows], ws, alpha) for rows, ws in sides)
        mid = min(max(0.5 * (vl + vr), lower), upper)
        bounds = [(lower, mid), (mid, upper)] if direction > 0 else [(mid, upper), (lower, mid)]
    return sum(
        check_leaves(branch[name], x[rows], residual[rows], ws, alpha, monotone, *bound)
        for name, (rows, ws), bound in zip(("left", "right"), sides, bounds)
    )


def check_model_record(record, x, y, w, alpha, monotone=None):
    """Replays a fitted quantile model round by round against the reference rule."""
    assert record["init_prediction"] == weighted_quantile(y, w, alpha)
    p = np.full(len(y), record["init_prediction"])
    leaves = 0
    for tree in record["trees"]:
        leaves += check_leaves(tree["root"], x, y - p, w, alpha, monotone)
        p = p + record["learning_rate"] * walk(tree["root"], x)
    assert leaves > len(record["trees"])  # the trees did split
    return p


def fixture(rows=160, seed=3, scale=50.0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-2, 2, size=(rows, 2))
    y = scale * (x[:, 0] + 0.5 * np.sin(3 * x[:, 1]) + 0.3 * rng.standard_normal(rows))
    w = rng.uniform(0.5, 2.0, rows)
    w[::17] = 0.0
    return np.ascontiguousarray(x), y, w


@pytest.mark.parametrize(
    "extra",
    [
        dict(),
        dict(splitters=["axis_histogram:16"]),
        dict(monotonic_constraints=[1, 0]),
        dict(monotonic_constraints=[-1, 0]),
        dict(fuzzy=True, fuzzy_bandwidth=0.4),
    ],
)
@pytest.mark.parametrize("alpha", [0.3, 0.5, 0.85])
def test_leaves_are_weighted_quantiles_of_the_residuals(tmp_path, alpha, extra):
    x, y, w = fixture()
    if extra.get("monotonic_constraints", [0])[0] < 0:
        y = -y
    m = VenloraRegressor(n_estimators=4, learning_rate=0.5, max_depth=2, min_samples_leaf=5, loss="quantile",
                         quantile_alpha=alpha, **extra)
    m.fit_arrays(x, y, sample_weight=w)
    m.save(str(tmp_path / "m.json"))
    record = json.loads((tmp_path / "m.json").read_text())
    p = check_model_record(record, x, y, w, alpha, extra.get("monotonic_constraints"))
    assert np.allclose(np.asarray(m.predict_arrays(x)), p, rtol=1e-12, atol=0.0)
    # Leaves move the prediction in the target's units, far beyond the
    # pseudo-residuals' range of [alpha - 1, alpha].
    assert np.max(np.abs(p - record["init_prediction"])) > 10.0


def test_monotone_quantile_fit_holds_its_direction_in_the_targets_units():
    x, y, _ = fixture(rows=400, seed=5, scale=100.0)
    m = VenloraRegressor(n_estimators=30, learning_rate=0.3, max_depth=3, min_samples_leaf=5, loss="quantile",
                         quantile_alpha=0.7, monotonic_constraints=[1, 0])
    m.fit_arrays(x, y)
    grid = np.linspace(-2.5, 2.5, 101)
    for other in (-1.5, 0.0, 0.7):
        p = np.asarray(m.predict_arrays(np.ascontiguousarray(np.column_stack([grid, np.full_like(grid, other)]))))
        assert np.all(np.diff(p) >= 0.0)
        assert p[-1] - p[0] > 100.0


def scale_table(seed=11):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-2, 2, size=(900, 4))
    y = 3 * np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + rng.laplace(scale=0.5, size=900)
    return np.ascontiguousarray(x[:600]), y[:600], np.ascontiguousarray(x[600:]), y[600:]


SMALL = dict(n_estimators=60, learning_rate=0.1, max_depth=3, min_samples_leaf=10)


# L1's splits compare residuals, and two thresholds of mathematically equal
# gain are told apart by the keep-better rule's absolute margin of 1e-12; once
# the target is large, the rounding of the gains exceeds that margin and picks
# between such ties, so L1 alone still moves with a large scale.
L1_TIES = "L1 split ties are broken by rounding past the absolute 1e-12 margin at a large target scale"


@pytest.mark.parametrize(
    "loss, alpha, scales",
    [
        pytest.param(dict(loss="quantile", quantile_alpha=0.5), 0.5, (0.01, 1.0, 100.0), id="median"),
        pytest.param(dict(loss="quantile", quantile_alpha=0.8), 0.8, (0.01, 1.0, 100.0), id="quantile-0.8"),
        pytest.param(dict(loss="l1"), 0.5, (0.01, 1.0), id="l1"),
        pytest.param(dict(loss="l1"), 0.5, (1.0, 100.0), id="l1-large",
                     marks=pytest.mark.xfail(strict=True, reason=L1_TIES)),
    ],
)
def test_test_error_does_not_depend_on_the_targets_scale(loss, alpha, scales):
    x, y, xt, yt = scale_table()
    baseline = pinball(alpha, yt, np.quantile(y, alpha))
    errors = []
    for scale in scales:
        m = VenloraRegressor(**SMALL, **loss)
        m.fit_arrays(x, y * scale)
        errors.append(pinball(alpha, yt, np.asarray(m.predict_arrays(xt)) / scale))
    assert max(errors) <= 1.02 * min(errors), errors
    assert max(errors) < 0.6 * baseline, (errors, baseline)


def test_quantile_set_models_follow_the_rule_at_every_scale():
    x, y, w = fixture(rows=200, seed=8, scale=1.0)
    levels = [0.2, 0.5, 0.8]
    errors = {}
    for scale in (1.0, 100.0):
        q = QuantileRegressorSet(levels, n_estimators=5, learning_rate=0.5, max_depth=2, min_samples_leaf=5)
        q.fit(x, y * scale, w)
        for level, record in zip(levels, json.loads(q.dumps())["models"]):
            check_model_record(record, x, y * scale, w, level)
        p = np.asarray(q.predict_quantiles(x)) / scale
        errors[scale] = [pinball(level, y, p[:, i]) for i, level in enumerate(levels)]
    assert np.allclose(errors[1.0], errors[100.0], rtol=0.02), errors


def test_quantile_fit_is_the_same_on_1_and_8_threads():
    rng = np.random.default_rng(2)
    x = np.ascontiguousarray(rng.standard_normal((6000, 5)))
    y = 40 * x[:, 0] + 10 * np.abs(x[:, 1]) + rng.standard_normal(6000)
    w = rng.uniform(0.2, 1.5, 6000)
    fits = []
    for threads in (1, 8):
        m = VenloraRegressor(n_estimators=6, max_depth=4, loss="quantile", quantile_alpha=0.25, n_threads=threads)
        m.fit_arrays(x, y, sample_weight=w)
        fits.append(np.asarray(m.predict_arrays(x)))
    assert np.array_equal(fits[0], fits[1])
