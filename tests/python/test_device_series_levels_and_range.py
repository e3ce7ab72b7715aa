"""Device sums and solves of the forecasting and neural families against the
CPU: series, entities and nodes each at a level of their own, Grams single
precision cannot solve, and values beyond single precision's range."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from venlora import _native
from machine_backends import available_backends

WEBGPU = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")
DOCS = Path(__file__).resolve().parents[2] / "docs"


def page(name):
    return re.sub(r"\s+", " ", (DOCS / name).read_text())


def selection(name):
    return {"requested": name, "selected": name, "available": available_backends()}


def spread(values, axis):
    """The standard deviation, taken at unit size so that tiny values' squares
    do not underflow."""
    size = np.abs(values).max()
    return np.std(values / size, axis=axis) * size


# ------------------------------------------------------------ weighted ensemble

def ensemble_panel(levels, scale=1.0, seed=0):
    """200 daily random walks of 40 days, spread about 1.2 between them, series
    k shifted by levels[k], all times scale."""
    rng = np.random.default_rng(seed)
    v = np.cumsum(rng.normal(0, 0.2, (200, 40)), axis=1) + rng.normal(0, 1.2, (200, 1)) + np.asarray(levels)[:, None]
    return v * scale


def ensemble_means(values, backend):
    """10 members x 200 series x 10 steps (above the device's 16,383)."""
    start = datetime.date(2024, 1, 1)
    frame = venlora.ForecastFrame([(f"s{k:03d}", (start + datetime.timedelta(days=d)).isoformat(), float(values[k, d]))
                                   for k in range(values.shape[0]) for d in range(values.shape[1])], "D")
    members = ([("naive", venlora.NaiveForecaster(), 0.3),
                ("theta", venlora.ThetaForecaster(season_length=7, seasonality="additive"), 0.7)]
               + [(f"w{i}", venlora.NaiveForecaster(), 0.01) for i in range(8)])
    model = venlora.WeightedEnsembleForecaster(members, backend=backend)
    model.fit(frame)
    return np.array([p[4] for p in model.predict(10).predictions()]).reshape(values.shape[0], 10)


def series_gap(values):
    """The largest distance of the device's means from the CPU's, as a share of
    each series' own spread (the standard deviation of its history)."""
    cpu, device = ensemble_means(values, "cpu"), ensemble_means(values, "webgpu")
    return float(np.max(np.abs(device - cpu).max(axis=1) / spread(values, axis=1)))


@WEBGPU
@pytest.mark.parametrize("low, seed, bound", [(1e5, 0, 1e-7), (1e6, 0, 1e-7), (1e6, 1, 1e-7), (-1e9, 2, 1e-5)])
def test_ensemble_series_at_their_own_levels_forecast_the_cpus_means(low, seed, bound):
    # Levels low x U(1, 2): the spread between series hides each one's level
    # from a level taken over the whole column (up to 0.24 and 2.4 spreads off
    # at 1e5 and 1e6). At -1e9 the data's own digits are 2e-7 of a value.
    levels = low * np.random.default_rng(seed + 10).uniform(1, 2, 200)
    assert series_gap(ensemble_panel(levels, seed=seed)) <= bound


@WEBGPU
@pytest.mark.parametrize("scale", [1e39, 1e100, 1e-39, 1e-300])
def test_ensemble_means_beyond_single_precision_are_the_cpus(scale):
    # Refused as not finite at x 1e39, all but zero at x 1e-300.
    assert series_gap(ensemble_panel(np.zeros(200), scale)) <= 1e-5


@WEBGPU
def test_ensemble_series_nearer_zero_go_as_they_are():
    levels = np.random.default_rng(10).uniform(1000, 3000, 200)
    values = ensemble_panel(levels)
    cpu, device = ensemble_means(values, "cpu"), ensemble_means(values, "webgpu")
    # A series whose means are single-precision products throughout took no level.
    as_they_are = np.mean([all(float(np.float32(v)) == v for v in row) for row in device])
    assert 0.25 <= as_they_are <= 0.4
    assert np.abs(device - cpu).max() <= 1.2e-3
    assert np.abs(device - cpu).max() / np.abs(cpu).max() <= 4e-7
    assert ("Series nearer zero go as they are: of 200 series at levels between 1,000 and 3,000, 10 steps and 10 "
            "members, about a third do, and the means come out within 1.2e-3 of the CPU's (about 4e-7 relative)"
            ) in page("forecasting.md")


@WEBGPU
def test_the_page_gives_the_ensemble_figures():
    levels = 1e5 * np.random.default_rng(10).uniform(1, 2, 200)
    assert series_gap(ensemble_panel(levels)) <= 1e-7
    text = page("forecasting.md")
    assert ("200 random-walk series of spread about 1.2 each at a level of its own between 1e5 and 2e5 "
            "(or 1e6 and 2e6), 10 steps and 10 members come out within 1e-7 of each series' own spread "
            "of the CPU's mean") in text
    assert "Means beyond single precision's range (× 1e39, × 1e-300) go scaled by a power of two" in text


# ------------------------------------------------------------ hierarchy reconciliation

HIERARCHY = ([("total", None)] + [(f"r{i}", "total") for i in range(8)]
             + [(f"s{i}_{j}", f"r{i}") for i in range(8) for j in range(4)])


def reconciled(method, base, backend, **options):
    return np.array(json.loads(venlora.forecast_hierarchy_reconcile_value(HIERARCHY, base.tolist(), method,
                                                                         backend=backend, **options))["value"])


@WEBGPU
@pytest.mark.parametrize("method, base_scale, residual_scale", [
    ("bottom_up", 1e39, 1.0), ("bottom_up", 1e300, 1.0), ("bottom_up", 1e-300, 1.0), ("bottom_up", 1e-39, 1.0),
    ("mint", 1e39, 1.0), ("mint", 1.0, 1e-20), ("mint", 1.0, 1e20)])
def test_reconciliation_beyond_single_precision_is_the_cpus(method, base_scale, residual_scale):
    # 16 steps x 32 x 41: on the device. Refused as not finite at x 1e39 and
    # with residuals x 1e-20 (their precision matrix passes 3.4e38); zero at
    # x 1e-300; 3e-5 off with residuals x 1e20 (precisions below the normals).
    rng = np.random.default_rng(0)
    base = rng.standard_normal((41, 16)) * base_scale
    options = {"residuals": (rng.standard_normal((41, 30)) * residual_scale).tolist()} if method == "mint" else {}
    cpu, device = reconciled(method, base, "cpu", **options), reconciled(method, base, "webgpu", **options)
    assert np.abs(device - cpu).max() <= 1e-6 * np.abs(cpu).max()


# ------------------------------------------------------------ neural panel trend ridge

def trend_coefficients(changepoints, mode, backend, days=200):
    rng = np.random.default_rng(0)
    start = datetime.date(2024, 1, 1)
    rows = [(f"s{i}", (start + datetime.timedelta(days=d)).isoformat(), float(v))
            for i in range(4) for d, v in enumerate(np.cumsum(rng.normal(0, 1, days)) + 10 * i)]
    model = _native.NeuralPanelForecaster(n_lags=0, epochs=1, n_changepoints=changepoints, trend_mode=mode,
                                          backend=backend)
    model.fit(_native.ForecastFrame(rows, "D"))
    params = json.loads(model.metadata_json())["component_params"]
    local = params["local_trend_coefficients"]
    return np.array(params["global_trend_coefficients"]), np.array([local[k] for k in sorted(local)])


@WEBGPU
@pytest.mark.parametrize("changepoints, mode", [(10, "global"), (25, "global"), (40, "global"), (25, "local")])
def test_a_near_dependent_trend_ridge_gives_the_cpus_coefficients(changepoints, mode):
    # Hinges close together: the single-precision Gram left them 0.45 %, 19 %
    # and 291 % off at 10, 25 and 40 changepoints; it is summed again in double.
    device, cpu = trend_coefficients(changepoints, mode, "webgpu"), trend_coefficients(changepoints, mode, "cpu")
    for d, c in zip(device, cpu):
        assert d.shape == c.shape and np.abs(d - c).max(initial=0.0) <= 1e-9 * np.abs(c).max(initial=0.0)


# ------------------------------------------------------------ temporal entity model

def entity_fit(panel, backend, lookback=4, horizon=2):
    return json.loads(_native.deep_temporal_entity_fit_value(json.dumps(panel.tolist()), lookback, horizon, backend))


def entity_forecast(artifact, backend, steps=3):
    return np.array(json.loads(_native.deep_temporal_entity_predict_value(
        json.dumps({**artifact, "backend": selection(backend)}), steps)))


def smooth_panel(scale=1.0):
    """60 entities drifting smoothly over 300 rows: near-dependent value features."""
    return np.cumsum(np.cumsum(np.random.default_rng(0).normal(0, 0.01, (300, 60)), axis=0), axis=0) * scale


@WEBGPU
@pytest.mark.parametrize("scale", [1.0, 1e39, 1e-39])
def test_the_entity_fit_on_the_device_gives_the_cpus_decoders(scale):
    # At unit 1 the single-precision Gram left the decoders 4.7 times their
    # size off; x 1e39 was refused as not finite; x 1e-39 lost them all.
    device, cpu = entity_fit(smooth_panel(scale), "webgpu"), entity_fit(smooth_panel(scale), "cpu")
    assert device["backend"]["selected"] == "webgpu"
    d, c = np.array(device["decoder_weights"]), np.array(cpu["decoder_weights"])
    assert np.abs(d - c).max() <= 1e-9 * np.abs(c).max()


def entity_walks(own, scale=1.0, entities=48):
    rng = np.random.default_rng(1)
    return (5 + np.cumsum(0.1 * rng.standard_normal((121, entities)), axis=0) + own) * scale


@WEBGPU
@pytest.mark.parametrize("low, scale, lookback, bound", [
    (1e6, 1.0, 4, 1e-6), (1e4, 1.0, 4, 2e-3), (-1e9, 1.0, 4, 1e-5), (1e6, 1.0, 1, 1e-6), (1e4, 1.0, 1, 3e-3),
    (0.0, 1e39, 4, 1e-4), (0.0, 1e-39, 4, 1e-4), (0.0, 1e-300, 4, 1e-4), (0.0, 1e39, 1, 1e-4)])
def test_entities_at_their_own_levels_and_beyond_range_forecast_as_the_cpu(low, scale, lookback, bound):
    # A CPU fit's artifact (lookback 4: 11 features x 48 entities squared;
    # lookback 1: 7 x 60 squared; on the device). Entities at low x U(1, 2)
    # were 0.77 of their spread off at 1e6 and 1.3 % at 1e4 (lookback 1: 1.16
    # and 0.9 %); x 1e39 was refused as not finite.
    entities = 48 if lookback > 1 else 60
    own = low * np.random.default_rng(4).uniform(1, 2, entities)
    panel = entity_walks(own, scale, entities)
    artifact = entity_fit(panel[:120], "cpu", lookback=lookback, horizon=1)
    device, cpu = entity_forecast(artifact, "webgpu"), entity_forecast(artifact, "cpu")
    assert np.max(np.abs(device - cpu) / spread(panel, axis=0)) <= bound


# ------------------------------------------------------------ linear deep scorers

@WEBGPU
@pytest.mark.parametrize("scale", [1e39, 1e300, 1e-39, 1e-300])
def test_linear_scores_beyond_single_precision_are_the_cpus(scale):
    # An event model's linear summary carried to features x scale (means moved,
    # weights divided): 6,000 rows x 3 on the device, NaN where the features
    # passed single precision's range.
    rng = np.random.default_rng(0)
    x = rng.standard_normal((400, 3))
    art = json.loads(_native.deep_event_outcome_fit_value(json.dumps(x.tolist()), (x[:, 0] > 0).astype(float).tolist(),
                                                          "cpu"))
    art.update(hidden_weights=[], hidden_biases=[], output_weights=[],
               feature_means=[m * scale for m in art["feature_means"]],
               feature_weights=[w / scale for w in art["feature_weights"]])
    rows = json.dumps((rng.standard_normal((6000, 3)) * scale).tolist())
    cpu, device = (np.array([p["logit"] for p in json.loads(_native.deep_event_outcome_predict_value(
        json.dumps({**art, "backend": selection(b)}), rows))], dtype=float) for b in ("cpu", "webgpu"))
    assert np.abs(device - cpu).max() <= 1e-5 * cpu.std()


# ------------------------------------------------------------ graph neural operator

@WEBGPU
@pytest.mark.parametrize("scale", [1e39, 1e300, 1e-39, 1e-300])
def test_an_operator_field_beyond_single_precision_is_the_cpus(scale):
    # 3,000 nodes x 2 edges x 3 steps: the batched diffusion.
    n = 3000
    edges = [(i, (i + 1) % n, 1.0) for i in range(n)] + [((i + 1) % n, i, -0.5) for i in range(n)]
    coords = json.dumps([[i / n, (7 * i % n) / n] for i in range(n)])
    field = json.dumps((np.random.default_rng(0).standard_normal((3, n)) * scale).tolist())
    cpu, device = (np.array(json.loads(_native.deep_graph_neural_operator_predict_value(
        field, coords, edges, "[]", 0.3, 0.2 * scale, b))["residual_field"]) / scale for b in ("cpu", "webgpu"))
    assert np.abs(device - cpu).max() <= 1e-6 * cpu.std()


def test_the_pages_give_these_figures():
    # Each figure is rerun by the test named beside it.
    assert ("Base forecasts and MinT's precision weights beyond single precision's range (forecasts × 1e39 "
            "or × 1e-300, residuals × 1e-20 or × 1e20) go scaled by powers of two and come back within 1e-6 "
            "of the CPU's largest reconciled value") in page("forecasting.md")  # reconciliation beyond range
    assert ("(hinges close together, as 4 random walks of 200 days with 25 changepoints), the ridge is summed "
            "again in double and its coefficients are the CPU's to within 1e-9 of the largest") in page(
        "neural.md")  # near-dependent trend ridge
    deep = page("deep.md")
    assert ("on 3,000 nodes of that ring over 3 steps of N(0, 1), × 1e39 or × 1e300 (refused as not finite "
            "before) and × 1e-300 (all but zero before) give the CPU's `residual_field` to 1e-6 of its "
            "deviation") in deep  # operator field beyond range
    assert ("so that the same rows × 1e39, × 1e300 or × 1e-300 (their weights divided as much) score within "
            "1e-5 of the logits' spread of the CPU's too") in deep  # linear scores beyond range
    assert ("(value features that move together, as 60 entities drifting smoothly over 300 rows), the entity's "
            "products are summed again in double and its decoders are the CPU's to within 1e-9 of the largest"
            ) in deep  # entity fit on the device
    assert ("so 48 such walks each at its own level between 1e6 and 2e6 forecast within 1e-6 of each entity's "
            "spread of the CPU's forecasts") in deep  # entities at their own levels
    assert ("its entity's in-sample error (`residual_scales`) stands for it, so that the same walks at lookback 1 "
            "(60 entities) forecast within 1e-6 too") in deep  # the same at lookback 1
