"""Every fitting call at other units and levels of its data.

Each case fits a small planted dataset of its own with its values scaled and
shifted (v * scale + shift) and returns its outputs brought back to unit 1. At
x 1e-6, x 1e6 and + 1e6 the outputs must equal unit 1's within the call's own
training noise (the same fit at v * (1 + 2**-52) and at 2v, brought back) or
the relative bound its page states. A variant that a kept constant rules out is
listed with the page and the sentence that says so, and the page must hold it.
"""

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np
import pytest


ROOT = Path(__file__).resolve().parents[2]
ULP = 2.0 ** -52
VARIANTS = {"x1e-6": (1e-6, 0.0), "x1e6": (1e6, 0.0), "+1e6": (1.0, 1e6)}


@dataclass
class Case:
    # The class or function as the module names it.
    name: str
    # run(scale, shift): the fit on the case's data with its values at
    # v * scale + shift, and its outputs brought back to unit 1, as an array
    # or a dict of named arrays.
    run: Callable[[float, float], object]
    # What is scaled, where a name has several cases ("y", "x").
    label: str = ""
    # A level is meaningful (not for counts, probabilities or positive models).
    shift: bool = True
    # The bound beyond the training noise, relative to the largest magnitude
    # of each output at unit 1.
    rtol: float = 1e-6
    # Variants a kept constant rules out: variant -> (page, sentence on it).
    ruled_out: dict = field(default_factory=dict)

    @property
    def id(self):
        return f"{self.name}[{self.label}]" if self.label else self.name


def _outputs(value):
    items = value.items() if isinstance(value, dict) else [("out", value)]
    return {k: np.asarray(v, dtype=float) for k, v in items}


def _gap(a, b):
    assert a.keys() == b.keys()
    return {k: float(np.max(np.abs(a[k] - b[k]), initial=0.0)) for k in a}


def _page_text(page):
    return re.sub(r"\s+", " ", (ROOT / page).read_text())


# The sections below belong to the families named; each adds its cases to its
# own list.

# --- boosted trees ---
BOOSTER_CASES = [
]

# --- classical, global and automatic forecasting ---
import datetime as _forecasting_datetime
import json as _forecasting_json

import venlora as _forecasting_venlora

_FORECASTING_START = _forecasting_datetime.date(2024, 1, 1)
_FORECASTING_GRID_PAGE = ("docs/forecasting.md", "are absolute variances, in the target's squared units, near 1")
_FORECASTING_GAIN_PAGE = ("docs/forecasting.md",
                          "and a gain is in the target's unit squared: on small values they fit few splits or none")


def _forecasting_series(days=56, count=2, seed=0):
    """Daily series at levels 30, 40, ...: a trend of 0.1 a day, a weekly season of
    amplitude 3 in its own phase, noise 0.5."""
    rng = np.random.default_rng(seed)
    t = np.arange(days)
    return {f"s{k}": 30 + 10 * k + 0.1 * t + 3 * np.sin(2 * np.pi * t / 7 + k) + 0.5 * rng.standard_normal(days)
            for k in range(count)}


def _forecasting_counts(days=56, count=2, seed=1):
    """Intermittent daily demand: about one day in three with a demand of 1 to 6."""
    rng = np.random.default_rng(seed)
    return {f"s{k}": np.where(rng.random(days) < 0.35, rng.integers(1, 7, days), 0).astype(float) for k in range(count)}


def _forecasting_frame(series, scale, shift):
    return _forecasting_venlora.ForecastFrame(
        [(s, (_FORECASTING_START + _forecasting_datetime.timedelta(days=d)).isoformat(), float(v[d] * scale + shift))
         for s, v in series.items() for d in range(len(v))], "D")


def _forecasting_fit(make, series=None, horizon=7):
    """run(scale, shift) of a forecaster: make(scale) builds it (settings in the
    target's units taken at that unit), its point forecasts brought back."""
    def run(scale, shift):
        model = make(scale)
        model.fit(_forecasting_frame(_forecasting_series() if series is None else series, scale, shift))
        return (np.array([p[4] for p in model.predict(horizon).predictions()]) - shift) / scale
    return run


def _forecasting_kalman_filter(scale, shift):
    y = _forecasting_series(days=40, count=1)["s0"] * scale + shift
    out = _forecasting_json.loads(_forecasting_venlora.utility_kalman_filter(
        list(y), 0.05 * scale ** 2, 0.005 * scale ** 2, 1.0 * scale ** 2, horizon=5))
    steps = out["forecast_distribution"]
    return {"mean": (np.array([p["mean"] for p in steps]) - shift) / scale,
            "sd": np.sqrt([p["variance"] for p in steps]) / scale,
            "rmse": np.array([out["diagnostics"]["rmse"] / scale])}


def _forecasting_local_level_filter(scale, shift):
    y = _forecasting_series(days=40, count=1)["s0"] * scale + shift
    out = _forecasting_json.loads(_forecasting_venlora.utility_local_level_kalman_filter(
        list(y), 0.05 * scale ** 2, 1.0 * scale ** 2, horizon=5))
    d = out["diagnostics"]
    # The log likelihood of the m steps scored moves by -m ln(scale).
    return np.array([d["rmse"] / scale, d["mae"] / scale, d["log_likelihood"] + d["fitted_count"] * np.log(scale)])


def _forecasting_intermittent(method):
    def run(scale, shift):
        y = _forecasting_counts(count=1)["s0"] * scale
        return np.array(_forecasting_venlora.utility_intermittent_demand_forecast(list(y), 5, method)) / scale
    return run


def _forecasting_series_forecast(model):
    def run(scale, shift):
        y = _forecasting_series(days=42, count=1)["s0"] * scale + shift
        return (np.array(_forecasting_venlora.utility_series_forecast(model, list(y), 5)) - shift) / scale
    return run


def _forecasting_state_space(method):
    """The signal (targets and reference) scaled and shifted, the observation
    variance taken at that unit; the axis estimates have no unit."""
    def run(scale, shift):
        axis = [float(a) for a in range(-5, 31)]
        reference = {"axis": axis, "signal": [0.5 * a + 3 * np.sin(a / 3) for a in axis]}
        rng = np.random.default_rng(2)
        rows = []
        for i in range(24):
            row = {"row_id": f"r{i:02d}", "position": float(i)}
            if i < 18:
                a = 0.8 * i + 0.1 * rng.standard_normal()
                row["target"] = float((np.interp(a, axis, reference["signal"]) + 0.2 * rng.standard_normal()) * scale
                                      + shift)
            rows.append(row)
        config = dict(initial_axis_variance=1.0, initial_rate_variance=1.0, axis_process_variance=0.01,
                      rate_process_variance=0.001, signal_observation_variance=0.04 * scale ** 2,
                      rate_observation_variance=None, sigma_point_alpha=0.5, sigma_point_beta=2.0,
                      sigma_point_kappa=1.0)
        scaled = {"axis": axis, "signal": [s * scale + shift for s in reference["signal"]]}
        out = _forecasting_json.loads(_forecasting_venlora.sequence_state_space_value(
            _forecasting_json.dumps({"series_id": "s", "rows": rows}), _forecasting_json.dumps(scaled),
            _forecasting_json.dumps(config), method))
        points = out["points"]
        return {"axis": np.array([p["predicted_axis"] for p in points]),
                "signal": (np.array([p["predicted_signal"] for p in points]) - shift) / scale}
    return run


def _forecasting_state_space_axis(method, what):
    """The reference axis (what="axis", variances of the axis and the rate in its
    squared unit) or the rows' positions (what="position", the rate's variances
    in the squared unit of axis per position) scaled and shifted; the axis
    estimates brought back."""
    def run(scale, shift):
        a, a_shift, p, p_shift = (scale, shift, 1.0, 0.0) if what == "axis" else (1.0, 0.0, scale, shift)
        axis = [float(x) for x in range(-5, 31)]
        signal = [0.5 * x + 3 * np.sin(x / 3) for x in axis]
        rng = np.random.default_rng(2)
        rows = []
        for i in range(24):
            row = {"row_id": f"r{i:02d}", "position": float(i) * p + p_shift}
            if i < 18:
                x = 0.8 * i + 0.1 * rng.standard_normal()
                row["target"] = float(np.interp(x, axis, signal) + 0.2 * rng.standard_normal())
            rows.append(row)
        rate = (a / p) ** 2
        config = dict(initial_axis_variance=a * a, initial_rate_variance=rate, axis_process_variance=0.01 * a * a,
                      rate_process_variance=0.001 * rate, signal_observation_variance=0.04,
                      rate_observation_variance=None, sigma_point_alpha=0.5, sigma_point_beta=2.0,
                      sigma_point_kappa=1.0)
        out = _forecasting_json.loads(_forecasting_venlora.sequence_state_space_value(
            _forecasting_json.dumps({"series_id": "s", "rows": rows}),
            _forecasting_json.dumps({"axis": [x * a + a_shift for x in axis], "signal": signal}),
            _forecasting_json.dumps(config), method))
        return {"axis": (np.array([q["predicted_axis"] for q in out["points"]]) - a_shift) / a,
                "rate": np.array([q["predicted_rate"] for q in out["points"]]) * p / a}
    return run


def _forecasting_reference_path(function):
    """The signal (targets and reference) scaled and shifted, the emission scale
    taken at that unit; the axis places have no unit."""
    def run(scale, shift):
        axis = [float(x) for x in range(0, 21)]
        signal = [0.5 * x + 2 * np.sin(x / 2) for x in axis]
        rng = np.random.default_rng(6)
        rows = [{"row_id": f"r{i:02d}", "position": float(i),
                 "target": float((np.interp(0.9 * i, axis, signal) + 0.3 * rng.standard_normal()) * scale + shift)}
                for i in range(16)] + [{"row_id": "r16", "position": 16.0}, {"row_id": "r17", "position": 17.0}]
        config = dict(emission_scale=0.5 * scale, student_t_df=4.0, transition_penalty=0.05,
                      smoothness_penalty=0.1, start_axis=None, start_penalty=0.0)
        out = _forecasting_json.loads(function(
            _forecasting_json.dumps({"series_id": "s", "rows": rows}),
            _forecasting_json.dumps({"axis": axis, "signal": [v * scale + shift for v in signal]}),
            _forecasting_json.dumps(config)))
        return {"axis": np.array([q["axis"] for q in out["points"]]),
                "signal": (np.array([q["signal"] for q in out["points"]]) - shift) / scale}
    return run


def _forecasting_rule(function, *settings):
    """A candidate rule of the automatic forecaster on one series' values."""
    def run(scale, shift):
        y = _forecasting_series(days=35, count=1)["s0"] * scale + shift
        return (np.array(function(list(y), *settings), dtype=float) - shift) / scale
    return run


def _forecasting_proportional(scale, shift):
    parts = [3.0, 5.5, 1.5, 8.0]
    return np.array(_forecasting_venlora.forecast_proportional_total_reconciliation_value(
        [p * scale for p in parts], 25.0 * scale, 0.6)) / scale


def _forecasting_reconcile(method):
    def run(scale, shift):
        rng = np.random.default_rng(3)
        nodes = [("total", None), ("a", "total"), ("b", "total"), ("a1", "a"), ("a2", "a"), ("b1", "b")]
        leaves = 20 + rng.normal(0, 2, (3, 4))
        s = np.array([[1, 1, 1], [1, 1, 0], [0, 0, 1], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float)
        base = (s @ leaves + rng.normal(0, 1, (6, 4))) * scale
        residuals = rng.normal(0, 1, (6, 30)) * rng.uniform(0.5, 2.0, (6, 1)) * scale
        kwargs = {"residuals": residuals.tolist()} if method == "mint" else {}
        if method == "wls":
            kwargs = {"variances": list(np.linspace(0.5, 3.0, 6) * scale ** 2)}
        out = _forecasting_json.loads(_forecasting_venlora.forecast_hierarchy_reconcile_value(
            nodes, base.tolist(), method, **kwargs))
        return np.array(out["value"]) / scale
    return run


def _forecasting_blend(mode):
    def run(scale, shift):
        rng = np.random.default_rng(4)
        t = np.arange(24)
        actual = 50 + 5 * np.sin(0.7 * t)
        columns = [actual + b + n * rng.standard_normal(24) for b, n in ((1.0, 0.5), (-0.5, 1.0), (0.0, 2.0))]

        def preds(values):
            return [{"series_id": "s", "row_id": f"r{i:02d}", "value": float(v * scale + shift)}
                    for i, v in enumerate(values)]
        candidates = [{"name": n, "predictions": preds(c)} for n, c in zip("abc", columns)]
        out = _forecasting_json.loads(_forecasting_venlora.sequence_blend_value(
            _forecasting_json.dumps(candidates), None, _forecasting_json.dumps(preds(actual)), mode))
        return {"weights": np.array([out["weights"][n] for n in "abc"]),
                "blend": (np.array([p["value"] for p in out["predictions"]]) - shift) / scale}
    return run


def _forecasting_spatial(mode):
    coordinates = [("s0", 0.0, 0.0), ("s1", 1.0, 0.5), ("s2", 0.3, 1.2)]
    return _forecasting_fit(lambda scale: _forecasting_venlora.SpatialPiecewiseKrigingForecaster(coordinates, mode=mode),
                            series=_forecasting_series(count=3))


_FV = _forecasting_venlora
FORECASTING_CASES = [
    Case("NaiveForecaster", _forecasting_fit(lambda s: _FV.NaiveForecaster())),
    Case("SeasonalNaiveForecaster", _forecasting_fit(lambda s: _FV.SeasonalNaiveForecaster(7))),
    Case("ThetaForecaster", _forecasting_fit(lambda s: _FV.ThetaForecaster(season_length=7, seasonality="additive"))),
    Case("OptimizedThetaForecaster", _forecasting_fit(lambda s: _FV.OptimizedThetaForecaster(season_length=7))),
    Case("PiecewiseLinearSeasonalForecaster", _forecasting_fit(
        lambda s: _FV.PiecewiseLinearSeasonalForecaster(auto_yearly_seasonality=False, changepoints=5)),
        label="squared"),
    Case("PiecewiseLinearSeasonalForecaster", _forecasting_fit(
        lambda s: _FV.PiecewiseLinearSeasonalForecaster(auto_yearly_seasonality=False, changepoints=5,
                                                         fit_loss="huber")), label="huber"),
    # The penalty is in the target's unit: taken at each unit.
    Case("PiecewiseLinearSeasonalForecaster", _forecasting_fit(
        lambda s: _FV.PiecewiseLinearSeasonalForecaster(auto_yearly_seasonality=False, changepoints=5,
                                                         changepoint_l1_regularization=0.3 * s)), label="l1"),
    Case("PiecewiseLinearSeasonalForecaster", _forecasting_fit(
        lambda s: _FV.PiecewiseLinearSeasonalForecaster(auto_yearly_seasonality=False, changepoints=5,
                                                         component_mode="multiplicative", fit_loss="huber")),
        label="multiplicative", shift=False),
    Case("ETSForecaster", _forecasting_fit(lambda s: _FV.ETSForecaster(alpha=0.3, beta=0.1, gamma=0.2,
                                                                         season_length=7))),
    Case("ArimaForecaster", _forecasting_fit(lambda s: _FV.ArimaForecaster(p=1, d=1, q=1))),
    Case("AutoARIMAForecaster", _forecasting_fit(lambda s: _FV.AutoARIMAForecaster(max_p=2, max_d=1, max_q=1))),
    Case("AutoStatsBank", _forecasting_fit(lambda s: _FV.AutoStatsBank(7))),
    Case("CrostonForecaster", _forecasting_fit(lambda s: _FV.CrostonForecaster(), series=_forecasting_counts()),
         shift=False),
    Case("SbaForecaster", _forecasting_fit(lambda s: _FV.SbaForecaster(), series=_forecasting_counts()), shift=False),
    Case("TsbForecaster", _forecasting_fit(lambda s: _FV.TsbForecaster(), series=_forecasting_counts()), shift=False),
    # The variances are in the target's squared unit: taken at each unit.
    Case("KalmanForecaster", _forecasting_fit(lambda s: _FV.KalmanForecaster(0.05 * s * s, 0.005 * s * s, s * s))),
    Case("LocalLevelKalmanForecaster", _forecasting_fit(lambda s: _FV.LocalLevelKalmanForecaster(0.05 * s * s, s * s))),
    Case("AutoKalmanForecaster", _forecasting_fit(lambda s: _FV.AutoKalmanForecaster()),
         ruled_out={"x1e-6": _FORECASTING_GRID_PAGE, "x1e6": _FORECASTING_GRID_PAGE}),
    Case("AutoLocalLevelKalmanForecaster", _forecasting_fit(lambda s: _FV.AutoLocalLevelKalmanForecaster()),
         ruled_out={"x1e-6": _FORECASTING_GRID_PAGE}),
    Case("KrigingForecaster", _forecasting_fit(
        lambda s: _FV.KrigingForecaster([("s0", 0.0, 0.0), ("s1", 1.0, 0.5), ("s2", 0.3, 1.2)]),
        series=_forecasting_series(count=3))),
    Case("SpatialPiecewiseKrigingForecaster", _forecasting_spatial("residual_kriging")),
    Case("AutoForecastModel", _forecasting_fit(lambda s: _FV.AutoForecastModel(n_estimators=20)),
         ruled_out={"x1e-6": _FORECASTING_GAIN_PAGE}),
    Case("VenloraLagForecaster", _forecasting_fit(lambda s: _FV.VenloraLagForecaster(n_estimators=20)),
         ruled_out={"x1e-6": _FORECASTING_GAIN_PAGE}),
    Case("VenloraDirectForecaster", _forecasting_fit(
        lambda s: _FV.VenloraDirectForecaster(fit_horizon=7, lags=[1, 7], n_estimators=20)),
        ruled_out={"x1e-6": _FORECASTING_GAIN_PAGE}),
    Case("RectifiedRecursiveForecaster", _forecasting_fit(
        lambda s: _FV.RectifiedRecursiveForecaster(fit_horizon=7, lags=[1, 7], n_estimators=20)),
        ruled_out={"x1e-6": _FORECASTING_GAIN_PAGE, "x1e6": _FORECASTING_GAIN_PAGE}),
    Case("WeightedEnsembleForecaster", _forecasting_fit(lambda s: _FV.WeightedEnsembleForecaster(
        [("theta", _FV.ThetaForecaster(season_length=7, seasonality="additive"), 1.0),
         ("kalman", _FV.KalmanForecaster(0.05 * s * s, 0.005 * s * s, s * s), 2.0)]))),
    Case("utility_kalman_filter", _forecasting_kalman_filter),
    Case("utility_local_level_kalman_filter", _forecasting_local_level_filter),
    Case("utility_intermittent_demand_forecast", _forecasting_intermittent("croston"), label="croston", shift=False),
    Case("utility_intermittent_demand_forecast", _forecasting_intermittent("tsb"), label="tsb", shift=False),
    Case("utility_series_forecast", _forecasting_series_forecast("theta"), label="theta"),
    Case("utility_series_forecast", _forecasting_series_forecast("ets"), label="ets"),
    Case("utility_series_forecast", _forecasting_series_forecast("arima"), label="arima"),
    Case("sequence_state_space_value", _forecasting_state_space("ekf"), label="ekf"),
    Case("sequence_state_space_value", _forecasting_state_space("ukf"), label="ukf"),
    Case("sequence_state_space_value", _forecasting_state_space("rts"), label="rts"),
    Case("sequence_state_space_value", _forecasting_state_space_axis("ekf", "axis"), label="ekf axis"),
    Case("sequence_state_space_value", _forecasting_state_space_axis("ukf", "axis"), label="ukf axis"),
    Case("sequence_state_space_value", _forecasting_state_space_axis("rts", "axis"), label="rts axis"),
    Case("sequence_state_space_value", _forecasting_state_space_axis("ekf", "position"), label="ekf position"),
    Case("sequence_state_space_value", _forecasting_state_space_axis("rts", "position"), label="rts position"),
    Case("sequence_reference_path_viterbi_value",
         _forecasting_reference_path(_forecasting_venlora.sequence_reference_path_viterbi_value)),
    Case("sequence_reference_path_posterior_mean_value",
         _forecasting_reference_path(_forecasting_venlora.sequence_reference_path_posterior_mean_value)),
    Case("forecast_trend_candidate_value",
         _forecasting_rule(_forecasting_venlora.forecast_trend_candidate_value, 3, 7, "seasonal_drift")),
    Case("forecast_seasonal_naive_candidate_value",
         _forecasting_rule(_forecasting_venlora.forecast_seasonal_naive_candidate_value, 7)),
    Case("forecast_proportional_total_reconciliation_value", _forecasting_proportional, shift=False),
    Case("forecast_hierarchy_reconcile_value", _forecasting_reconcile("ols"), label="ols", shift=False),
    Case("forecast_hierarchy_reconcile_value", _forecasting_reconcile("wls"), label="wls", shift=False),
    Case("forecast_hierarchy_reconcile_value", _forecasting_reconcile("mint"), label="mint", shift=False),
    Case("sequence_blend_value", _forecasting_blend("constrained"), label="constrained"),
    Case("sequence_blend_value", _forecasting_blend("validation"), label="validation"),
]

# --- geostatistics ---
GEOSTATS_CASES = [
]

# --- spatial econometrics ---
SPATIAL_ECON_CASES = [
]

# --- neural panels and window forecasters ---
NEURAL_FORECASTING_CASES = [
]

# --- graph encoders, embeddings and deep decision models ---
GRAPH_DEEP_CASES = [
]

# --- spatial-temporal nets and market models ---
GEO_ST_CASES = [
]

# --- spatial data, probabilistic and causal tools ---
GEO_PROB_CAUSAL_CASES = [
]

CASES = (BOOSTER_CASES + FORECASTING_CASES + GEOSTATS_CASES + SPATIAL_ECON_CASES + NEURAL_FORECASTING_CASES
         + GRAPH_DEEP_CASES + GEO_ST_CASES + GEO_PROB_CAUSAL_CASES)


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_outputs_equal_unit_one_in_other_units_and_levels(case):
    base = _outputs(case.run(1.0, 0.0))
    noise = {k: max(a, b) for (k, a), b in zip(_gap(base, _outputs(case.run(1.0 + ULP, 0.0))).items(),
                                               _gap(base, _outputs(case.run(2.0, 0.0))).values())}
    misses = []
    for variant, (scale, shift) in VARIANTS.items():
        if shift and not case.shift:
            continue
        if variant in case.ruled_out:
            page, sentence = case.ruled_out[variant]
            assert sentence in _page_text(page), f"{page} lacks the sentence that rules out {variant}"
            continue
        gaps = _gap(base, _outputs(case.run(scale, shift)))
        for k, g in gaps.items():
            bound = 16.0 * noise[k] + case.rtol * float(np.max(np.abs(base[k]), initial=0.0))
            if not g <= bound:
                misses.append(f"{variant} {k}: off by {g:.3g}, bound {bound:.3g}")
    assert not misses, "; ".join(misses)

