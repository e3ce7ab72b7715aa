"""Device sums whose inputs carry a level: the weighted ensemble's mean, the
temporal entity forecast, graph smoothing and the linear deep scorers take the
level off in double and meet the CPU's answer to 1e-3 of the result's spread
(the figures docs/forecasting.md, docs/deep.md and docs/accelerator.md give);
near zero their inputs go to the device as they are."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends
from venlora import _native

WEBGPU = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")
LEVELS = [1e5, 1e6, -1e9]
DOCS = Path(__file__).resolve().parents[2] / "docs"


def page(name):
    return re.sub(r"\s+", " ", (DOCS / name).read_text())


def selection(name):
    return {"requested": name, "selected": name, "available": available_backends()}


def single_precision(values):
    return all(v == float(np.float32(v)) for v in np.ravel(values))


# ------------------------------------------------------------ weighted ensemble

def ensemble_means(level, backend, seed=0):
    """10 members x 200 daily series x 10 steps (above the device's 16,383):
    random walks of spread about 1.2 between series, shifted by level."""
    rng = np.random.default_rng(seed)
    values = level + np.cumsum(rng.normal(0, 0.2, (200, 40)), axis=1) + rng.normal(0, 1.2, (200, 1))
    start = datetime.date(2024, 1, 1)
    frame = venlora.ForecastFrame([(f"s{k}", (start + datetime.timedelta(days=d)).isoformat(), float(values[k, d]))
                                   for k in range(200) for d in range(40)], "D")
    members = ([("naive", venlora.NaiveForecaster(), 0.3), ("theta", venlora.ThetaForecaster(), 0.7)]
               + [(f"w{i}", venlora.NaiveForecaster(), 0.01) for i in range(8)])
    model = venlora.WeightedEnsembleForecaster(members, backend=backend)
    model.fit(frame)
    return np.array([row[4] for row in model.predict(10).predictions()])


@WEBGPU
@pytest.mark.parametrize("level", LEVELS)
def test_ensemble_means_at_a_level_are_the_cpus(level):
    cpu, device = ensemble_means(level, "cpu"), ensemble_means(level, "webgpu")
    assert np.abs(device - cpu).max() <= 1e-5 * cpu.std()


@WEBGPU
def test_ensemble_means_near_zero_are_the_device_product_as_before():
    cpu, device = ensemble_means(0.0, "cpu"), ensemble_means(0.0, "webgpu")
    # No level came off: every mean is the single-precision product, widened.
    assert single_precision(device)
    assert np.abs(device - cpu).max() <= 1e-5 * cpu.std()


# ------------------------------------------------------------ temporal entity forecast

def walks(level, entities=48, seed=1):
    """Random walks near 5 in steps of 0.1, 121 rows, shifted by level."""
    return 5 + np.cumsum(0.1 * np.random.default_rng(seed).standard_normal((121, entities)), axis=0) + level


def fit(panel, backend):
    return json.loads(_native.deep_temporal_entity_fit_value(json.dumps(panel.tolist()), 4, 1, backend=backend))


def forecast(artifact, steps=3):
    return np.array(json.loads(_native.deep_temporal_entity_predict_value(json.dumps(artifact), steps)))


@WEBGPU
@pytest.mark.parametrize("level", LEVELS)
def test_a_webgpu_artifact_forecasts_as_the_cpu_at_a_level(level):
    panel = walks(level)
    artifact = fit(panel[:120], "webgpu")                  # 11 features x 48 entities squared: on the device
    assert artifact["backend"]["selected"] == "webgpu"
    device = forecast(artifact)
    cpu = forecast({**artifact, "backend": selection("cpu")})
    assert np.abs(device - cpu).max() <= 1e-3 * cpu.std()
    # A step ahead it misses the next row as the CPU's own fit does (0.916 steps).
    own = forecast(fit(panel[:120], "cpu"), 1)[0]
    errors = [np.mean(np.abs(f - panel[120])) / 0.1 for f in (device[0], own)]
    assert errors[0] <= 1.01 * errors[1] < 1.0, errors
    if level == 1e6:
        assert [round(e, 3) for e in errors] == [0.916, 0.916]


@WEBGPU
def test_a_webgpu_artifact_near_zero_forecasts_through_the_device_as_before():
    artifact = fit(walks(-5.0)[:120], "webgpu")
    device = forecast(artifact)
    assert single_precision(device)
    cpu = forecast({**artifact, "backend": selection("cpu")})
    assert np.abs(device - cpu).max() <= 1e-4 * cpu.std()


# ------------------------------------------------------------ graph smoothing

def ring(n, symmetric):
    indptr, indices, weights = [0], [], []
    for i in range(n):
        edges = [((i + 1) % n, 1.0), ((i - 1) % n, 1.0)] if symmetric else [((i + 1) % n, 1.0), ((i + 7) % n, 0.5)]
        for j, w in sorted(edges):
            indices.append(j)
            weights.append(w)
        indptr.append(len(indices))
    return indptr, indices, weights


@WEBGPU
@pytest.mark.parametrize("symmetric", [True, False], ids=["conjugate gradients", "weighted means"])
@pytest.mark.parametrize("level", LEVELS)
def test_graph_smoothing_at_a_level_is_the_cpus(level, symmetric):
    values = (level + np.random.default_rng(0).standard_normal(5000)).tolist()
    graph = ring(5000, symmetric)                        # 10,000 edges x 4 passes: on the device
    cpu, device = (np.array(_native.accelerator_graph_smooth_value(*graph, values, 2.0, 4, backend=b))
                   for b in ("cpu", "webgpu"))
    assert np.abs(device - cpu).max() <= 2e-6 * cpu.std()


# ------------------------------------------------------------ linear deep scorers

def linear_event_artifact(level, unit=1.0):
    """An event model fitted on the CPU at unit 1, its linear summary carried to
    features x unit + level: means moved and weights divided alike, so its
    scores do not change."""
    rng = np.random.default_rng(0)
    x = rng.standard_normal((400, 3))
    art = json.loads(_native.deep_event_outcome_fit_value(json.dumps(x.tolist()), (x[:, 0] > 0).astype(float).tolist(),
                                                          "cpu"))
    art.update(hidden_weights=[], hidden_biases=[], output_weights=[],
               feature_means=[m * unit + level for m in art["feature_means"]],
               feature_weights=[w / unit for w in art["feature_weights"]])
    return art


def event_scores(art, rows, backend):
    return np.array([p["logit"] for p in json.loads(_native.deep_event_outcome_predict_value(
        json.dumps({**art, "backend": selection(backend)}), json.dumps(rows.tolist())))])


@WEBGPU
@pytest.mark.parametrize("level", LEVELS)
def test_linear_scores_of_features_at_a_level_are_the_cpus(level):
    rows = np.random.default_rng(1).standard_normal((6000, 3)) + level   # 6,000 x 3: on the device
    art = linear_event_artifact(level)
    cpu, device = event_scores(art, rows, "cpu"), event_scores(art, rows, "webgpu")
    assert np.abs(device - cpu).max() <= 1e-5 * cpu.std()
    unshifted = event_scores(linear_event_artifact(0.0), rows - level, "cpu")
    assert np.abs(cpu - unshifted).max() <= 1e-6 * np.abs(cpu).max()  # the fixture: the same scores


def test_the_pages_give_these_figures():
    assert ("200 random-walk series of spread about 1.2 at a level of 1e6 (or 1e5, or −1e9), 10 steps and 10 "
            "members come out within 1e-5 of the forecasts' standard deviation of the CPU's mean") in page(
        "forecasting.md")
    deep = page("deep.md")
    assert ("a WebGPU artifact of 48 random walks in steps of 0.1 at + 1e6, lookback 4, forecasts a step ahead "
            "with a mean error of 0.916 steps, as the CPU's fit does, and its three forecast steps are its CPU "
            "forecasts to within 1e-3 of their spread") in deep
    assert "6,000 rows of three features at + 1e6 score within 1e-5 of the logits' spread of the CPU's" in deep
    assert ("5,000 values N(0, 1) on a ring at + 1e6 (or + 1e5, or −1e9) come out within 2e-6 of their "
            "standard deviation of the CPU's") in page("accelerator.md")


# ------------------------------------------------------------ neural panel trend

def panel_forecasts(levels, mode, backend):
    """Series of 60 days at their levels, a trend of 0.05 a day and noise 1:
    the trend's ridge alone (no lags), five steps."""
    rng = np.random.default_rng(0)
    start = datetime.date(2024, 1, 1)
    rows = [(f"s{k}", (start + datetime.timedelta(days=d)).isoformat(), float(level + 0.05 * d + rng.normal()))
            for k, level in enumerate(levels) for d in range(60)]
    model = _native.NeuralPanelForecaster(n_lags=0, n_changepoints=3, epochs=1, trend_mode=mode, backend=backend)
    model.fit(_native.ForecastFrame(rows, "D"))
    return np.array([p[4] for p in model.predict(5).predictions()])


@WEBGPU
@pytest.mark.parametrize("levels", [[0.0, 1e3, 2e3, 3e3, 4e3], [1e5, 1e5 + 1, 1e5 + 2, 5e5]], ids=["1e3 apart", "1e5"])
def test_the_device_trend_of_series_at_their_own_levels_is_the_cpus(levels):
    # Standardised over the panel, each series' targets keep its offset from the
    # others as a level of their own against their noise.
    cpu, device = panel_forecasts(levels, "global", "cpu"), panel_forecasts(levels, "global", "webgpu")
    assert np.abs(device - cpu).max() <= 1e-3 * cpu.std()      # one trend for all: a spread of 0.06
    cpu, device = panel_forecasts(levels, "local", "cpu"), panel_forecasts(levels, "local", "webgpu")
    assert np.abs(device - cpu).max() <= 1e-4                  # each series' own trend, against its noise of 1


# ------------------------------------------------------------ hierarchy reconciliation

HIERARCHY = ([("total", None)] + [(f"r{i}", "total") for i in range(8)]
             + [(f"s{i}_{j}", f"r{i}") for i in range(8) for j in range(4)])


def reconciled(level, method, backend):
    """32 bottom series at a level with noise 1 over 16 steps (16 x 32 x 41:
    on the device), their regions and total as sums with noise 1 of their own."""
    rng = np.random.default_rng(0)
    bottom = level + rng.standard_normal((32, 16))
    regions = bottom.reshape(8, 4, 16).sum(axis=1) + rng.standard_normal((8, 16))
    total = bottom.sum(axis=0, keepdims=True) + rng.standard_normal((1, 16))
    base = np.vstack([total, regions, bottom]).tolist()
    return np.array(json.loads(venlora.forecast_hierarchy_reconcile_value(HIERARCHY, base, method,
                                                                         backend=backend))["value"])


@WEBGPU
@pytest.mark.parametrize("method", ["bottom_up", "ols"])
@pytest.mark.parametrize("level", LEVELS)
def test_reconciled_nodes_at_a_level_are_the_cpus(level, method):
    cpu, device = reconciled(level, method, "cpu"), reconciled(level, method, "webgpu")
    # Against each node's own spread over the steps, not the levels between nodes.
    assert np.abs(device - cpu).max() <= 1e-3 * np.min(cpu.std(axis=1))


@WEBGPU
def test_reconciled_nodes_near_zero_are_the_device_product_as_before():
    device = reconciled(0.0, "bottom_up", "webgpu")
    assert single_precision(device)
    assert np.abs(device - reconciled(0.0, "bottom_up", "cpu")).max() <= 1e-5
