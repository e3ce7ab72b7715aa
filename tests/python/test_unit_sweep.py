"""Every fitting call at other units and levels of its data.

Each case fits a small planted dataset of its own with its values scaled and
shifted (v * scale + shift) and returns its outputs brought back to unit 1. At
x 1e-9, x 1e-6, x 1e6, x 1e9, + 1e6, + 1e9 and - 1e9 the outputs must equal
unit 1's within the call's own rounding noise (the same fit at v * (1 + 2**-52),
brought back), the digits a level leaves (2**10 units of rounding of the
level's magnitude) and the relative bound the case states. A noise above a
thousandth of an output's largest magnitude is no bound: the case fails. Where
even the unit-1 fit is unstable, the case compares every unit, unit 1 among
them, with a reference answer computed here in NumPy. A variant that a kept
constant rules out is listed with the page, the call as the page names it and
the sentence that says so, and the paragraph holding the sentence must name
that call; a page's figure for a variant bounds the outputs it names, the rest
keeping the case's bound. The cases that must be present, and which of them
have no level, are listed apart, so a case or its levels cannot go unnoticed.
"""

import json
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np
import pytest


ROOT = Path(__file__).resolve().parents[2]
ULP = 2.0 ** -52
VARIANTS = {"x1e-9": (1e-9, 0.0), "x1e-6": (1e-6, 0.0), "x1e6": (1e6, 0.0), "x1e9": (1e9, 0.0),
            "+1e6": (1.0, 1e6), "+1e9": (1.0, 1e9), "-1e9": (1.0, -1e9)}
# The variants a constant kept in the data's unit rules out, below and on both sides of 1.
_SMALL = ("x1e-9", "x1e-6")
_UNITS = ("x1e-9", "x1e-6", "x1e6", "x1e9")
_FAR = ("+1e9", "-1e9")
# The noise that still makes a bound: beyond it a wrong answer would pass.
NOISE_SHARE = 1e-3
# At a level L values of about unit size keep their digits to |L| * 2**-52 of
# their size; a fit may lose a thousand times that before it counts as wrong.
LEVEL_ULPS = 2.0 ** 10


@dataclass(frozen=True)
class Reason:
    """A page's sentence on a variant: the page, the call as the paragraph that
    holds the sentence names it (the call's own name, or the setting or part
    of it that the paragraph is about) and the sentence."""
    page: str
    call: str
    sentence: str


@dataclass(frozen=True)
class Figure:
    """A page's figure for a variant: the outputs it bounds, the share of each
    output's largest magnitude it allows beyond the training noise (in place
    of the case's bound and the level's digits) and the sentence that gives it."""
    outputs: tuple
    rtol: float
    reason: Reason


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
    # Variants a kept constant rules out: variant -> Reason.
    ruled_out: dict = field(default_factory=dict)
    # Variants compared at the figures their page gives: variant -> [Figure].
    within: dict = field(default_factory=dict)
    # Variants of this case beyond the table's: name -> (scale, shift).
    extra: dict = field(default_factory=dict)
    # reference(): unit 1's answer computed independently, for a case whose
    # own fit at unit 1 is unstable to rounding; unit 1 is then a variant too.
    reference: Callable[[], object] | None = None
    # Wrong answers this case must refuse: variant -> [answer(unit-1 answer) -> answer].
    wrong: dict = field(default_factory=dict)
    # Variants that fail on a fault not yet mended: variant -> the fault in words.
    fails: dict = field(default_factory=dict)
    # What the pages' paragraphs call this call or the setting a reason is
    # about, where they do not use its name.
    calls: tuple = ()

    @property
    def id(self):
        return f"{self.name}[{self.label}]" if self.label else self.name

    def variants(self):
        """The variants compared, with their scale and shift."""
        table = ({"x1": (1.0, 0.0)} if self.reference else {}) | VARIANTS | self.extra
        return {variant: (scale, shift) for variant, (scale, shift) in table.items()
                if not ((shift and not self.shift) or variant in self.ruled_out)}

    def share(self, variant, output):
        """The bound of one output in one variant beyond the training noise, as a
        share of its largest magnitude: its page's figure, or the case's bound and
        the digits the level leaves."""
        shift = self.variants()[variant][1]
        return next((f.rtol for f in self.within.get(variant, ()) if output in f.outputs),
                    self.rtol + LEVEL_ULPS * ULP * abs(shift))


def _outputs(value):
    items = value.items() if isinstance(value, dict) else [("out", value)]
    return {k: np.asarray(v, dtype=float) for k, v in items}


def _gap(a, b):
    assert a.keys() == b.keys()
    return {k: float(np.max(np.abs(a[k] - b[k]), initial=0.0)) for k in a}


def _page_text(page):
    return re.sub(r"\s+", " ", (ROOT / page).read_text())


_PARAGRAPHS = {}


def _page_paragraphs(page):
    """A page's paragraphs, whitespace folded: blocks between blank lines, each
    list item and table row apart (a heading stays with the text it heads)."""
    if page not in _PARAGRAPHS:
        blocks = re.split(r"\n\s*\n", (ROOT / page).read_text())
        _PARAGRAPHS[page] = [re.sub(r"\s+", " ", item) for block in blocks
                             for item in re.split(r"\n(?=[-*] |\d+\. |\|)", block)]
    return _PARAGRAPHS[page]


def _page_percent(page, call, before, after):
    """A figure as its page gives it, "<before> 0.56 %<after>": the share and its Reason."""
    found = re.search(re.escape(before) + r" ([0-9.]+) %" + re.escape(after), _page_text(page))
    figure = found.group(1) if found else "?"
    return float(figure) / 100 if found else 0.0, Reason(page, call, f"{before} {figure} %{after}")


def _device_backend():
    """WebGPU where this machine has it, else the CPU (every device case runs either way)."""
    from machine_backends import available_backends
    return "webgpu" if "webgpu" in available_backends() else "cpu"


# The sections below belong to the families named; each adds its cases to its
# own list.

# --- boosted trees ---
def _booster_table(rows=200):
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, (rows, 3))
    return np.ascontiguousarray(x), np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] + 0.1 * rng.standard_normal(rows)


def _booster_weights(rows=200):
    return np.random.default_rng(1).uniform(0.5, 2.0, rows)


def _booster_webgpu():
    import json
    import venlora
    return any(b["backend"] == "webgpu" and b["available"]
               for b in json.loads(venlora.accelerator_capabilities_value())["backends"])


def _booster_regressor_y(scale, shift):
    import venlora
    x, y = _booster_table()
    model = venlora.VenloraRegressor(n_estimators=10, max_depth=3)
    model.fit_arrays(x, y * scale + shift)
    return (np.asarray(model.predict_arrays(x)) - shift) / scale


def _booster_regressor_rows_on_webgpu(scale, shift):
    # 1,000 rows of 21 contributions: enough for the sum to go to the accelerator.
    import venlora
    x, y = _booster_table(1000)
    model = venlora.VenloraRegressor(n_estimators=20, max_depth=3, backend="webgpu" if _booster_webgpu() else "cpu")
    model.fit_arrays(x, y * scale + shift)
    return (np.asarray(model.predict(x)) - shift) / scale


def _booster_regressor_x(scale, shift):
    import venlora
    x, y = _booster_table()
    x = np.ascontiguousarray(x * scale + shift)
    model = venlora.VenloraRegressor(n_estimators=10, max_depth=3, splitters=["axis", "gaussian_2d"])
    model.fit_arrays(x, y)
    return model.predict_arrays(x)


def _booster_regressor_loss_y(loss, scale, shift, **settings):
    import venlora
    x, y = _booster_table()
    if loss == "log_l2":
        y = np.exp(y)
    model = venlora.VenloraRegressor(n_estimators=10, max_depth=3, loss=loss, **settings)
    model.fit_arrays(x, y * scale + shift)
    return (np.asarray(model.predict_arrays(x)) - shift) / scale


def _booster_histogram_whole_numbers(scale, shift):
    import venlora
    rng = np.random.default_rng(0)
    x = rng.integers(0, 1000, (300, 1)).astype(float)
    y = np.sin(x[:, 0] / 100) + 0.1 * rng.standard_normal(300)
    x = np.ascontiguousarray(x * scale + shift)
    model = venlora.VenloraRegressor(n_estimators=10, splitters=["axis_histogram:16"])
    model.fit_arrays(x, y)
    return model.predict_arrays(x)


def _booster_fuzzy_x(scale, shift):
    # The bandwidth is in the column's unit, so it is written in the same unit.
    import venlora
    x, y = _booster_table()
    x = np.ascontiguousarray(x * scale + shift)
    model = venlora.VenloraRegressor(n_estimators=10, max_depth=3, fuzzy=True, fuzzy_bandwidth=0.2 * scale,
                                     fuzzy_kernel="gaussian", splitters=["axis_histogram:32"])
    model.fit_arrays(x, y)
    return model.predict_arrays(x)


def _booster_linear_leaves_x(scale, shift):
    import venlora
    x, y = _booster_table()
    y = 3 * x[:, 0] + 2 * (x[:, 1] > 0.2) + 0.1 * np.sin(7 * x[:, 2])
    x = np.ascontiguousarray(x * scale + shift)
    model = venlora.VenloraRegressor(n_estimators=3, max_depth=2, leaf_predictor="linear", l2_regularization=0.0)
    model.fit_arrays(x, y)
    return model.predict_arrays(x)


def _booster_linear_leaves_y(scale, shift):
    # The leaves' least squares at the default penalty: the slopes' ridge meets the
    # columns, not the target, so a target in any unit or level fits alike.
    import venlora
    x, _ = _booster_table()
    y = 3 * x[:, 0] + 2 * (x[:, 1] > 0.2) + 0.1 * np.sin(7 * x[:, 2])
    model = venlora.VenloraRegressor(n_estimators=3, max_depth=2, leaf_predictor="linear")
    model.fit_arrays(x, y * scale + shift)
    return (np.asarray(model.predict_arrays(x)) - shift) / scale


def _booster_classifier_x(scale, shift):
    import venlora
    x, y = _booster_table()
    x = np.ascontiguousarray(x * scale + shift)
    model = venlora.VenloraClassifier(n_estimators=10, max_depth=3, class_count=3)
    model.fit_arrays(x, np.digitize(y, [-0.5, 0.5]).astype(float))
    return np.asarray(model.predict_proba_arrays(x))


def _booster_classifier_weights(scale, shift):
    import venlora
    x, y = _booster_table()
    model = venlora.VenloraClassifier(n_estimators=10, max_depth=3)
    model.fit_arrays(x, (y > 0).astype(float), sample_weight=_booster_weights() * scale)
    return np.asarray(model.predict_proba_arrays(x))


def _booster_ranker(x_scale, weight_scale, shift):
    import venlora
    x, y = _booster_table(240)
    x = np.ascontiguousarray(x * x_scale + shift)
    model = venlora.VenloraRanker(n_estimators=10, max_depth=3)
    model.fit_arrays(x, np.clip(np.round(y + 1), 0, 3), [24] * 10, sample_weight=_booster_weights(240) * weight_scale)
    return model.predict_arrays(x)


def _booster_quantiles_y(scale, shift):
    import venlora
    x, y = _booster_table()
    model = venlora.QuantileRegressorSet([0.2, 0.5, 0.8], n_estimators=10, max_depth=3)
    model.fit(x, y * scale + shift)
    return (np.asarray(model.predict_quantiles(x)) - shift) / scale


def _booster_categorical_targets(scale, shift):
    import venlora
    rng = np.random.default_rng(0)
    cells = [[f"c{int(k)}", f"{v:.3f}"] for k, v in zip(rng.integers(0, 30, 200), rng.standard_normal(200))]
    targets = [float(int(c[0][1:]) % 7) + 0.3 * float(c[1]) for c in cells]
    schema = '{"names": ["city", "v"], "kinds": ["Categorical", "Numeric"]}'
    encoded, _ = venlora.categorical_fit_transform(cells, [t * scale + shift for t in targets], schema)
    encoded = np.asarray(encoded, dtype=float)
    return {"target_mean": (encoded[:, 0] - shift) / scale, "numeric": encoded[:, 1]}


def _booster_tanh_network_inputs(scale, shift):
    import venlora
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, (50, 2))
    start = list(np.random.default_rng(1).normal(0.0, 0.5, 17))
    return venlora.accelerator_train_tanh_mlp_value((x * scale + shift).tolist(), np.sin(2 * x[:, 0]).tolist(), 4, 20,
                                                    0.05, start, backend="cpu")


def _booster_categorical_weights(scale, shift, **settings):
    import venlora
    rng = np.random.default_rng(0)
    cities = [f"c{int(k)}" for k in rng.integers(0, 30, 200)]
    targets = [float(int(c[1:]) % 7) for c in cities]
    encoded, _ = venlora.categorical_fit_transform([[c] for c in cities], targets,
                                                   '{"names": ["city"], "kinds": ["Categorical"]}',
                                                   sample_weight=list(_booster_weights() * scale), **settings)
    return np.asarray(encoded, dtype=float)


_BOOSTER_TANH_UNITS = Reason("docs/accelerator.md", "accelerator_train_tanh_mlp_value", "It trains in the data's units")
_BOOSTER_SMALL_TARGET = Reason("docs/booster.md", "`min_gain`", "Give the target in a unit near 1")
_BOOSTER_SMALL_WEIGHTS = Reason("docs/booster.md", "`sample_weight`",
                                "weights scaled down by a small constant remove splits without a word")
_GAIN, _WEIGHTS = ("`min_gain`",), ("`sample_weight`",)
_BOOSTER_HUBER = Reason("docs/booster.md", "`huber`", "`delta` is in the target's units")

BOOSTER_CASES = [
    Case("VenloraRegressor", _booster_regressor_y, label="y", ruled_out=dict.fromkeys(_SMALL, _BOOSTER_SMALL_TARGET),
         calls=_GAIN),
    # At x 1e39 the trees' contributions lie beyond single precision's range.
    Case("VenloraRegressor", _booster_regressor_rows_on_webgpu, label="y, rows on webgpu",
         ruled_out=dict.fromkeys(_SMALL, _BOOSTER_SMALL_TARGET), calls=_GAIN, extra={"x1e39": (1e39, 0.0)}),
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("huber", scale, shift), label="y, huber",
         ruled_out=dict.fromkeys(_UNITS, _BOOSTER_HUBER), calls=("`huber`",),
         wrong={"+1e6": [("one constant prediction", lambda b: {"out": np.full_like(b["out"], b["out"].mean())})]}),
    # The page: multiply the target by 100 and `delta` by 100 too for the same model.
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("huber", scale, shift, huber_delta=scale),
         label="y, huber, delta in the target's unit", ruled_out=dict.fromkeys(_SMALL, _BOOSTER_SMALL_TARGET),
         calls=_GAIN),
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("log_l2", scale, shift), label="y, log_l2",
         shift=False,
         ruled_out=dict.fromkeys(_UNITS, Reason("docs/booster.md", "`log_l2`", "The 1 is in the target's unit")),
         calls=("`log_l2`",)),
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("quantile", scale, shift),
         label="y, quantile"),
    Case("VenloraRegressor", _booster_regressor_x, label="x"),
    Case("VenloraRegressor", _booster_histogram_whole_numbers, label="x, histogram of whole numbers",
         ruled_out=dict.fromkeys(_SMALL, Reason("docs/booster.md", "`axis_histogram:N`",
                                                "Whole numbers are a matter of the column's unit")),
         calls=("`axis_histogram:N`",)),
    Case("VenloraRegressor", _booster_fuzzy_x, label="x and fuzzy_bandwidth"),
    Case("VenloraRegressor", _booster_linear_leaves_x, label="x, linear leaves"),
    Case("VenloraRegressor", _booster_linear_leaves_y, label="y, linear leaves",
         ruled_out=dict.fromkeys(_SMALL, _BOOSTER_SMALL_TARGET), calls=_GAIN),
    Case("VenloraClassifier", _booster_classifier_x, label="x"),
    Case("VenloraClassifier", _booster_classifier_weights, label="sample_weight", shift=False,
         ruled_out=dict.fromkeys(_SMALL, _BOOSTER_SMALL_WEIGHTS), calls=_WEIGHTS),
    Case("VenloraRanker", lambda scale, shift: _booster_ranker(scale, 1.0, shift), label="x"),
    Case("VenloraRanker", lambda scale, shift: _booster_ranker(1.0, scale, 0.0), label="sample_weight", shift=False,
         ruled_out=dict.fromkeys(_SMALL, _BOOSTER_SMALL_WEIGHTS), calls=_WEIGHTS),
    Case("QuantileRegressorSet", _booster_quantiles_y, label="y"),
    Case("categorical_fit_transform", _booster_categorical_targets, label="targets"),
    Case("categorical_fit_transform", _booster_categorical_weights, label="sample_weight", shift=False,
         ruled_out=dict.fromkeys(_UNITS, Reason("docs/booster.md", "The target-mean column",
                                                "`smoothing` counts in the weights' unit")),
         calls=("The target-mean column",)),
    Case("categorical_fit_transform", label="sample_weight and smoothing", shift=False,
         run=lambda scale, shift: _booster_categorical_weights(scale, shift, smoothing=10.0 * scale)),
    Case("accelerator_train_tanh_mlp_value", _booster_tanh_network_inputs, label="inputs",
         ruled_out={v: _BOOSTER_TANH_UNITS for v in VARIANTS}),
]

# Quantile sets summed on a device beyond single precision's range: the
# contributions go scaled by a power of two and come back by it.
def _booster_quantiles_rows_on_webgpu(scale, shift):
    # 1,000 rows x 2 models x 21 contributions: past the device's 16,384 cells.
    import venlora
    x, y = _booster_table(1000)
    model = venlora.QuantileRegressorSet([0.2, 0.8], n_estimators=20, max_depth=3,
                                         backend="webgpu" if _booster_webgpu() else "cpu")
    model.fit(x, y * scale + shift)
    return (np.asarray(model.predict_quantiles(x)) - shift) / scale


BOOSTER_CASES += [
    Case("QuantileRegressorSet", _booster_quantiles_rows_on_webgpu, label="y, rows on webgpu",
         extra={"x1e39": (1e39, 0.0), "x1e-39": (1e-39, 0.0), "x1e-30": (1e-30, 0.0)}),
]

# --- classical, global and automatic forecasting ---
import datetime as _forecasting_datetime
import json as _forecasting_json

import venlora as _forecasting_venlora

_FORECASTING_START = _forecasting_datetime.date(2024, 1, 1)
_FORECASTING_GRID = "are absolute variances, in the target's squared units, near 1"
_FORECASTING_GAIN = "and a gain is in the target's unit squared: on small values they fit few splits or none"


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


def _forecasting_state_space_axis(method, what, variances=(1.0, 0.01, 0.001), observed=0.04):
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
        rate, (start, axis_step, rate_step) = (a / p) ** 2, variances
        config = dict(initial_axis_variance=start * a * a, initial_rate_variance=start * rate,
                      axis_process_variance=axis_step * a * a, rate_process_variance=rate_step * rate,
                      signal_observation_variance=observed,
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


def _forecasting_logistic(scale, shift):
    """Logistic growth under a cap of 60 and a floor of 0, both in the target's unit."""
    model = _FV.PiecewiseLinearSeasonalForecaster(growth="logistic", cap=60.0 * scale + shift, floor=shift,
                                                  auto_yearly_seasonality=False, changepoints=5)
    model.fit(_forecasting_frame(_forecasting_series(), scale, shift))
    return (np.array([p[4] for p in model.predict(7).predictions()]) - shift) / scale


def _forecasting_l1_series(seed=0, days=2000):
    """Three planted changepoints of the slope among 25 candidates, noise of sd 1."""
    rng = np.random.default_rng(seed)
    t, c = np.arange(days), np.linspace(0, days, 26)[1:]
    return 10 + np.cumsum(0.05 + 0.1 * (t > c[4]) - 0.2 * (t > c[11]) + 0.15 * (t > c[18])) + rng.normal(0, 1, days)


def _forecasting_l1_far(scale, shift):
    """The L1 changepoint fit on 2,000 days (the penalty in the target's unit): its
    forecasts and fitted values, brought back."""
    y = _forecasting_l1_series(seed=2)
    model = _FV.PiecewiseLinearSeasonalForecaster(changepoint_l1_regularization=3000.0 * scale, weekly_fourier_order=0,
                                                  auto_weekly_seasonality=False, auto_yearly_seasonality=False)
    model.fit(_forecasting_frame({"s": y}, scale, shift))
    history = _forecasting_json.loads(model.history_components_json())
    return {"forecast": (np.array([p[4] for p in model.predict(7).predictions()]) - shift) / scale,
            "fitted": (np.array([r["fitted"] for r in history["records"]]) - shift) / scale}


def _forecasting_sign_constrained(scaled, standardization="none"):
    """A regressor that moves with the trend, held at or above zero where its free
    coefficient is -2 (so the bound binds), without penalties: the target or the
    regressor at v * scale + shift; the forecasts over three days with the
    regressor at 4 and the fitted values, brought back."""
    def run(scale, shift):
        n = 200
        t = np.arange(n, dtype=float)
        rng = np.random.default_rng(0)
        x = t / 50 + rng.normal(0, 0.05, n)
        y = 5 + 0.1 * t - 0.3 * np.maximum(t - 120, 0) - 2.0 * x + rng.normal(0, 1, n)
        (ys, yh), (xs, xh) = ((scale, shift), (1.0, 0.0)) if scaled == "y" else ((1.0, 0.0), (scale, shift))
        model = _FV.PiecewiseLinearSeasonalForecaster(
            changepoint_range=0.9, changepoint_l2_regularization=0.0, regressor_standardization=standardization,
            regressor_l2_regularization=0.0, extra_regressors=["x"], extra_regressor_monotonic_constraints={"x": 1},
            weekly_fourier_order=0, auto_weekly_seasonality=False, auto_yearly_seasonality=False,
            future_regressors={"x": [4.0 * xs + xh] * 3})
        stamps = [(_FORECASTING_START + _forecasting_datetime.timedelta(days=d)).isoformat() for d in range(n)]
        model.fit(_FV.ForecastFrame([("s", d, float(v * ys + yh)) for d, v in zip(stamps, y)], "D",
                                    row_covariates=[{"x": float(v * xs + xh)} for v in x]))
        history = _forecasting_json.loads(model.history_components_json())
        return {"forecast": (np.array([p[4] for p in model.predict(3).predictions()]) - yh) / ys,
                "fitted": (np.array([r["fitted"] for r in history["records"]]) - yh) / ys}
    return run


# A regressor taken as given, without a ridge: its solve is not the same at every unit
# and level. Below about 1e-6 of its unit the normal equations are refused; at + 1e6 the
# bounded solve stops off its minimum (a coefficient of 2.6e-6 where the bound holds it
# at 0, the trend's slope 0.1756 for 0.1690).
_FORECASTING_RAW_REGRESSOR = {
    "x1e-9": "a regressor taken as given at x 1e-9, without a ridge, is refused: could not solve piecewise linear "
             "seasonal normal equations",
    "+1e6": "a sign-constrained regressor taken as given at + 1e6 ends off the bounded minimum: fitted values 0.64 % "
            "off unit 1's"}
_FORECASTING_FLOORS = ("with every state variance at its floor the places move with the unit: the floor, 1e-12 x "
                       "min(1, A)^2, is not in the squared unit of the axis where the span A is above 1")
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
    Case("PiecewiseLinearSeasonalForecaster", _forecasting_logistic, label="logistic"),
    Case("PiecewiseLinearSeasonalForecaster", _forecasting_l1_far, label="l1, 2000 days", extra={"+1e8": (1.0, 1e8)}),
    *[Case("PiecewiseLinearSeasonalForecaster", _forecasting_sign_constrained(scaled, how),
           label=f"sign-constrained, {scaled}, standardization {how}",
           fails=_FORECASTING_RAW_REGRESSOR if (scaled, how) == ("regressor", "none") else {})
      for scaled, how in (("y", "none"), ("regressor", "none"), ("regressor", "auto"))],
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
         ruled_out=dict.fromkeys(_UNITS, Reason("docs/forecasting.md", "AutoKalmanForecaster", _FORECASTING_GRID)),
         wrong={"+1e6": [("every forecast + 2.0", lambda b: {"out": b["out"] + 2.0})]}),
    Case("AutoLocalLevelKalmanForecaster", _forecasting_fit(lambda s: _FV.AutoLocalLevelKalmanForecaster()),
         ruled_out=dict.fromkeys(_SMALL, Reason("docs/forecasting.md", "AutoLocalLevelKalmanForecaster",
                                                _FORECASTING_GRID))),
    Case("KrigingForecaster", _forecasting_fit(
        lambda s: _FV.KrigingForecaster([("s0", 0.0, 0.0), ("s1", 1.0, 0.5), ("s2", 0.3, 1.2)]),
        series=_forecasting_series(count=3))),
    Case("SpatialPiecewiseKrigingForecaster", _forecasting_spatial("residual_kriging")),
    Case("AutoForecastModel", _forecasting_fit(lambda s: _FV.AutoForecastModel(n_estimators=20)),
         ruled_out=dict.fromkeys(_SMALL, Reason("docs/forecasting.md", "AutoForecastModel", _FORECASTING_GAIN))),
    Case("VenloraLagForecaster", _forecasting_fit(lambda s: _FV.VenloraLagForecaster(n_estimators=20)),
         ruled_out=dict.fromkeys(_SMALL, Reason("docs/forecasting.md", "VenloraLagForecaster", _FORECASTING_GAIN))),
    Case("VenloraDirectForecaster", _forecasting_fit(
        lambda s: _FV.VenloraDirectForecaster(fit_horizon=7, lags=[1, 7], n_estimators=20)),
        ruled_out=dict.fromkeys(_SMALL, Reason("docs/forecasting.md", "VenloraDirectForecaster", _FORECASTING_GAIN))),
    Case("RectifiedRecursiveForecaster", _forecasting_fit(
        lambda s: _FV.RectifiedRecursiveForecaster(fit_horizon=7, lags=[1, 7], n_estimators=20)),
        ruled_out=dict.fromkeys(_UNITS, Reason("docs/forecasting.md", "RectifiedRecursiveForecaster",
                                               _FORECASTING_GAIN))),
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
    Case("sequence_state_space_value", _forecasting_state_space("continuation"), label="continuation"),
    # No process noise and targets taken as exact: after the first update every
    # state variance is at its floor.
    *[Case("sequence_state_space_value", _forecasting_state_space_axis("ekf", what, (1.0, 1e-30, 1e-30), 1e-30),
           label=f"ekf {what}, floors", fails=dict.fromkeys(_UNITS, _FORECASTING_FLOORS))
      for what in ("axis", "position")],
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
# A field in small units (a concentration near 1e-2 of its unit), so that at
# x 1e-6 its semivariances fall below 2^-52; 60 sites of a 20 x 20 square.
_geostats_rng = np.random.default_rng(11)
_GEOSTATS_SITES = _geostats_rng.uniform(0.0, 20.0, size=(60, 2))
_GEOSTATS_FIELD = 0.01 * (np.sin(_GEOSTATS_SITES[:, 0] / 3.0) + np.cos(_GEOSTATS_SITES[:, 1] / 4.0)
                          + 0.05 * _geostats_rng.standard_normal(60))
_GEOSTATS_TARGETS = [(float(x), float(y)) for x, y in _geostats_rng.uniform(0.0, 20.0, size=(12, 2))]
# A variogram of the field at unit 1: range 4, partial sill 1e-4, nugget 1e-7.
_GEOSTATS_VARIOGRAM = (4.0, 1e-4, 1e-7)


def _geostats_observations(scale, shift):
    return [(float(x), float(y), float(z * scale + shift)) for (x, y), z in zip(_GEOSTATS_SITES, _GEOSTATS_FIELD)]


def _geostats_settings(scale):
    range_, sill, nugget = _GEOSTATS_VARIOGRAM
    return dict(range=range_, sill=sill * scale ** 2, nugget=nugget * scale ** 2)


def _geostats_fit_variogram(scale, shift):
    import json
    from venlora import _native as v
    fit = json.loads(v.utility_fit_ordinary_kriging_variogram(_geostats_observations(scale, shift)))
    c = fit["config"]
    models = ["exponential", "gaussian", "spherical", "linear"]
    return {"model": [models.index(c["variogram_model"])], "range": [c["range"]],
            "sill": [c["sill"] / scale ** 2], "nugget": [c["nugget"] / scale ** 2],
            "weighted_sse": [fit["weighted_sse"] / scale ** 4]}


def _geostats_empirical(scale, shift):
    import json
    from venlora import _native as v
    bins = json.loads(v.utility_empirical_variogram(_geostats_observations(scale, shift), bin_count=8))["bins"]
    return {"semivariance": [b["semivariance"] / scale ** 2 for b in bins],
            "mean_distance": [b["mean_distance"] for b in bins], "pair_count": [b["pair_count"] for b in bins]}


def _geostats_semivariogram_bins(scale, shift):
    import json
    from venlora import _native as v
    return json.loads(v.geostats_empirical_semivariogram_value(
        np.ascontiguousarray(_GEOSTATS_SITES), _GEOSTATS_FIELD * scale + shift, bin_count=8, max_distance=12.0))


def _geostats_semivariogram(scale, shift):
    bins = _geostats_semivariogram_bins(scale, shift)
    return {"semivariance": [b["semivariance"] / scale ** 2 for b in bins],
            "pair_count": [b["pair_count"] for b in bins]}


def _geostats_wls(scale, shift):
    import json
    from venlora import _native as v
    bins = _geostats_semivariogram_bins(scale, shift)
    fit = json.loads(v.geostats_fit_variogram_wls_value(
        bins, ["exponential", "squared_exponential"], np.linspace(1.0, 10.0, 10),
        1e-4 * np.linspace(0.25, 2.0, 8) * scale ** 2, 1e-5 * np.linspace(0.0, 2.0, 5) * scale ** 2))
    return {"kernel": [fit["kernel"] == "exponential"], "range": [fit["range"]], "sill": [fit["sill"] / scale ** 2],
            "nugget": [fit["nugget"] / scale ** 2]}


def _geostats_detailed(scale, shift):
    from venlora import _native as v
    rows = v.utility_ordinary_kriging_predict_detailed(_geostats_observations(scale, shift), _GEOSTATS_TARGETS,
                                                       **_geostats_settings(scale))
    return {"mean": [(r[2] - shift) / scale for r in rows], "variance": [r[3] / scale ** 2 for r in rows],
            "weights": [r[4] for r in rows]}


def _geostats_drift_coordinates(scale, shift):
    """The coordinates (with the range) at v * scale + shift under a linear drift:
    the condition bound and the weights do not depend on where the origin lies."""
    from venlora import _native as v
    range_, sill, nugget = _GEOSTATS_VARIOGRAM
    obs = [(float(x * scale + shift), float(y * scale + shift), float(z))
           for (x, y), z in zip(_GEOSTATS_SITES, _GEOSTATS_FIELD)]
    targets = [(x * scale + shift, y * scale + shift) for x, y in _GEOSTATS_TARGETS]
    rows = v.utility_ordinary_kriging_predict_detailed(obs, targets, range=range_ * scale, sill=sill, nugget=nugget,
                                                       drift="linear", max_neighbors=12)
    return {"mean": [r[2] for r in rows], "variance": [r[3] for r in rows], "weights": [r[4] for r in rows]}


def _geostats_plain(scale, shift):
    from venlora import _native as v
    # Its sill is 1: the nugget is the variogram's nugget over its sill, a share, the same in any unit.
    range_, sill, nugget = _GEOSTATS_VARIOGRAM
    rows = v.utility_ordinary_kriging_predict(_geostats_observations(scale, shift), _GEOSTATS_TARGETS, range=range_,
                                              nugget=nugget / sill)
    return {"mean": [(r[2] - shift) / scale for r in rows], "weights": [r[3] for r in rows]}


def _geostats_loo(scale, shift):
    from venlora import _native as v
    rows = v.utility_ordinary_kriging_leave_one_out(_geostats_observations(scale, shift), **_geostats_settings(scale),
                                                    max_neighbors=10)
    return {"mean": [(r[2] - shift) / scale for r in rows], "variance": [r[3] / scale ** 2 for r in rows]}


def _geostats_loo_diagnostics(scale, shift):
    import json
    from venlora import _native as v
    d = json.loads(v.utility_ordinary_kriging_leave_one_out_diagnostics(_geostats_observations(scale, shift),
                                                                        **_geostats_settings(scale)))["diagnostics"]
    return {"z": [d["mean_standardized_error"], d["rmse_standardized_error"], d["max_abs_standardized_error"]],
            "coverage": [d["interval_coverage_95"]], "errors": [d["mean_error"] / scale, d["mae"] / scale,
                                                                 d["rmse"] / scale],
            "average_variance": [d["average_variance"] / scale ** 2]}


def _geostats_gp(scale, shift):
    from venlora import _native as v
    range_, sill, nugget = _GEOSTATS_VARIOGRAM
    gp = v.NearestNeighborGPRegressor(range=range_, sill=sill * scale ** 2, nugget=nugget * scale ** 2, n_neighbors=8)
    gp.fit(np.ascontiguousarray(_GEOSTATS_SITES), _GEOSTATS_FIELD * scale + shift)
    means, variances, _ = gp.predict(np.array(_GEOSTATS_TARGETS))
    return {"mean": (np.asarray(means) - shift) / scale, "variance": np.asarray(variances) / scale ** 2}


def _geostats_gp_tolerance(scale, shift):
    """The coordinates (with the range and a duplicate tolerance of half the
    closest pair's distance) at v * scale + shift."""
    from venlora import _native as v
    closest = min(np.linalg.norm(a - b) for i, a in enumerate(_GEOSTATS_SITES) for b in _GEOSTATS_SITES[:i])
    range_, sill, nugget = _GEOSTATS_VARIOGRAM
    gp = v.NearestNeighborGPRegressor(range=range_ * scale, sill=sill, nugget=nugget, n_neighbors=8,
                                      duplicate_tolerance=0.5 * closest * scale)
    gp.fit(np.ascontiguousarray(_GEOSTATS_SITES * scale + shift), _GEOSTATS_FIELD)
    means, variances, _ = gp.predict(np.array(_GEOSTATS_TARGETS) * scale + shift)
    return {"mean": np.asarray(means), "variance": np.asarray(variances)}


_GEOSTATS_TWIN_SITES = np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])
_GEOSTATS_TWIN_VALUES = np.array([1.0, 3.0, -1.0, 0.5, 2.0]) * 0.01
_GEOSTATS_TWIN_QUERIES = np.array([[0.2, 0.1], [1.5, 1.0], [0.0, 0.0]])
_GEOSTATS_TWIN_SILL = 1.5e-4


def _geostats_gp_twin_sites(scale, shift):
    from venlora import _native as v
    # Two sites at distance 0 and nugget 0: only the jitter lets the covariance solve.
    pts, queries = _GEOSTATS_TWIN_SITES, _GEOSTATS_TWIN_QUERIES
    gp = v.NearestNeighborGPRegressor(range=2.0, sill=_GEOSTATS_TWIN_SILL * scale ** 2, nugget=0.0)
    gp.fit_from_distance_matrix(np.linalg.norm(pts[:, None] - pts[None], axis=2), _GEOSTATS_TWIN_VALUES * scale + shift)
    means, variances, _ = gp.predict_from_distance_matrix(np.linalg.norm(queries[:, None] - pts[None], axis=2))
    return {"mean": (np.asarray(means) - shift) / scale, "variance": np.asarray(variances) / scale ** 2}


def _geostats_gp_twin_limit():
    """The twin sites' answer as the jitter goes to 0: the pair acts as one site
    holding their mean, and the rest is simple kriging about the mean of all five
    values with the exponential covariance."""
    sites = np.vstack([_GEOSTATS_TWIN_SITES[:1], _GEOSTATS_TWIN_SITES[2:]])
    values = np.r_[_GEOSTATS_TWIN_VALUES[:2].mean(), _GEOSTATS_TWIN_VALUES[2:]]
    mean = _GEOSTATS_TWIN_VALUES.mean()
    covariance = lambda a, b: _GEOSTATS_TWIN_SILL * np.exp(-np.linalg.norm(a[:, None] - b[None], axis=2) / 2.0)
    k = covariance(_GEOSTATS_TWIN_QUERIES, sites)
    w = np.linalg.solve(covariance(sites, sites), k.T).T
    return {"mean": mean + w @ (values - mean), "variance": _GEOSTATS_TWIN_SILL - np.sum(w * k, axis=1)}


def _geostats_twin_wrong(make):
    return lambda b: {"mean": make(b["mean"].copy()), "variance": b["variance"]}


def _geostats_twin_one_value(m):
    m[2] = _GEOSTATS_TWIN_VALUES[1]
    return m


def _geostats_twin_others_up(m):
    m[:2] *= 1.25
    return m


_GEOSTATS_TWIN_WRONG = [("one twin's value at the twin site", _geostats_twin_wrong(_geostats_twin_one_value)),
                        ("the other means + 25 %", _geostats_twin_wrong(_geostats_twin_others_up)),
                        ("the training mean everywhere",
                         _geostats_twin_wrong(lambda m: np.full_like(m, _GEOSTATS_TWIN_VALUES.mean())))]


# The twin sites 1e-7 apart under a linear drift, the coordinates (with the range)
# at v * scale + shift. At a level the raw drift columns are near the condition
# bound themselves and a raw solve that passes carries their rounding into the
# twins' weights (3.5e-4 of the answer at + 1e6); solved about the sites' mean,
# the answer is unit 1's wherever the sites lie.
_GEOSTATS_DRIFT_TWIN_SITES = np.array([[0.0, 0.0], [1e-7, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])


def _geostats_drift_twins(scale, shift):
    from venlora import _native as v
    obs = [(float(x * scale + shift), float(y * scale + shift), float(z))
           for (x, y), z in zip(_GEOSTATS_DRIFT_TWIN_SITES, _GEOSTATS_TWIN_VALUES)]
    settings = dict(range=2.0 * scale, sill=_GEOSTATS_TWIN_SILL, nugget=0.0, variogram_model="exponential",
                    drift="linear")
    queries = [(float(x * scale + shift), float(y * scale + shift)) for x, y in _GEOSTATS_TWIN_QUERIES]
    rows = v.utility_ordinary_kriging_predict_detailed(obs, queries, **settings)
    left_out = v.utility_ordinary_kriging_leave_one_out(obs, **settings)
    nearest = v.utility_ordinary_kriging_leave_one_out(obs, **settings, max_neighbors=4)
    return {"mean": [r[2] for r in rows], "variance": [r[3] / _GEOSTATS_TWIN_SILL for r in rows],
            "left_out": [r[2] for r in left_out], "left_out_4_neighbours": [r[2] for r in nearest]}


# The page promises the kriging systems and the default variogram grid at the values x 1e-12.
_TINY = {"x1e-12": (1e-12, 0.0)}
GEOSTATS_CASES = [
    Case("utility_fit_ordinary_kriging_variogram", _geostats_fit_variogram, extra=_TINY),
    Case("utility_empirical_variogram", _geostats_empirical),
    Case("geostats_empirical_semivariogram_value", _geostats_semivariogram),
    Case("geostats_fit_variogram_wls_value", _geostats_wls),
    Case("utility_ordinary_kriging_predict_detailed", _geostats_detailed, extra=_TINY),
    Case("utility_ordinary_kriging_predict_detailed", _geostats_drift_coordinates,
         label="coordinates, linear drift, 12 neighbours"),
    Case("utility_ordinary_kriging_predict_detailed", _geostats_drift_twins,
         label="coordinates, linear drift, twins 1e-7 apart"),
    Case("utility_ordinary_kriging_predict", _geostats_plain, extra=_TINY),
    Case("utility_ordinary_kriging_leave_one_out", _geostats_loo, label="10 neighbours", extra=_TINY),
    Case("utility_ordinary_kriging_leave_one_out_diagnostics", _geostats_loo_diagnostics, extra=_TINY),
    Case("NearestNeighborGPRegressor", _geostats_gp, label="coords"),
    Case("NearestNeighborGPRegressor", _geostats_gp_tolerance, label="coordinates, duplicate_tolerance"),
    # Its fit lands by the sill's last bits on one side of the singular solve or the other:
    # every unit, unit 1 among them, meets the jitter's limit.
    Case("NearestNeighborGPRegressor", _geostats_gp_twin_sites, label="twin sites", rtol=1e-4,
         reference=_geostats_gp_twin_limit, wrong=dict.fromkeys(["x1", *VARIANTS], _GEOSTATS_TWIN_WRONG)),
]

# --- spatial econometrics ---
def _spatial_econ_problem(error=False, n=100, k=5, planted=0.4, collinear=False):
    """Five nearest neighbours of points uniform on [0, 10]^2 (row-standardised), two
    features (collinear: the second the first plus noise of sd 0.05, a correlation of
    0.999) and y = 3 + 1.5 x1 - 2 x2 with a planted lag (or for the error model an
    error process) of 0.4."""
    from spatial_econ_fixtures import nearest_neighbour_weights
    from venlora import _native
    rng = np.random.default_rng(10)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(0, 10, size=(n, 2)), k)
    x = rng.normal(size=(n, 2))
    if collinear:
        x[:, 1] = x[:, 0] + 0.05 * x[:, 1]
    mean, noise = 3.0 + x @ np.array([1.5, -2.0]), rng.normal(size=n)
    a = np.eye(n) - planted * w
    y = mean + np.linalg.solve(a, noise) if error else np.linalg.solve(a, mean + noise)
    return x, y, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0 / k] * len(rows))


def _spatial_econ_run(name, scaled, collinear=False, on_webgpu=False):
    """A run(scale, shift) of one class with x or y at v * scale + shift: the spatial
    parameter, the slopes (Durbin ones too) and the predictions brought back. On
    WebGPU the fit alone: 300 points with 55 neighbours each (16,500 stored weights)
    take its lags and cross products to the accelerator, and the accelerated
    prediction stops at its own tolerance in the units of y (docs/spatial_econ.md)."""
    from venlora import _native
    cls = getattr(_native, name)
    from machine_backends import available_backends
    backend = "webgpu" if on_webgpu and "webgpu" in available_backends() else "cpu"
    x, y, weights = _spatial_econ_problem(error=name == "SpatialErrorRegressor", collinear=collinear,
                                          **({"n": 300, "k": 55} if on_webgpu else {}))

    def run(scale, shift):
        model = cls(backend=backend)
        xx, yy = (x * scale + shift, y) if scaled == "x" else (x, y * scale + shift)
        model.fit(xx, yy, weights)
        diagnostics = json.loads(model.diagnostics_json())
        parameter = diagnostics["lambda"] if diagnostics.get("lambda") is not None else diagnostics["rho"]
        slopes = np.array(model.coefficients() + model.durbin_coefficients())
        out = {"parameter": [parameter], "slopes": slopes * scale if scaled == "x" else slopes / scale}
        if on_webgpu:
            return out
        predictions = np.array(model.predict(xx, weights))
        # Row-standardised weights without isolated rows: the reduced form carries the level as it is.
        return out | {"predictions": predictions if scaled == "x" else (predictions - shift) / scale}
    return run


# Features in any unit or level give unit 1's fit to 1e-7; a target far from zero is
# fitted by a likelihood read at its level, which docs/spatial_econ.md bounds ("y + 1e6
# moves ρ or λ by 4.3e-6 at most"): 1e-5 for the likelihood models' y cases.
SPATIAL_ECON_CASES = [
    Case(name, _spatial_econ_run(name, scaled), label=scaled,
         rtol=1e-5 if scaled == "y" and name != "SpatialTwoStageLeastSquares" else 1e-7)
    for name in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor",
                 "SpatialTwoStageLeastSquares")
    for scaled in ("x", "y")
] + [Case(name, _spatial_econ_run(name, "x", collinear=True), label="near-collinear x", rtol=1e-7)
     for name in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor",
                  "SpatialTwoStageLeastSquares")
] + [
    # On WebGPU each lagged vector and crossed column reaches single precision less its
    # level; what single precision rounds of the rest moves ρ and the slopes by up to 1e-4
    # from unit to unit, a level left on would move ρ by 0.05 at + 1e6.
    Case("SpatialLagRegressor", _spatial_econ_run("SpatialLagRegressor", "y", on_webgpu=True),
         label="y, lags on webgpu", rtol=1e-3),
    Case("SpatialDurbinRegressor", _spatial_econ_run("SpatialDurbinRegressor", "x", on_webgpu=True),
         label="x, lags on webgpu", rtol=1e-3),
]

# On WebGPU the two-stage fit's cross products X'X and X'y take the level of each
# column and of y off in double first: 820 points with 20 neighbours each and three
# features put both stages' products (rows x columns^2 of 40,180 and 20,500) and the
# prediction's fixed-point solve (16,400 stored weights) on the accelerator.
def _spatial_econ_two_stage_on_webgpu(scale, shift):
    from spatial_econ_fixtures import nearest_neighbour_weights
    from machine_backends import available_backends
    from venlora import _native
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(820, 2)), 20)
    x = rng.normal(size=(820, 3))
    y = np.linalg.solve(np.eye(820) - 0.5 * w, 1 + x @ np.array([1.0, -0.5, 0.3]) + 0.3 * rng.normal(size=820))
    weights = _native.SpatialWeights(820, 820, rows.tolist(), cols.tolist(), [1.0] * len(rows))
    model = _native.SpatialTwoStageLeastSquares(backend="webgpu" if "webgpu" in available_backends() else "cpu")
    model.fit(x, y * scale + shift, weights)
    return {"parameter": [json.loads(model.diagnostics_json())["rho"]], "slopes": np.array(model.coefficients()) / scale,
            "predictions": (np.array(model.predict(x, weights)) - shift) / scale}


SPATIAL_ECON_CASES += [
    Case("SpatialTwoStageLeastSquares", _spatial_econ_two_stage_on_webgpu, label="y, cross products on webgpu",
         rtol=1e-3),
]

# Each rule a unit, level or offset moves on the device: the error model's intercept
# column, a constant, is lagged as the constant times the exact row sums (300 points
# with 20 neighbours: single precision rounds 1/20, and the design's lag W D goes to
# the device); near copies in the two-stage cross products fail the single-precision
# Gram test and are crossed in double (a ring of 700 units, a and a + d u correlated
# 1 - 1e-6); values beyond single precision's range (x 1e39, x 1e-39, and x 1e20,
# whose squares leave it) are scaled by a power of two or crossed on the processor.
_SPATIAL_ECON_BEYOND_SINGLE = {"x1e39": (1e39, 0.0), "x1e-39": (1e-39, 0.0), "x1e20": (1e20, 0.0)}


def _spatial_econ_error_intercept_on_webgpu(scale, shift):
    from spatial_econ_fixtures import nearest_neighbour_weights
    from venlora import _native
    rng = np.random.default_rng(0)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(size=(300, 2)), 20)
    x = rng.normal(size=(300, 2))
    e = 0.3 * rng.normal(size=300)
    u = e.copy()
    for _ in range(120):  # (I - 0.5 W)^-1 e to double's rounding
        u = e + 0.5 * (w @ u)
    y = 2 + x @ np.array([1.0, -0.5]) + u
    weights = _native.SpatialWeights(300, 300, rows.tolist(), cols.tolist(), [1.0] * len(rows))
    model = _native.SpatialErrorRegressor(backend=_device_backend())
    model.fit(x, y * scale + shift, weights)
    return {"parameter": [json.loads(model.diagnostics_json())["lambda"]],
            "slopes": np.array(model.coefficients()) / scale, "intercept": [(model.intercept() - shift) / scale],
            "predictions": (np.array(model.predict(x, weights)) - shift) / scale}


def _spatial_econ_two_stage_near_copies_on_webgpu(scale, shift):
    from venlora import _native
    rng = np.random.default_rng(0)
    n = 700
    i = np.arange(n)
    rows, cols = np.concatenate([i, i]), np.concatenate([(i - 1) % n, (i + 1) % n])
    a, u, z = rng.normal(size=(3, n))
    x = np.column_stack([a, a + np.sqrt(1 / (1 - 1e-6) ** 2 - 1) * u, z])
    linear = 1 + x @ np.array([1.0, 1.0, 0.5]) + 0.01 * rng.normal(size=n)
    y = linear.copy()
    for _ in range(120):
        y = linear + 0.25 * (np.roll(y, 1) + np.roll(y, -1))
    weights = _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0] * len(rows))
    model = _native.SpatialTwoStageLeastSquares(backend=_device_backend())
    xx = x * scale + shift
    model.fit(xx, y, weights)
    return {"parameter": [json.loads(model.diagnostics_json())["rho"]], "slopes": np.array(model.coefficients()) * scale,
            "predictions": np.array(model.predict(xx, weights))}


SPATIAL_ECON_CASES += [
    # The likelihood read at y - 1e9 moves lambda by 4e-4 on the CPU too; a rounded
    # intercept lag moved the intercept by 5 % at + 1e6.
    Case("SpatialErrorRegressor", _spatial_econ_error_intercept_on_webgpu, label="y, intercept lag on webgpu",
         rtol=1e-3, extra=_SPATIAL_ECON_BEYOND_SINGLE),
    Case("SpatialTwoStageLeastSquares", _spatial_econ_two_stage_near_copies_on_webgpu,
         label="x, near copies crossed on webgpu", rtol=1e-5, extra=_SPATIAL_ECON_BEYOND_SINGLE),
    Case("SpatialTwoStageLeastSquares", _spatial_econ_two_stage_on_webgpu,
         label="y, beyond single precision's range on webgpu", rtol=1e-3, extra=_SPATIAL_ECON_BEYOND_SINGLE),
]

# --- neural panels and window forecasters ---
def _neural_day(d):
    import datetime
    return (datetime.date(2024, 1, 1) + datetime.timedelta(days=int(d))).isoformat()


def _neural_panel_data():
    """Three daily series of 40 days at different levels, each with a weekly
    wave, a price it follows and a lagged demand index; 5 days ahead."""
    rng = np.random.default_rng(11)
    t = np.arange(45)
    out = {}
    for k, (sid, level) in enumerate((("a:x", 20.0), ("b:x", 5.0), ("a:y", 60.0))):
        price = 10 + np.sin(t / 4 + k) + 0.3 * rng.standard_normal(45)
        index = 3 + np.cos(t / 3 + k) + 0.2 * rng.standard_normal(45)
        promo = (t % 6 == k).astype(float)
        y = (level + 0.2 * t + 2 * np.sin(2 * np.pi * t / 7) - 2 * (price - 10) + 4 * promo
             + 1.5 * np.concatenate([[0.0], index[:-1] - 3]) + 0.3 * rng.standard_normal(45))
        out[sid] = (y, price, index, promo)
    return out


def _neural_panel_run(cls, scaled, scale, shift, **settings):
    """The panel's 5-day forecasts with `scaled` ("y", "price", "index", "promo"
    or "size", a regressor constant on each series) at v * scale + shift, brought
    back to unit 1."""
    from venlora import _native

    def at(name, v):
        return v * scale + shift if name == scaled else v

    rows, covariates, future, future_covariates = [], [], [], []
    for k, (sid, (y, price, index, promo)) in enumerate(_neural_panel_data().items()):
        for d in range(45):
            row = {"price": at("price", price[d]), "index": at("index", index[d]), "event:promo:1": at("promo", promo[d]),
                   "size": at("size", 1.0 + 0.5 * k)}
            if d < 40:
                rows.append((sid, _neural_day(d), float(at("y", y[d]))))
                covariates.append(row)
            else:
                future.append((sid, _neural_day(d), 0.0))
                future_covariates.append(row)
    extra = {"embedding_dim": 2} if cls is _native.LaneNeuralPanelForecaster else {}
    m = getattr(_native, cls.__name__)(n_lags=2, ar_layers=[3], epochs=6, n_changepoints=2, weekly_fourier_order=1,
                                       backend="cpu", **extra, **settings)
    m.fit(_native.ForecastFrame(rows, "D", row_covariates=covariates))
    got = m.predict_with_known_future(5, _native.ForecastFrame(future, "D", row_covariates=future_covariates))
    values = np.array([p[4] for p in got.predictions()])
    return (values - shift) / scale if scaled == "y" else values


def _neural_window_run(cls_name, scale, shift, **settings):
    from venlora import _native

    t = np.arange(36)
    series = {"a": 20 + 3 * np.sin(2 * np.pi * t / 6) + 0.1 * t, "b": 8 + 2 * np.cos(2 * np.pi * t / 6) - 0.05 * t}
    rows = [(sid, _neural_day(d), float(v[d] * scale + shift)) for sid, v in series.items() for d in range(36)]
    m = getattr(_native, cls_name)(epochs=8, hidden_size=6, backend="cpu", **settings)
    m.fit(_native.ForecastFrame(rows, "D"))
    return (np.array([p[4] for p in m.predict(4).predictions()]) - shift) / scale


def _neural_condition_run(scale):
    """A weekly wave on the fortnights its condition covariate (0/1, at
    v * scale) is on: a level shift would make it another condition."""
    from venlora import _native

    t = np.arange(50)
    on = ((t // 14) % 2 == 0).astype(float)
    y = 50 + on * 3 * np.sin(2 * np.pi * t / 7) + 0.1 * np.cos(t)
    m = _native.NeuralPanelForecaster(n_lags=2, ar_layers=[2], epochs=4, n_changepoints=1, backend="cpu",
                                      custom_seasonalities=[("wk", 168.0, 1, "on")])
    m.fit(_native.ForecastFrame([("s", _neural_day(d), float(y[d])) for d in range(42)], "D",
                                row_covariates=[{"on": float(on[d] * scale)} for d in range(42)]))
    future = _native.ForecastFrame([("s", _neural_day(d), 0.0) for d in range(42, 50)], "D",
                                   row_covariates=[{"on": float(on[d] * scale)} for d in range(42, 50)])
    return np.array([p[4] for p in m.predict_with_known_future(8, future).predictions()])


def _neural_classes():
    from venlora import _native
    return _native.NeuralPanelForecaster, _native.LaneNeuralPanelForecaster


_NEURAL_PANEL_SETTINGS = dict(trend_mode="glocal", local_l2=1.0, future_regressors={"price": "additive"},
                              events={"promo": [1]}, lagged_regressors={"index": 1}, lagged_reg_layers=[3])
# A per-series regressor's ridge local_l2 meets its units squared (kept).
_NEURAL_LOCAL_L2 = Reason("docs/neural.md", "A per-series feature weight",
                          "`local_l2` is added to its column's sum of squares, on the standardised target and in the "
                          "column's own units, so it shrinks a per-series regressor in small units hardest")

NEURAL_FORECASTING_CASES = [
    Case("NeuralPanelForecaster", label="y", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "y", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("NeuralPanelForecaster", label="future regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "price", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("NeuralPanelForecaster", label="multiplicative regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "price", s, h, **dict(_NEURAL_PANEL_SETTINGS, future_regressors={"price": "multiplicative"}))),
    Case("NeuralPanelForecaster", label="per-series regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "price", s, h, **dict(_NEURAL_PANEL_SETTINGS, regressor_global_local="glocal")),
        ruled_out=dict.fromkeys(_UNITS, _NEURAL_LOCAL_L2), calls=("A per-series feature weight",)),
    Case("NeuralPanelForecaster", label="event values", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "promo", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("NeuralPanelForecaster", label="lagged regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "index", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("LaneNeuralPanelForecaster", label="y", run=lambda s, h: _neural_panel_run(
        _neural_classes()[1], "y", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("LaneNeuralPanelForecaster", label="future regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[1], "price", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("LaneNeuralPanelForecaster", label="lagged regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[1], "index", s, h, **_NEURAL_PANEL_SETTINGS)),
    *[Case("NeuralPanelForecaster", label=f"y, local trend, local_l2={l2:g}", run=lambda s, h, l2=l2: _neural_panel_run(
        _neural_classes()[0], "y", s, h, **dict(_NEURAL_PANEL_SETTINGS, trend_mode="local", local_l2=l2)))
      for l2 in (1e-7, 1e-5)],
    *[Case(cls, label="y, trend off", run=lambda s, h, k=k: _neural_panel_run(
        _neural_classes()[k], "y", s, h, **dict(_NEURAL_PANEL_SETTINGS, trend="off")))
      for k, cls in enumerate(("NeuralPanelForecaster", "LaneNeuralPanelForecaster"))],
    Case("NeuralPanelForecaster", label="static future regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "size", s, h, **dict(_NEURAL_PANEL_SETTINGS,
                                                    future_regressors={"price": "additive", "size": "additive"}))),
    # A multiplicative term is a share of the level: no level variant.
    Case("NeuralPanelForecaster", label="y, multiplicative seasonality", shift=False, run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "y", s, h, **dict(_NEURAL_PANEL_SETTINGS, seasonality_mode="multiplicative"))),
    Case("NeuralPanelForecaster", label="y, multiplicative events", shift=False, run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "y", s, h, **dict(_NEURAL_PANEL_SETTINGS, event_mode="multiplicative"))),
    Case("LaneNeuralPanelForecaster", label="y, multiplicative seasonality", shift=False,
         run=lambda s, h: _neural_panel_run(_neural_classes()[1], "y", s, h,
                                            **dict(_NEURAL_PANEL_SETTINGS, seasonality_mode="multiplicative"))),
    Case("NeuralPanelForecaster", label="condition covariate", shift=False, run=lambda s, h: _neural_condition_run(s)),
    Case("NBeatsForecaster", run=lambda s, h: _neural_window_run("NBeatsForecaster", s, h, input_size=6)),
    Case("NHiTSForecaster", run=lambda s, h: _neural_window_run("NHiTSForecaster", s, h, input_size=6, pooling_size=2)),
]

# --- graph encoders, embeddings and deep decision models ---
_GRAPH_SAGE_FAMILY = "the GraphSAGE-family encoders (and their regressors and link predictors)"
_GRAPH_FEATURES_PAGE = Reason("docs/graph.md", _GRAPH_SAGE_FAMILY,
                              "Node features are taken in their own units: the GraphSAGE-family encoders (and their "
                              "regressors and link predictors) step at the fixed rate on the gradient of the features "
                              "as given, and nothing standardises them.")
_NODE2VEC_WEIGHTS_PAGE = Reason("docs/graph.md", "Node2Vec's `edge_weights`", "Give weights whose sums are at least 1.")
_ENTITY_HEADS_PAGE = Reason("docs/deep.md", "Each decoder's ridge",
                            "The heads' scores, tanh(query × value + key), do see the values' size")
_GRAPH_HEAD_PAGE = Reason("docs/graph.md", "The boosted head",
                          "0.036 at unit 1, 0.039 with y × 1e-5, 0.141 × 1e-6, 0.712 × 1e-7 and 0.826 × 1e-8")
_EMBEDDING_HEAD_PAGE = Reason("docs/graph.md", "StandaloneNeuralEmbeddingRegressor",
                              "0.099 at unit 1, 0.099 with y × 1e-5, 0.139 × 1e-6 and 0.830 × 1e-7")
_DEEP_NETWORKS = "The event, response-curve and service-residual networks"
_DEEP_UNITS_PAGE = Reason("docs/deep.md", _DEEP_NETWORKS, "Standardise the responses or residuals (and the features) "
                          "to about unit spread before the fit, and scale the scores back.")


def _graph_deep_ring():
    """A ring of 12 nodes with chords, both ways; node features and a target
    that follow the node's place on the ring."""
    pairs = [(i, (i + 1) % 12) for i in range(12)] + [(i, (i + 5) % 12) for i in range(12)]
    edges = pairs + [(t, s) for s, t in pairs]
    angle = 2 * np.pi * np.arange(12) / 12
    rows = np.c_[np.cos(angle), np.sin(angle), np.random.default_rng(5).standard_normal(12)]
    return edges, rows, np.sin(angle) + 0.3 * np.cos(2 * angle)


def _graph_deep_sage(kind, **settings):
    base = dict(input_dim=3, hidden_dims=[4], epochs=5, seed=3, **settings)
    if kind == "sage":
        return base
    if kind == "hetero":
        return dict(base, relation_count=2)
    return dict(base, node_type_count=1, edge_type_triples=[(0, 0, 0), (0, 1, 0)])


def _graph_deep_typed(kind, edges):
    return edges if kind == "sage" else [(s, t, (s + t) % 2) for s, t in edges]


def _graph_deep_encoder(kind):
    import venlora
    cls = {"sage": venlora.GraphSageEncoder, "hetero": venlora.HeteroGraphSageEncoder,
           "hin": venlora.HinSageEncoder}[kind]

    def run(scale, shift):
        edges, rows, _ = _graph_deep_ring()
        model = cls(**_graph_deep_sage(kind))
        typed = _graph_deep_typed(kind, edges)
        first = [0] * 12 if kind == "hin" else 12
        return np.asarray(model.fit(first, typed, (rows * scale + shift).tolist()))
    return run


def _graph_deep_regressor(kind):
    import venlora
    cls = {"sage": venlora.StandaloneGraphSageRegressor, "hetero": venlora.StandaloneHeteroGraphSageRegressor,
           "hin": venlora.StandaloneHinSageRegressor}[kind]

    def run(scale, shift):
        edges, rows, y = _graph_deep_ring()
        model = cls(n_estimators=10, **_graph_deep_sage(kind))
        typed = _graph_deep_typed(kind, edges)
        extra = ([0] * 12,) if kind == "hin" else ()
        model.fit(rows.tolist(), *extra, typed, list(range(12)), (y * scale + shift).tolist())
        return (np.asarray(model.predict(rows.tolist(), list(range(12)))) - shift) / scale
    return run


def _graph_deep_link(kind):
    import venlora
    cls = {"sage": venlora.StandaloneGraphSageLinkPredictor, "hetero": venlora.StandaloneHeteroGraphSageLinkPredictor,
           "hin": venlora.StandaloneHinSageLinkPredictor}[kind]

    def run(scale, shift):
        edges, rows, _ = _graph_deep_ring()
        model = cls(**_graph_deep_sage(kind))
        typed = _graph_deep_typed(kind, edges)
        features = (rows * scale + shift).tolist()
        model.fit(features, *(([0] * 12,) if kind == "hin" else ()), typed)
        return np.asarray(model.predict_scores(features, [(0, 1), (0, 6), (3, 9), (4, 5)]))
    return run


def _graph_deep_node2vec(kind):
    """Node2Vec on edge weights 1 ... 3 at a unit: the walks read them relative
    to each other, the negatives' table of weighted degrees reads them as given."""
    import venlora

    def run(scale, shift):
        edges, _, y = _graph_deep_ring()
        weights = (np.tile([1.0, 2.0, 3.0], 16) * scale).tolist()
        settings = dict(dim=4, walk_length=6, walks_per_node=2, epochs=1, seed=7)
        if kind == "encoder":
            model = venlora.Node2VecEncoder(**settings)
            return np.asarray(model.fit(12, edges, weights))
        if kind == "link":
            model = venlora.StandaloneNode2VecLinkPredictor(**settings)
            model.fit(12, edges, weights)
            return np.asarray(model.predict_scores([(0, 1), (0, 6), (3, 9)]))
        model = venlora.StandaloneNode2VecRegressor(n_estimators=10, **settings)  # y at the unit, weights at 1
        model.fit(12, edges, list(range(12)), (y * scale + shift).tolist())
        return (np.asarray(model.predict(list(range(12)))) - shift) / scale
    return run


def _graph_deep_embedding_table(scale, shift):
    import venlora
    rng = np.random.default_rng(8)
    ids = np.repeat(np.arange(10, 22), rng.integers(2, 12, 12)).astype(np.uint64)
    target = rng.normal(size=12)[ids - 10] + 0.1 * rng.standard_normal(ids.size)
    model = venlora.NeuralEmbeddingFeatures(dim=3, random_state=3)
    model.fit(ids, target * scale + shift)
    return np.array([values for _, values in model.artifact_rows()])


def _graph_deep_embedding_regressor(scale, shift):
    import venlora
    rng = np.random.default_rng(8)
    ids = np.repeat(np.arange(10, 22), rng.integers(2, 12, 12))
    target = rng.normal(size=12)[ids - 10] + 0.1 * rng.standard_normal(ids.size)
    model = venlora.StandaloneNeuralEmbeddingRegressor(dim=3, random_state=3, n_estimators=20)
    model.fit(ids.tolist(), (target * scale + shift).tolist())
    return (np.asarray(model.predict(list(range(10, 22)))) - shift) / scale


def _graph_deep_curve(kind):
    import json
    import venlora

    def run(scale, shift):
        rng = np.random.default_rng(0)
        candidates = rng.uniform(5.0, 10.0, 40)
        if kind == "binary":  # a logit falling by 0.8 a unit
            responses = (rng.uniform(size=40) < 1 / (1 + np.exp(0.8 * candidates - 6))).astype(float)
        else:
            responses = 3 - 1.2 * candidates + rng.normal(0, 0.1, 40)
        rows = [{"features": [float(f)], "candidate_value": float(c * scale + shift), "response": float(r)}
                for f, c, r in zip(rng.standard_normal(40), candidates, responses)]
        return np.array([json.loads(venlora.deep_response_curve_fit_value(json.dumps(rows), kind))
                         ["candidate_slope"] * scale])
    return run


def _graph_deep_event(scale, shift):
    import json
    import venlora
    rng = np.random.default_rng(1)
    x = rng.standard_normal((40, 2))
    labels = (x[:, 0] - 0.5 * x[:, 1] + rng.normal(0, 0.5, 40) > 0).astype(float).tolist()
    artifact = venlora.deep_event_outcome_fit_value(json.dumps((x * scale + shift).tolist()), labels)
    scored = json.loads(venlora.deep_event_outcome_predict_value(artifact, json.dumps((x * scale + shift).tolist())))
    return np.array([row["probability"] for row in scored])


def _graph_deep_service(scale, shift):
    import json
    import venlora
    rng = np.random.default_rng(2)
    x = rng.standard_normal((40, 2))
    residual = 0.8 * x[:, 0] + rng.normal(0, 0.2, 40)
    rows = [{"baseline_value": float((10 + i) * scale + shift), "actual_value": float((10 + i + r) * scale + shift),
             "features": f.tolist()} for i, (r, f) in enumerate(zip(residual, x))]
    scored = json.loads(venlora.deep_service_residual_predict_value(
        venlora.deep_service_residual_fit_value(json.dumps(rows)), json.dumps(rows)))
    return {k: (np.array([row[k] for row in scored]) - shift) / scale
            for k in ("prediction", "lower_quantile", "upper_quantile")}


def _graph_deep_pair(label):
    import json
    import venlora

    def run(scale, shift):
        rng = np.random.default_rng(3)
        x = rng.standard_normal((40, 2))
        y = 2.0 * x[:, 0] - x[:, 1] + rng.normal(0, 0.1, 40) + np.tile([0.5, -0.5, 0.0], 14)[:40]
        if label == "x":
            x, y = x * scale + shift, y
        else:
            y = y * scale + shift
        rows = [{"source_id": "abc"[i % 3], "target_id": "pq"[i % 2], "features": x[i].tolist(), "target": float(y[i])}
                for i in range(40)]
        art = venlora.deep_directional_pair_fit_value(json.dumps(rows))
        scored = np.asarray(venlora.deep_directional_pair_predict_artifact_value(art, json.dumps(rows)))
        slopes = np.asarray(json.loads(art)["feature_weights"])
        if label == "x":
            return {"scores": scored, "slopes": slopes * scale}
        return {"scores": (scored - shift) / scale, "slopes": slopes / scale}
    return run


def _graph_deep_pair_network(label, architecture="pair_embedding_mlp"):
    """A pair network's scores; "pair_temporal_ssm" reads a timestamp of one day a row."""
    import json
    import venlora

    def run(scale, shift):
        rng = np.random.default_rng(4)
        src, tgt, x = rng.integers(0, 4, 60), rng.integers(0, 4, 60), rng.standard_normal((60, 2))
        y = rng.standard_normal(4)[src] + 0.5 * x[:, 0] + 0.1 * rng.standard_normal(60)
        if label == "x":
            x = x * scale + shift
        else:
            y = y * scale + shift
        rows = json.dumps([{"source_id": f"s{src[i]}", "target_id": f"t{tgt[i]}", "features": x[i].tolist(),
                            "target": float(y[i]), "timestamp": 1_700_000_000 + 86_400 * i} for i in range(60)])
        options = json.dumps({"architecture": architecture, "epochs": 20})
        scored = np.asarray(venlora.deep_directional_pair_predict_artifact_value(
            venlora.deep_directional_pair_fit_value(rows, options), rows))
        return scored if label == "x" else (scored - shift) / scale
    return run


_PAIR_NETWORKS = "Standardise the features of the networks too"
_PAIR_FEATURES_PAGE = Reason("docs/deep.md", _PAIR_NETWORKS,
                             "The features are centred but not scaled, and the steps, `weight_decay`, `gradient_clip` "
                             "and the moments' 1e-8 meet the gradients in the features' units")


def _graph_deep_entity(scale, shift):
    import json
    import venlora
    walks = 5 + np.cumsum(0.1 * np.random.default_rng(1).standard_normal((40, 3)), axis=0)
    artifact = venlora.deep_temporal_entity_fit_value(json.dumps((walks * scale + shift).tolist()), 3, 2)
    return (np.asarray(json.loads(venlora.deep_temporal_entity_predict_value(artifact, 2))) - shift) / scale


def _graph_deep_choice_set(scale, shift, nested=False):
    """Three decisions of two to four candidates, two nests in the last, the
    utilities at b * scale + shift and the values and features at v * scale,
    `temperature` in the same unit (a fixed formula: utilities are sums of
    these). Unit 1's utilities lie between -1 and 3."""
    import json
    import venlora
    rng = np.random.default_rng(9)
    sizes, candidates = (2, 3, 4), []
    for d, size in enumerate(sizes):
        for c in range(size):
            candidates.append({"decision_id": f"d{d}", "candidate_id": f"c{c}",
                               "candidate_value": float(rng.uniform(0.5, 2.0) * scale),
                               "utility": float(rng.uniform(-1.0, 2.0) * scale + shift),
                               "response_probability": float(rng.uniform(0.1, 0.9)),
                               "candidate_features": (rng.normal(size=2) * scale).tolist(),
                               "nest_id": f"n{c % 2}", "chosen": c == d})
    report = json.loads(venlora.deep_choice_set_transformer_report_value(json.dumps(candidates), temperature=scale,
                                                                         monotone_candidate_value="increasing"))
    rows = report["predictions"]
    if nested:
        return {"nested_probability": [r["nested_probability"] for r in rows]}
    best = {r["decision_id"]: r["candidate_id"] for r in report["counterfactual_best"]}
    return {"choice_probability": [r["choice_probability"] for r in rows],
            "utility": (np.array([r["utility"] for r in rows]) - shift) / scale,
            "benchmark": [report["benchmark"][k] for k in sorted(report["benchmark"])],
            "calibration": [report["calibration"][k] for k in sorted(report["calibration"])],
            "best": [int(best[f"d{d}"][1:]) for d in range(len(sizes))]}


_CHOICE_NESTS = Reason("docs/deep.md", "`nested_probability`", "without `temperature` and in double precision")
# The page's decisions at these levels and at `temperature` 0.01 near 1e5; at 1e12, where
# the inputs keep 1.2e-4 of their digits, to the page's four places.
_CHOICE_LEVELS = {"+1e7": (1.0, 1e7), "+1e8": (1.0, 1e8), "+1e12": (1.0, 1e12), "x0.01+1e5": (0.01, 1e5)}
_CHOICE_FAR = Reason("docs/deep.md", "Two candidates in one nest",
                     "get 0.0911 and 0.9089 at L = 0, 1e7, 1e8 and 1e12 alike")

def _graph_deep_operator_hot_node(scale, shift):
    """The operator's residual field on a 3,000-node ring of weights 1 and -0.5 over 3
    steps (18,000 edge steps: the batched diffusion, on WebGPU where there is one) of
    N(0, 1) with node 0 at + 1,000, brought back. A level L enters the residual as
    L x smoothing x ((1 + sum w) / (1 + sum |w|) - 1) = L x 0.3 x (0.6 - 1), which
    comes off first; `coordinate_scale` is in the field's unit."""
    import json
    import venlora
    from machine_backends import available_backends

    n = 3000
    edges = [(i, (i + 1) % n, 1.0) for i in range(n)] + [((i + 1) % n, i, -0.5) for i in range(n)]
    coords = json.dumps([[i / n, (7 * i % n) / n] for i in range(n)])
    field = np.random.default_rng(0).standard_normal((3, n))
    field[:, 0] += 1000.0
    out = json.loads(venlora.deep_graph_neural_operator_predict_value(
        json.dumps((field * scale + shift).tolist()), coords, edges, "[]", 0.3, 0.2 * scale,
        "webgpu" if "webgpu" in available_backends() else "cpu"))
    return (np.array(out["residual_field"]) - shift * 0.3 * (0.6 - 1.0)) / scale


GRAPH_DEEP_CASES = [
    # The batched diffusion takes a step's mean off against a spread one node cannot
    # inflate: left at + 1e6, the level would cost the other nodes 0.3.
    Case("deep_graph_neural_operator_predict_value", _graph_deep_operator_hot_node,
         label="field on webgpu, one hot node"),
    Case("NeuralEmbeddingFeatures", _graph_deep_embedding_table, rtol=1e-5),
    Case("StandaloneNeuralEmbeddingRegressor", _graph_deep_embedding_regressor,
         ruled_out=dict.fromkeys(_SMALL, _EMBEDDING_HEAD_PAGE)),
    *[Case(name, _graph_deep_encoder(kind), label="x", ruled_out=dict.fromkeys(VARIANTS, _GRAPH_FEATURES_PAGE),
           calls=(_GRAPH_SAGE_FAMILY,))
      for name, kind in (("GraphSageEncoder", "sage"), ("HeteroGraphSageEncoder", "hetero"),
                         ("HinSageEncoder", "hin"))],
    *[Case(name, _graph_deep_regressor(kind), label="y", ruled_out=dict.fromkeys(_SMALL, _GRAPH_HEAD_PAGE),
           calls=("The boosted head",))
      for name, kind in (("StandaloneGraphSageRegressor", "sage"), ("StandaloneHeteroGraphSageRegressor", "hetero"),
                         ("StandaloneHinSageRegressor", "hin"))],
    *[Case(name, _graph_deep_link(kind), label="x", ruled_out=dict.fromkeys(VARIANTS, _GRAPH_FEATURES_PAGE),
           calls=(_GRAPH_SAGE_FAMILY,))
      for name, kind in (("StandaloneGraphSageLinkPredictor", "sage"),
                         ("StandaloneHeteroGraphSageLinkPredictor", "hetero"),
                         ("StandaloneHinSageLinkPredictor", "hin"))],
    Case("Node2VecEncoder", _graph_deep_node2vec("encoder"), label="weights", shift=False,
         ruled_out=dict.fromkeys(_SMALL, _NODE2VEC_WEIGHTS_PAGE), calls=("Node2Vec's `edge_weights`",)),
    Case("StandaloneNode2VecLinkPredictor", _graph_deep_node2vec("link"), label="weights", shift=False,
         ruled_out=dict.fromkeys(_SMALL, _NODE2VEC_WEIGHTS_PAGE), calls=("Node2Vec's `edge_weights`",)),
    Case("StandaloneNode2VecRegressor", _graph_deep_node2vec("regressor"), label="y",
         ruled_out=dict.fromkeys(_SMALL, _GRAPH_HEAD_PAGE), calls=("The boosted head",)),
    Case("deep_response_curve_fit_value", _graph_deep_curve("regression"), label="candidate"),
    Case("deep_response_curve_fit_value", _graph_deep_curve("binary"), label="binary candidate"),
    Case("deep_event_outcome_fit_value", _graph_deep_event, label="x",
         ruled_out=dict.fromkeys(_UNITS, _DEEP_UNITS_PAGE), calls=(_DEEP_NETWORKS,)),
    Case("deep_service_residual_fit_value", _graph_deep_service,
         ruled_out=dict.fromkeys(_UNITS, _DEEP_UNITS_PAGE), calls=(_DEEP_NETWORKS,)),
    Case("deep_directional_pair_fit_value", _graph_deep_pair("x"), label="x"),
    Case("deep_directional_pair_fit_value", _graph_deep_pair("y"), label="y"),
    Case("deep_directional_pair_fit_value", _graph_deep_pair_network("y"), label="network y"),
    Case("deep_directional_pair_fit_value", _graph_deep_pair_network("x"), label="network x",
         ruled_out=dict.fromkeys(_UNITS, _PAIR_FEATURES_PAGE), calls=(_PAIR_NETWORKS,)),
    *[Case("deep_directional_pair_fit_value", _graph_deep_pair_network("y", architecture), label=f"{architecture} y")
      for architecture in ("pair_temporal_ssm", "pair_regime_moe")],
    Case("deep_directional_pair_fit_value", _graph_deep_pair_network("x", "pair_temporal_ssm"),
         label="pair_temporal_ssm x", ruled_out=dict.fromkeys(_UNITS, _PAIR_FEATURES_PAGE), calls=(_PAIR_NETWORKS,)),
    # Nothing is fitted: the utilities are a formula of the candidates' numbers.
    Case("deep_choice_set_transformer_report_value", _graph_deep_choice_set, label="utilities, temperature",
         extra=_CHOICE_LEVELS, calls=("Two candidates in one nest",), within={"+1e12": [Figure(
             ("choice_probability", "utility", "benchmark", "calibration", "best"), 5e-5, _CHOICE_FAR)]}),
    Case("deep_choice_set_transformer_report_value", lambda s, h: _graph_deep_choice_set(s, h, nested=True),
         label="utilities, nests", extra={k: v for k, v in _CHOICE_LEVELS.items() if v[0] == 1.0},
         ruled_out=dict.fromkeys(_UNITS, _CHOICE_NESTS), calls=("`nested_probability`", "Two candidates in one nest"),
         within={"+1e12": [Figure(("nested_probability",), 5e-5, _CHOICE_FAR)]}),
    Case("deep_temporal_entity_fit_value", _graph_deep_entity, ruled_out=dict.fromkeys(VARIANTS, _ENTITY_HEADS_PAGE),
         calls=("Each decoder's ridge",)),
]

# --- spatial-temporal nets and market models ---
def _geo_st_levels_frame(scale, shift):
    """Four nodes at levels 10, 10.5, 11 and 11.5 with noise of 0.1 (40
    hourly rows, frame horizon 2) on a ring stored both ways: a deviation
    below 1, so below 1e-6 at x 1e-6."""
    import venlora
    rng = np.random.default_rng(5)
    y = (10 + 0.5 * np.arange(4) + 0.1 * rng.standard_normal((40, 4))) * scale + shift
    indices = sum([sorted({(i - 1) % 4, (i + 1) % 4}) for i in range(4)], [])
    return venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(4)], list(range(40)), y,
                                                 [0, 2, 4, 6, 8], indices, [1.0] * 8, 2, "hourly")


def _geo_st_network(make):
    def run(scale, shift):
        model = make()
        model.fit(_geo_st_levels_frame(scale, shift))
        return (np.array(model.predict(2)) - shift) / scale
    return run


def _geo_st_runaway(scale, shift):
    """STAEformer (lookback=7) on six nodes of a weekly season about 50 with
    noise 0.5 (120 daily rows, a chain) runs away: the step its forecast is
    refused at and the steps kept before it."""
    import re
    import venlora
    rng = np.random.default_rng(0)
    y = (50 + 5 * np.sin(2 * np.pi * np.arange(120) / 7)[:, None] + 0.5 * rng.standard_normal((120, 6))) * scale + shift
    indices = sum([[j for j in (i - 1, i + 1) if 0 <= j < 6] for i in range(6)], [])
    frame = venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(6)], list(range(120)), y,
                                                  [0, 1, 3, 5, 7, 9, 10], indices, [1.0] * 10, 1, "daily")
    model = venlora.STAEformerForecaster(lookback=7)
    model.fit(frame)
    try:
        model.predict(400)
        return {"refused at": np.array([0.0])}
    except ValueError as info:
        step = int(re.search(r"forecast runs away at step (\d+):", str(info)).group(1))
    return {"refused at": np.array([float(step)]), "kept": (np.array(model.predict(step - 1)) - shift) / scale}


def _geo_st_market(target):
    """Three lanes, two sharing an origin, 56 days of rates near 10, 8 and 12
    on a common weekly cycle and volumes near 22, the primary or the
    secondary target at v * scale (both are positive: no level)."""
    def run(scale, shift):
        import json
        import venlora
        days = 56
        rng = np.random.default_rng(11)
        t = np.arange(days)
        cycle = 0.1 * np.sin(2 * np.pi * t / 7)[:, None]
        rate = np.exp(np.log([10.0, 8.0, 12.0]) + cycle + rng.normal(0, 0.05, (days, 3)))
        volume = 22 + rng.normal(0, 1.0, (days, 3))
        primary, secondary = (rate * scale, volume) if target == "primary" else (rate, volume * scale)
        frame = venlora.MarketPanelFrame(["a", "b", "c"], list(range(days)), ["rate", "volume"], primary, secondary,
                                         ["x", "x", "y"], ["y", "z", "x"],
                                         [[0, 0, 1, 1], [0, 0, 2, 0], [1, 1, 0, 0]], [[]] * days, horizon=3)
        model = venlora.MarketStructureForecaster(neural_epochs=2, neural_hidden_dim=4, head_epochs=10)
        model.fit(frame)
        rows = json.loads(model.predict_json(3, None))
        p, s = (scale, 1.0) if target == "primary" else (1.0, scale)
        return {k: np.array([r[k] for r in rows]) / (p if k.startswith("primary") else s)
                for k in ("primary", "primary_lower", "primary_upper", "secondary")}
    return run


def _geo_st_market_steady_lanes(scale, shift):
    """Five lanes at 10, 8, 12, 6 and 14 over 56 days (the defaults, calibrated),
    a, b and c moving 1e-4 of their level and d and e noise of 0.05 in log, the
    primary at v * scale (positive: no level): the steady lanes are measured
    against the noisy ones by the ratios of their radii, which no unit moves.
    The forecasts and bands scaled back, and the multipliers."""
    import json
    import venlora
    days = 56
    levels = np.array([10.0, 8.0, 12.0, 6.0, 14.0])
    rng = np.random.default_rng(0)
    rate = levels * np.exp(rng.normal(0, 0.05, (days, 5)))
    for k in range(3):
        rate[:, k] = levels[k] * (1 + 1e-4 * rng.normal(0, 1, days))
    points = {"x": [0.0, 0.0], "y": [1.0, 0.0], "z": [0.0, 1.0]}
    origins, destinations = ["x", "x", "y", "y", "z"], ["y", "z", "z", "x", "x"]
    frame = venlora.MarketPanelFrame(list("abcde"), list(range(days)), ["rate", "volume"], rate * scale,
                                     np.full(rate.shape, 20.0), origins, destinations,
                                     [points[o] + points[d] for o, d in zip(origins, destinations)], [[]] * days,
                                     horizon=3)
    model = venlora.MarketStructureForecaster()
    model.fit(frame)
    rows, stored = json.loads(model.predict_json(3, None)), json.loads(model.to_json())
    out = {k: np.array([r[k] for r in rows]) / scale for k in ("primary", "primary_lower", "primary_upper")}
    out["multipliers"] = np.array(stored["interval_calibration_multipliers"])
    return out


def _geo_st_market_mix(scale, shift):
    """Two lanes whose log rates move by 2 per unit of a mix feature of
    spread 0.1, the mix at m * scale + shift: its coefficient, scaled back, the
    nowcast's residuals, which take the mix term out, and the forecasts of the
    heads that read it. A mix is neither a count nor a share: its level means
    nothing to the slope."""
    import json
    import venlora
    days = 56
    rng = np.random.default_rng(3)
    m = 0.1 * rng.normal(0, 1, (days, 2))
    rate = np.exp(np.log([10.0, 8.0]) + 2.0 * m + rng.normal(0, 0.02, (days, 2)))
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * days,
                                     mix=(m * scale + shift)[:, :, None].tolist(), horizon=2)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    return {"mix_coefficients": np.array(json.loads(model.to_json())["mix_coefficients"]) * scale,
            "residual_component": [r["residual_component"] for r in json.loads(model.nowcast_json())],
            "primary": [r["primary"] for r in json.loads(model.predict_json(2, None))]}


def _geo_st_market_calendar(column, scaled, nowcast=True):
    """Two lanes at 10 and 8 over 56 days with one calendar column: a holiday 0.15
    up in log on five days (0/1) or a temperature of deviation 2 about 0 with a
    slope of 0.03 in log. The primary target at v * scale (scaled="primary",
    positive: no level of its own) with the column at v + shift, or the column
    at v * scale + shift (scaled="column"); the forecasts over 6 steps, the
    nowcast's smoothed levels (unless nowcast is False) and the explorer's forecasts."""
    def run(scale, shift):
        import json
        import venlora
        days = 56
        rng = np.random.default_rng(6)
        if column == "holiday":
            values = np.zeros(days + 6)
            values[[6, 17, 29, 40, 51, 57, 59]] = 1.0
            effect = 0.15 * values
        else:
            values = rng.normal(0, 2.0, days + 6)
            effect = 0.03 * values
        rate = np.exp(np.log([10.0, 8.0]) + effect[:days, None] + rng.normal(0, 0.05, (days, 2)))
        p, c = (scale, (1.0, shift)) if scaled == "primary" else (1.0, (scale, shift))
        calendar = [[float(v * c[0] + c[1])] for v in values]
        frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate * p,
                                         np.full(rate.shape, 5.0), ["x", "y"], ["y", "x"],
                                         [[0, 0, 1, 1], [1, 1, 0, 0]], calendar[:days], horizon=2)
        model = venlora.MarketStructureForecaster(neural_epochs=2, neural_hidden_dim=4, head_epochs=10)
        model.fit(frame)
        out = {"forecast": np.array([r["primary"] for r in json.loads(model.predict_json(6, calendar[days:]))]) / p,
               "explorer": np.array([r["primary"] for r in json.loads(model.explorer_json(2))["forecast"]]) / p}
        if nowcast:
            out["nowcast"] = np.array([r["smoothed_primary"] for r in json.loads(model.nowcast_json())]) / p
        return out
    return run


def _geo_st_transformer(profile, **settings):
    def run(scale, shift):
        import venlora
        model = venlora.PaperGraphTransformerForecaster(profile, **{**dict(lookback=4, hidden_size=4,
                                                                           attention_heads=2), **settings})
        model.fit(_geo_st_levels_frame(scale, shift))
        return (np.array(model.predict(2)) - shift) / scale
    return run


def _geo_st_primary_up(base):
    return dict(base, **{k: 1.005 * base[k] for k in ("primary", "primary_lower", "primary_upper")})


def _geo_st_cases():
    import venlora
    secondary, calendar = "The secondary target", "Calendar features enter linearly"
    clamp = Reason("docs/geo_st.md", calendar, "A feature is read in its own unit: the clamp is ±0.25 in log per unit "
                   "of the feature")
    secondary_units = Reason("docs/geo_st.md", secondary, "Its forecasts are therefore not scale-equivariant")
    return [
        Case("MarketStructureForecaster", _geo_st_market("primary"), label="primary", shift=False),
        # Volumes are modelled as ln(1 + v): near 22 times 1e6 they stay in
        # the logarithm's regime, times 1e-6 they cross into the linear one.
        Case("MarketStructureForecaster", _geo_st_market("secondary"), label="secondary", shift=False,
             ruled_out=dict.fromkeys(_SMALL, secondary_units), calls=(secondary,),
             within=dict.fromkeys(("x1e6", "x1e9"), [
                 Figure(("secondary",), *_page_percent(
                     "docs/geo_st.md", secondary,
                     "the same volumes times 1e5 give secondary forecasts that differ by up to", " once scaled back")),
                 Figure(("primary", "primary_lower", "primary_upper"), *_page_percent(
                     "docs/geo_st.md", secondary, "which read the secondary's deviations, primary forecasts that "
                     "differ by up to", "; the same noisy volumes times 1e-6"))]),
             wrong=dict.fromkeys(("x1e6", "x1e9"), [("primary forecasts and bands × 1.005", _geo_st_primary_up)])),
        Case("MarketStructureForecaster", _geo_st_market_mix, label="mix"),
        Case("MarketStructureForecaster", _geo_st_market_steady_lanes, label="steady lanes", shift=False),
        # A 0/1 column is read as given, any other about its mean and, by the heads, over its
        # deviation: the holiday at a level is read the other way, and its forecasts are
        # held to the page's figure. The page gives none for the nowcast (1.3 % apart here).
        Case("MarketStructureForecaster", _geo_st_market_calendar("holiday", "primary", nowcast=False),
             label="primary, holiday 0/1 or at a level",
             calls=(calendar,), within=dict.fromkeys(("+1e6", *_FAR), [Figure(("forecast", "explorer"), *_page_percent(
                 "docs/geo_st.md", calendar, "now 10 steps stay within", " of the 0/1 coding's"))])),
        # The temperature's levels are the next case's.
        Case("MarketStructureForecaster", _geo_st_market_calendar("temperature", "primary"),
             label="primary, temperature", shift=False),
        Case("MarketStructureForecaster", _geo_st_market_calendar("temperature", "column"), label="temperature",
             ruled_out=dict.fromkeys(_SMALL, clamp), calls=(calendar,)),
        Case("DCRNNForecaster", _geo_st_network(lambda: venlora.DCRNNForecaster(epochs=4))),
        Case("STAEformerForecaster", _geo_st_network(lambda: venlora.STAEformerForecaster(lookback=4))),
        Case("STAEformerForecaster", _geo_st_runaway, label="runaway step"),
        Case("GraphWaveNetForecaster",
             _geo_st_network(lambda: venlora.GraphWaveNetForecaster(lookback=4, dilation_depth=2))),
        Case("PropagationDelayGraphForecaster",
             _geo_st_network(lambda: venlora.PropagationDelayGraphForecaster(horizon=2)),
             ruled_out={"x1e-9": Reason("docs/geo_st.md", "The delay model",
                                         "Its forecasts are brought to 12 decimal places in the data's unit")},
             calls=("The delay model",)),
        Case("PaperGraphTransformerForecaster", _geo_st_transformer("gated_graph_temporal", epochs=2),
             label="gated_graph_temporal"),
        Case("PaperGraphTransformerForecaster",
             _geo_st_transformer("long_short_fusion", lookback=12, periodicity=1, recent_window=4, epochs=2),
             label="long_short_fusion"),
        *[Case("PaperGraphTransformerForecaster", _geo_st_transformer(profile, epochs=2), label=profile)
          for profile in ("efficient_high_order", "heterogeneous_moe", "spatial_shift_graphon_moe")],
    ]


GEO_ST_CASES = _geo_st_cases()

# --- spatial data, probabilistic and causal tools ---
def _geo_prob_causal_venlora():
    import venlora
    return venlora


def _geo_prob_causal_flow_data():
    rng = np.random.default_rng(11)
    x = rng.uniform(0.0, 1.0, size=(300, 2))
    return x, 0.4 + 0.8 * x[:, 0] + 10.0 ** x[:, 1] * rng.standard_normal(300)


def _geo_prob_causal_flow(y_scale, y_shift, x_scale=1.0, x_shift=0.0):
    v = _geo_prob_causal_venlora()
    x, r = _geo_prob_causal_flow_data()
    x = x * x_scale + x_shift
    artifact = v.prob_conditional_flow_fit_value(x, r * y_scale + y_shift, [0.1, 0.5, 0.9], 3, "cpu")
    out = json.loads(v.prob_conditional_flow_predict_value(artifact, x[:60]))
    back = lambda a: (np.array(a) - y_shift) / y_scale
    return {"quantiles": back(out["marginal_quantiles"]), "samples": back(out["samples"]),
            "residual_scale": json.loads(artifact)["residual_scale"] / y_scale}


# Locations a few tenths apart: the spatial correlation's flat-row test then reads these
# rows' squares (about 0.1 at unit 1, 1e-13 at x 1e-6).
_GEO_PROB_CAUSAL_FORECAST = [[0.1, 0.3, 0.2, 0.6, 0.5], [0.2, 0.25, 0.4, 0.3, 0.7], [0.05, 0.15, 0.1, 0.2, 0.45]]


def _geo_prob_causal_flow_constant(scale, shift):
    """Residuals all equal to 3 at v * scale: the scale is their own size and the band 2.42 of it."""
    v = _geo_prob_causal_venlora()
    x = np.random.default_rng(0).normal(size=(400, 2))
    artifact = v.prob_conditional_flow_fit_value(x, np.full(400, 3.0 * scale), [0.1, 0.5, 0.9], 3, "cpu")
    out = json.loads(v.prob_conditional_flow_predict_value(artifact, x[:40]))
    return {"quantiles": np.array(out["marginal_quantiles"]) / scale,
            "residual_scale": json.loads(artifact)["residual_scale"] / scale}


def _geo_prob_causal_diffusion(scale, shift):
    v = _geo_prob_causal_venlora()
    forecast = [[f * scale + shift for f in row] for row in _GEO_PROB_CAUSAL_FORECAST]
    edges = [(j, j + 1, 1.0) for j in range(4)] + [(4, 0, 0.5)]
    out = json.loads(v.prob_diffusion_scenario_generate_value(forecast, edges, 20, 2, 0.07 * scale))
    back = lambda a: (np.array(a) - shift) / scale
    comparison = out["point_forecast_comparison"]
    return {"scenarios": back(out["scenarios"]), "mean": back(out["scenario_mean"]),
            "variance": np.array(out["scenario_variance"]) / scale ** 2,
            "correlation": out["spatial_correlation"], "delta": comparison["mean_absolute_delta"] / scale,
            "mean_variance": comparison["mean_variance"] / scale ** 2}


def _geo_prob_causal_conformal_data():
    rng = np.random.default_rng(12)
    prediction = rng.normal(3.0, 1.0, 80)
    return prediction + rng.standard_t(4, 80) * (1.0 + np.arange(80) % 3), prediction


_GEO_PROB_CAUSAL_WINDOW = (1, 1, 2, 2)


def _geo_prob_causal_conformal(name):
    def run(scale, shift):
        v = _geo_prob_causal_venlora()
        actual, prediction = _geo_prob_causal_conformal_data()
        a, p = (actual * scale + shift).tolist(), (prediction * scale + shift).tolist()
        w = _GEO_PROB_CAUSAL_WINDOW
        if name == "split":
            out = v.prob_split_conformal_residual_quantile_value(a, p, 0.1, *w)
        elif name == "weighted":
            out = v.prob_weighted_conformal_residual_quantile_value(a, p, [1.0 + i % 4 for i in range(80)], 0.1, *w)
        elif name == "group":
            groups = ["abc"[i % 3] for i in range(80)]
            out = list(json.loads(v.prob_group_conformal_residual_quantiles_value(a, p, groups, 0.2, *w)).values())
        elif name == "rolling":
            out = v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [10, 40, 80], 0.2)
        else:
            cx, cy = np.cos(np.arange(80)), np.sin(np.arange(80) * 0.7)
            out = v.prob_nearest_conformal_residual_quantiles_value(a, p, cx, cy, [0.1, -0.5], [0.2, 0.3], 9, 0.2, *w)
        return np.array(out, dtype=float) / scale
    return run


def _geo_prob_causal_nearest_coordinates(scale, shift):
    v = _geo_prob_causal_venlora()
    actual, prediction = _geo_prob_causal_conformal_data()
    cx, cy = np.cos(np.arange(80)) * scale + shift, np.sin(np.arange(80) * 0.7) * scale + shift
    qx, qy = np.array([0.1, -0.5]) * scale + shift, np.array([0.2, 0.3]) * scale + shift
    return np.array(v.prob_nearest_conformal_residual_quantiles_value(actual, prediction, cx, cy, qx, qy, 9, 0.2,
                                                                      *_GEO_PROB_CAUSAL_WINDOW))


_GEO_PROB_CAUSAL_WEEKS, _GEO_PROB_CAUSAL_START = 10, "w06"


def _geo_prob_causal_panel(scale, shift, levels, treated=(), lift=0.0, seed=5):
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(0.0, 0.3, _GEO_PROB_CAUSAL_WEEKS))
    return [(u, f"w{w:02d}", float((lv + walk[w] + rng.normal(0.0, 0.2) + (lift if u in treated and w >= 6 else 0.0))
                                   * scale + shift), u in treated, {}, None, None, None)
            for u, lv in levels.items() for w in range(_GEO_PROB_CAUSAL_WEEKS)]


_GEO_PROB_CAUSAL_LEVELS = {"t1": 10.0, "t2": 11.0, "c1": 9.5, "c2": 10.8, "c3": 12.5, "c4": 8.0, "c5": 10.2, "c6": 11.7}


def _geo_prob_causal_sdid(scale, shift):
    v = _geo_prob_causal_venlora()
    rows = _geo_prob_causal_panel(scale, shift, _GEO_PROB_CAUSAL_LEVELS, ("t1", "t2"), lift=1.5)
    out = json.loads(v.geo_causal_synthetic_did_summary(rows, [], _GEO_PROB_CAUSAL_START, 4, 6))
    level = lambda k: (out[k] - shift) / scale
    return {"effect": out["effect"] / scale, "placebos": np.array(out["placebo_estimates"]) / scale,
            "weights": np.array(list(out["unit_weights"].values())),
            "means": np.array([level(k) for k in ("pre_treated_mean", "pre_synthetic_mean", "treated_post_mean",
                                                  "synthetic_post_mean")])}


def _geo_prob_causal_placebos(scale, shift):
    v = _geo_prob_causal_venlora()
    rows = _geo_prob_causal_panel(scale, shift, _GEO_PROB_CAUSAL_LEVELS, ("t1", "t2"), lift=1.5)
    return np.array(v.geo_causal_spatial_placebos(rows, [], _GEO_PROB_CAUSAL_START, 4, 6)) / scale


def _geo_prob_causal_design(scale, shift):
    # Levels about a pre-period mean near zero: the two candidates' mean is 2e-4 at unit 1,
    # below 1e-9 at x 1e-6 and no zero.
    v = _geo_prob_causal_venlora()
    levels = {"r1": -2.0, "r2": -1.0, "r3": -0.25, "r4": 0.25, "r5": 1.0, "r6": 2.0, "r7": 3.0, "r8": -3.0}
    base = _geo_prob_causal_panel(1.0, 0.0, levels)
    pre = [r for r in base if r[1] < _GEO_PROB_CAUSAL_START and r[0] in ("r3", "r4")]
    offset = 2e-4 - sum(r[2] for r in pre) / len(pre)
    rows = [r[:2] + ((r[2] + offset) * scale + shift,) + r[3:] for r in base]
    out = json.loads(v.geo_causal_design_summary(rows, [], _GEO_PROB_CAUSAL_START, 7, 2, 12))
    chosen = out["candidate_test_geos"]
    level = abs(sum(r[2] for r in rows if r[0] in chosen and r[1] < _GEO_PROB_CAUSAL_START)
                / sum(1 for r in rows if r[0] in chosen and r[1] < _GEO_PROB_CAUSAL_START))
    # The lift is relative to the level, so it is brought back as lift x level / scale.
    # The balance is near 0 here: it is read against the placebos' size, beside them.
    return {"candidates": np.array([sorted(levels).index(u) for u in chosen]),
            "balance_and_placebos": np.array([out["balance_score"]] + out["placebo_estimates"]) / scale,
            "spread": out["estimated_detectable_lift"] * level / scale}


_GEO_PROB_CAUSAL_SPILL_ROWS = [("A", "t0", 1.0, True, {}, 0.0, 0.0, None), ("B", "t0", 1.0, False, {}, 0.0, 1.0, None),
                               ("C", "t0", 5.0, False, {}, 1.0, 0.5, None), ("D", "t0", 2.0, True, {}, 2.0, 2.0, None)]


def _geo_prob_causal_spillover(scale, shift):
    v = _geo_prob_causal_venlora()
    weights = [("A", "B", 1.0 * scale), ("B", "C", 0.5 * scale), ("C", "A", 2.0 * scale), ("D", "C", 0.25 * scale)]
    out = json.loads(v.geo_causal_spillover_diagnostics(_GEO_PROB_CAUSAL_SPILL_ROWS, weights))
    return {"pairs": np.array([p[2] for p in out["adjacent_treated_control_pairs"]]) / scale,
            "exposure": np.array([out["treated_weight_exposure"], out["control_weight_exposure"]]) / scale,
            "distance": np.array([out["min_treated_control_distance"], out["mean_treated_control_distance"]])}


def _geo_prob_causal_representation_data():
    rng = np.random.default_rng(13)
    regions = [f"r{i % 4}" for i in range(60)]
    x = rng.normal(size=(60, 2)) + np.array([[int(r[1]) - 1.0, 0.5 * int(r[1])] for r in regions])
    return x, 2.0 * x[:, 0] - x[:, 1] + 0.3 * rng.normal(size=60), regions


def _geo_prob_causal_representation(y_scale, y_shift, x_scale=1.0, x_shift=0.0):
    v = _geo_prob_causal_venlora()
    x, y, regions = _geo_prob_causal_representation_data()
    out = json.loads(v.geo_causal_representation_report_value((x * x_scale + x_shift).tolist(),
                                                              (y * y_scale + y_shift).tolist(), regions, "r3", "cpu"))
    losses = out["losses"]
    return {"features": (np.array(out["transformed_features"]) - x_shift) / x_scale,
            "rmse": np.array([out["raw_rmse"], out["invariant_rmse"], out["improvement"]]) / y_scale,
            "supervised": losses["supervised_outcome_loss"] / y_scale ** 2,
            # Both in the features' unit; the domain loss is 0 but for rounding, read beside the other.
            "domain_and_smoothness": np.array([losses["domain_adversarial_loss"],
                                               losses["representation_smoothness_penalty"]]) / x_scale}


_GEO_PROB_CAUSAL_REPORT = "The representation report"
_GEO_PROB_CAUSAL_STANDARDISE = Reason("docs/geo_causal.md", _GEO_PROB_CAUSAL_REPORT, "Standardise features that are "
                                      "far from unit size or from zero before the report.")
_GEO_PROB_CAUSAL_FLOW_HEAD = "The flow head"
# The flow head's penalty on features in small units, as its page gives it.
_GEO_PROB_CAUSAL_FLOW_HEAD_SMALL_X = {
    "x1e-9": Reason("docs/prob.md", _GEO_PROB_CAUSAL_FLOW_HEAD,
                    "The penalty is small beside features of unit scale, where the fit is least squares to seven "
                    "digits, but not beside small ones"),
    "x1e-6": Reason("docs/prob.md", _GEO_PROB_CAUSAL_FLOW_HEAD,
                    "and with the features × 1e-6 it is 0.0010 in h₀'s own unit")}


def _geo_prob_causal_split_coords(scale, shift):
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(14)
    x, y = rng.normal(size=40) * 3.0, rng.normal(size=40)
    x[5], y[5] = x[4], y[4]  # one site observed twice
    return v.CoordinateMatrix(x * scale + shift, y * scale + shift)


_GEO_PROB_CAUSAL_PROVENANCE = ("sha256:data", "EPSG:3857", "1.0", {"numpy": "2.0"})


def _geo_prob_causal_folds(manifest):
    out = {}
    for name, train, test in manifest.folds():
        out[name + ":train"], out[name + ":test"] = np.array(train), np.array(test)
    return out


def _geo_prob_causal_block_cv(scale, shift):
    v = _geo_prob_causal_venlora()
    return _geo_prob_causal_folds(v.geo_spatial_block_cv(_geo_prob_causal_split_coords(scale, shift), 4,
                                                         *_GEO_PROB_CAUSAL_PROVENANCE))


def _geo_prob_causal_buffered_cv(scale, shift):
    v = _geo_prob_causal_venlora()
    return _geo_prob_causal_folds(v.geo_buffered_spatial_cv(_geo_prob_causal_split_coords(scale, shift), 4,
                                                            0.8 * scale, *_GEO_PROB_CAUSAL_PROVENANCE))


def _geo_prob_causal_blocked_split(scale, shift):
    v = _geo_prob_causal_venlora()
    times = [f"2024-01-{1 + i % 8:02d}" for i in range(40)]
    return _geo_prob_causal_folds(v.geo_spatial_temporal_blocked_split(
        _geo_prob_causal_split_coords(scale, shift), v.TimeIndex(times), 3, 20, 20, *_GEO_PROB_CAUSAL_PROVENANCE))


GEO_PROB_CAUSAL_CASES = [
    Case("prob_conditional_flow_fit_value", _geo_prob_causal_flow, label="y"),
    # Where the location meets every residual the scale is theirs, |c|: a level is another c.
    Case("prob_conditional_flow_fit_value", _geo_prob_causal_flow_constant, label="constant residuals", shift=False),
    # The slope on h0 is 0.501 at unit 1 and 0.5001 at + 1e6: 2e-3 of it.
    Case("prob_conditional_flow_fit_value", lambda s, t: _geo_prob_causal_flow(1.0, 0.0, s, t), label="x",
         ruled_out=_GEO_PROB_CAUSAL_FLOW_HEAD_SMALL_X,
         calls=(_GEO_PROB_CAUSAL_FLOW_HEAD,)),
    Case("prob_diffusion_scenario_generate_value", _geo_prob_causal_diffusion),
    Case("prob_split_conformal_residual_quantile_value", _geo_prob_causal_conformal("split")),
    Case("prob_weighted_conformal_residual_quantile_value", _geo_prob_causal_conformal("weighted")),
    Case("prob_group_conformal_residual_quantiles_value", _geo_prob_causal_conformal("group")),
    Case("prob_rolling_origin_conformal_residual_quantiles_value", _geo_prob_causal_conformal("rolling")),
    Case("prob_nearest_conformal_residual_quantiles_value", _geo_prob_causal_conformal("nearest"), label="y"),
    Case("prob_nearest_conformal_residual_quantiles_value", _geo_prob_causal_nearest_coordinates, label="xy"),
    Case("geo_causal_synthetic_did_summary", _geo_prob_causal_sdid),
    Case("geo_causal_spatial_placebos", _geo_prob_causal_placebos),
    # The page gives the lift at the outcomes x 1e-12 as at unit 1.
    Case("geo_causal_design_summary", _geo_prob_causal_design, extra={"x1e-12": (1e-12, 0.0)}),
    Case("geo_causal_spillover_diagnostics", _geo_prob_causal_spillover, label="weights", shift=False),
    Case("geo_causal_representation_report_value", _geo_prob_causal_representation, label="y"),
    Case("geo_causal_representation_report_value", lambda s, t: _geo_prob_causal_representation(1.0, 0.0, s, t),
         label="x", ruled_out={"x1e-9": _GEO_PROB_CAUSAL_STANDARDISE,
                               "x1e-6": Reason("docs/geo_causal.md", _GEO_PROB_CAUSAL_REPORT,
                                               "with the features × 1e-6 it is 3.626")},
         calls=(_GEO_PROB_CAUSAL_REPORT,)),
    Case("geo_spatial_block_cv", _geo_prob_causal_block_cv),
    Case("geo_buffered_spatial_cv", _geo_prob_causal_buffered_cv),
    Case("geo_spatial_temporal_blocked_split", _geo_prob_causal_blocked_split),
]

# On WebGPU the synthetic DID's means take their level off in double first, and a
# mean of more values than one device invocation loops over goes in parts: 300
# regions (8 treated) over 100 weeks, 80 before the intervention, put 23,360
# pre-period control outcomes into one weighted mean.
def _geo_prob_causal_sdid_on_webgpu(scale, shift):
    from machine_backends import available_backends
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(0)
    base = rng.normal(0.0, 3.0, 300)
    rows = [(f"u{u:03d}", f"w{t:03d}", float((base[u] + 0.05 * t + rng.normal(0.0, 0.5)
                                              + (2.0 if u < 8 and t >= 80 else 0.0)) * scale + shift),
             u < 8, {}, None, None, None) for u in range(300) for t in range(100)]
    backend = "webgpu" if "webgpu" in available_backends() else "cpu"
    out = json.loads(v.geo_causal_synthetic_did_summary(rows, [], "w080", 4, 2, backend=backend))
    return {"effect": out["effect"] / scale, "placebos": np.array(out["placebo_estimates"]) / scale,
            "means": np.array([(out[k] - shift) / scale for k in ("pre_treated_mean", "pre_synthetic_mean",
                                                                  "treated_post_mean", "synthetic_post_mean")])}


GEO_PROB_CAUSAL_CASES += [
    Case("geo_causal_synthetic_did_summary", _geo_prob_causal_sdid_on_webgpu, label="means on webgpu", rtol=1e-3),
]

# On WebGPU: the report's ridge (2,250 training rows x 4^2), the flow head's cross
# products (4,000 x 4^2), the scenario mean (4 x 200 cells of 100 scenarios) and the
# pair scores (20,000 rows) narrow their inputs to single precision about each
# input's level, taken off in double: left on at + 1e6 it would cost the RMSE 4.9,
# the band its coverage and the mean two shock scales.
def _geo_prob_causal_device():
    from machine_backends import available_backends
    return "webgpu" if "webgpu" in available_backends() else "cpu"


def _geo_prob_causal_device_report(y_scale, y_shift, x_scale=1.0, x_shift=0.0):
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(21)
    x = rng.standard_normal((3000, 3))
    regions = [f"r{i % 4}" for i in range(3000)]
    y = 1.0 + x @ np.array([1.0, -0.5, 0.3]) + 0.1 * rng.standard_normal(3000)
    out = json.loads(v.geo_causal_representation_report_value((x * x_scale + x_shift).tolist(),
                                                              (y * y_scale + y_shift).tolist(), regions, "r0",
                                                              _geo_prob_causal_device()))
    return {"rmse": np.array([out["raw_rmse"], out["invariant_rmse"]]) / y_scale,
            "supervised": out["losses"]["supervised_outcome_loss"] / y_scale ** 2}


def _geo_prob_causal_device_flow(y_scale, y_shift, x_scale=1.0, x_shift=0.0):
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(22)
    x = rng.standard_normal((4000, 3))
    r = x @ np.array([0.5, -0.2, 0.1]) + (0.5 + 0.2 * np.abs(x[:, 0])) * rng.standard_normal(4000)
    x = x * x_scale + x_shift
    artifact = v.prob_conditional_flow_fit_value(x, r * y_scale + y_shift, [0.1, 0.5, 0.9], 3,
                                                 _geo_prob_causal_device())
    out = json.loads(v.prob_conditional_flow_predict_value(artifact, x[:60]))
    return {"quantiles": (np.array(out["marginal_quantiles"]) - y_shift) / y_scale,
            "residual_scale": json.loads(artifact)["residual_scale"] / y_scale}


def _geo_prob_causal_device_diffusion(scale, shift):
    v = _geo_prob_causal_venlora()
    forecast = np.random.default_rng(23).standard_normal((4, 200)) * scale + shift
    edges = [(j, (j + 1) % 200, 1.0) for j in range(200)] + [((j + 7) % 200, j, 0.5) for j in range(200)]
    out = json.loads(v.prob_diffusion_scenario_generate_value(forecast.tolist(), edges, 100, 2, 0.3 * scale,
                                                              _geo_prob_causal_device()))
    return {"mean": (np.array(out["scenario_mean"]) - shift) / scale,
            "variance": np.array(out["scenario_variance"]) / scale ** 2,
            "delta": out["point_forecast_comparison"]["mean_absolute_delta"] / scale}


def _geo_prob_causal_device_pairs(scale, shift):
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(24)
    at = lambda a: (np.asarray(a) * scale + shift).tolist()
    actual, centre = rng.standard_normal(20000), 0.3 * rng.standard_normal(20000)
    lower, upper = centre - 1.6, centre + 1.6
    quantiles = np.sort(centre[:8000, None] + rng.standard_normal((8000, 3)), axis=1)
    device = _geo_prob_causal_device()
    return {"coverage": v.prob_interval_coverage_value(at(actual), at(lower), at(upper), device),
            "width": v.prob_mean_interval_width_value(at(lower), at(upper), device) / scale,
            "pinball": v.prob_pinball_loss_value(at(actual), at(centre), 0.3, device) / scale,
            "crps": v.prob_crps_approximation_value(at(actual[:8000]), [0.1, 0.5, 0.9], at(quantiles), device) / scale,
            "wis": v.prob_weighted_interval_score_value(at(actual), at(centre), [(0.2, at(lower), at(upper))],
                                                        device) / scale,
            "pit": np.array(json.loads(v.prob_pit_bins_value(at(actual[:8000]), [0.1, 0.5, 0.9], at(quantiles), 4,
                                                             device))["counts"], dtype=float)}


GEO_PROB_CAUSAL_CASES += [
    Case("geo_causal_representation_report_value", _geo_prob_causal_device_report, label="y, ridge on webgpu",
         rtol=1e-4),
    Case("geo_causal_representation_report_value", lambda s, t: _geo_prob_causal_device_report(1.0, 0.0, s, t),
         label="x, ridge on webgpu", rtol=1e-4,
         ruled_out={"x1e-9": _GEO_PROB_CAUSAL_STANDARDISE, "x1e-6": _GEO_PROB_CAUSAL_STANDARDISE},
         calls=(_GEO_PROB_CAUSAL_REPORT,)),
    Case("prob_conditional_flow_fit_value", _geo_prob_causal_device_flow, label="y, head on webgpu", rtol=1e-4),
    Case("prob_conditional_flow_fit_value", lambda s, t: _geo_prob_causal_device_flow(1.0, 0.0, s, t),
         label="x, head on webgpu", rtol=1e-4,
         ruled_out=_GEO_PROB_CAUSAL_FLOW_HEAD_SMALL_X,
         calls=(_GEO_PROB_CAUSAL_FLOW_HEAD,)),
    Case("prob_diffusion_scenario_generate_value", _geo_prob_causal_device_diffusion, label="mean on webgpu",
         rtol=1e-4),
    Case("prob_interval_coverage_value", _geo_prob_causal_device_pairs, label="pair scores on webgpu", rtol=1e-4),
]

# On WebGPU beyond single precision's range and at levels of their own: the pair
# scores of rows each at shift x U(1, 2), the nearest quantiles' coordinates, the
# flow head's features and residuals and its near-dependent features (its sums then
# formed in double), and the scenarios of locations each at shift x U(1, 2). Values
# beyond the range go scaled by a power of two and come back exactly; a pair's or a
# location's own level comes off in double where it would cost its spread precision.
_PROB_RANGE = {"x1e39": (1e39, 0.0), "x1e100": (1e100, 0.0), "x1e-39": (1e-39, 0.0), "x1e-100": (1e-100, 0.0)}


def _prob_range_pairs(scale, shift):
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(25)
    actual, centre = rng.standard_normal(8192), 0.3 * rng.standard_normal(8192)
    quantiles = np.sort(centre[:3000, None] + rng.standard_normal((3000, 3)), axis=1)
    own = shift * rng.uniform(1.0, 2.0, 8192)
    at = lambda a: (a * scale + (own[:len(a), None] if a.ndim == 2 else own[:len(a)])).tolist()
    lower, upper = centre - 1.6, centre + 1.6
    device = _geo_prob_causal_device()
    return {"coverage": v.prob_interval_coverage_value(at(actual), at(lower), at(upper), device),
            "width": v.prob_mean_interval_width_value(at(lower), at(upper), device) / scale,
            "pinball": v.prob_pinball_loss_value(at(actual), at(centre), 0.3, device) / scale,
            "crps": v.prob_crps_approximation_value(at(actual[:3000]), [0.1, 0.5, 0.9], at(quantiles), device) / scale,
            "wis": v.prob_weighted_interval_score_value(at(actual), at(centre), [(0.2, at(lower), at(upper))],
                                                        device) / scale,
            "pit": np.array(json.loads(v.prob_pit_bins_value(at(actual[:3000]), [0.1, 0.5, 0.9], at(quantiles), 4,
                                                             device))["counts"], dtype=float)}


def _prob_range_nearest(scale, shift):
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(0)
    cx, cy, qx, qy = (rng.uniform(0, 10, n) * scale + shift for n in (400, 400, 100, 100))
    return np.array(v.prob_nearest_conformal_residual_quantiles_value(
        rng.standard_normal(400), np.zeros(400), cx, cy, qx, qy, 20, 0.1, 1, 1, 400, 400, _geo_prob_causal_device()))


def _prob_range_flow(y_scale, y_shift, x_scale=1.0, x_shift=0.0, gap=None):
    """1,200 rows x 4^2 cross products; with a gap the features a, a + d u, z
    sit at correlation 1 - gap, and the head's slopes are the outputs."""
    v = _geo_prob_causal_venlora()
    rng = np.random.default_rng(26)
    x = rng.standard_normal((1200, 3))
    if gap is not None:
        x[:, 1] = x[:, 0] + np.sqrt(2 * gap) * x[:, 1]
    r = x @ np.array([0.5, -0.2, 0.1]) + (0.5 + 0.2 * np.abs(x[:, 2])) * rng.standard_normal(1200)
    artifact = v.prob_conditional_flow_fit_value((x * x_scale + x_shift).tolist(), (r * y_scale + y_shift).tolist(),
                                                 [0.1, 0.5, 0.9], 3, _geo_prob_causal_device())
    head = json.loads(artifact)
    out = json.loads(v.prob_conditional_flow_predict_value(artifact, (x[:60] * x_scale + x_shift).tolist()))
    return {"quantiles": (np.array(out["marginal_quantiles"]) - y_shift) / y_scale,
            "residual_scale": head["residual_scale"] / y_scale,
            "slopes": np.array(head["location_weights"][1:]) * x_scale / y_scale,
            "scale slopes": np.array(head["scale_weights"][1:]) * x_scale}


def _prob_range_diffusion(scale, shift):
    v = _geo_prob_causal_venlora()
    own = shift * np.random.default_rng(5).uniform(1.0, 2.0, 200)
    forecast = np.random.default_rng(23).standard_normal((4, 200)) * scale + own
    edges = [(j, (j + 1) % 200, 1.0) for j in range(200)] + [((j + 7) % 200, j, 0.5) for j in range(200)]
    out = json.loads(v.prob_diffusion_scenario_generate_value(forecast.tolist(), edges, 100, 2, 0.3 * scale,
                                                              _geo_prob_causal_device()))
    return {"mean": (np.array(out["scenario_mean"]) - own) / scale,
            "variance": np.array(out["scenario_variance"]) / scale / scale,
            "delta": out["point_forecast_comparison"]["mean_absolute_delta"] / scale}


def _prob_range_correlation(scale, shift):
    """8 horizons x 3,000 locations on a ring: the spatial correlation on the device."""
    v = _geo_prob_causal_venlora()
    j = np.arange(3000)
    forecast = np.sin(2 * np.pi * 3 * j / 3000)[None, :] + 0.1 * np.random.default_rng(3).standard_normal((8, 3000))
    edges = [(k, (k + 1) % 3000, 1.0) for k in range(3000)]
    out = json.loads(v.prob_diffusion_scenario_generate_value((forecast * scale + shift).tolist(), edges, 2, 1,
                                                              0.3 * scale, _geo_prob_causal_device()))
    return np.array([out["spatial_correlation"]])


GEO_PROB_CAUSAL_CASES += [
    Case("prob_interval_coverage_value", _prob_range_pairs, label="pair scores on webgpu, rows at own levels",
         rtol=1e-4, extra=_PROB_RANGE | {"x1e300": (1e300, 0.0), "x1e-300": (1e-300, 0.0)}),
    Case("prob_nearest_conformal_residual_quantiles_value", _prob_range_nearest, label="xy on webgpu, range",
         extra=_PROB_RANGE | {"x1e30": (1e30, 0.0), "x1e-30": (1e-30, 0.0), "x1e-45": (1e-45, 0.0)}),
    # Below about 1e-290 the residuals' own scale meets its 1e-9 floor, on the CPU too.
    Case("prob_conditional_flow_fit_value", _prob_range_flow, label="y, head on webgpu, range", rtol=1e-4,
         extra=_PROB_RANGE),
    # Features in small units meet the ridge, as on the CPU.
    Case("prob_conditional_flow_fit_value", lambda s, t: _prob_range_flow(1.0, 0.0, s, t),
         label="x, head on webgpu, range", rtol=1e-4, extra={"x1e39": (1e39, 0.0), "x1e100": (1e100, 0.0)},
         ruled_out=_GEO_PROB_CAUSAL_FLOW_HEAD_SMALL_X, calls=(_GEO_PROB_CAUSAL_FLOW_HEAD,)),
    Case("prob_conditional_flow_fit_value", lambda s, t: _prob_range_flow(1.0, 0.0, s, t, gap=1e-5),
         label="x at correlation 1 - 1e-5, head on webgpu", rtol=1e-4, extra={"x1e39": (1e39, 0.0)},
         ruled_out=_GEO_PROB_CAUSAL_FLOW_HEAD_SMALL_X, calls=(_GEO_PROB_CAUSAL_FLOW_HEAD,)),
    Case("prob_diffusion_scenario_generate_value", _prob_range_diffusion,
         label="mean on webgpu, locations at own levels", rtol=1e-4, extra=_PROB_RANGE),
    Case("prob_diffusion_scenario_generate_value", _prob_range_correlation,
         label="spatial correlation on webgpu, range", rtol=1e-4,
         extra={"x1e25": (1e25, 0.0), "x1e39": (1e39, 0.0), "x1e150": (1e150, 0.0), "x1e-150": (1e-150, 0.0)}),
]

# --- device distances, directions and neighbours at a level and beyond range ---
# Each past the size that sends it to the device: the coordinates' level comes
# off in double before they are narrowed, and near ties are ranked in double.

def _geo_device_sites():
    rng = np.random.default_rng(7)
    return rng.uniform(0, 29, (937, 2)), rng.uniform(0, 29, (225, 2))


def _geo_device_conformal(scale, shift):
    from venlora import _native as v
    rng = np.random.default_rng(0)
    cx, cy, qx, qy = (rng.uniform(0, 10, n) * scale + shift for n in (400, 400, 100, 100))
    actual = rng.standard_normal(400)
    return np.array(v.prob_nearest_conformal_residual_quantiles_value(
        actual, np.zeros(400), cx, cy, qx, qy, 20, 0.1, 1, 1, 400, 400, _device_backend()))


def _geo_device_routes(scale, shift):
    rng = np.random.default_rng(0)
    o = rng.uniform(0, 10, (2000, 2))
    d = o + rng.standard_normal((2000, 2))
    rows = lambda a: [tuple(r) for r in (a * scale + shift).tolist()]
    return rows(o), rows(d)


def _geo_device_route_features(scale, shift):
    from venlora import _native as v
    out = np.array(v.geo_route_feature_rows_value(*_geo_device_routes(scale, shift), _device_backend()))
    return {"midpoint": (out[:, :2] - shift) / scale, "length": out[:, 2] / scale, "direction": out[:, 3:]}


def _geo_device_bearings(scale, shift):
    from venlora import _native as v
    return np.array(v.geo_clockwise_bearing_unit_vector_rows_value(*_geo_device_routes(scale, shift),
                                                                   _device_backend()))


def _geo_device_frame(scale, shift):
    from venlora import _native as v
    points = np.random.default_rng(0).uniform(0, 10, (5000, 2)) * scale + shift
    origin = (5.0 * scale + shift, -3.0 * scale + shift)
    return np.array(v.geo_local_frame_feature_rows_value([tuple(p) for p in points.tolist()], origin, (0.6, 0.8),
                                                         _device_backend())) / scale


_GEO_DEVICE_SPHERE = np.random.default_rng(0).uniform((-60, -180), (60, 180), (300, 2))
_GEO_DEVICE_SPHERE[100] = _GEO_DEVICE_SPHERE[0] + (0.005, 0.0)


def _geo_device_spillover(scale, shift):
    from venlora import _native as v
    rows = [(f"u{i:03d}", "1", 1.0, i < 100, {}, float(lat), float(lon), None)
            for i, (lat, lon) in enumerate(_GEO_DEVICE_SPHERE)]
    weights = [(f"u{i:03d}", f"u{i + 100:03d}", 0.5 * scale) for i in range(100)]
    out = json.loads(v.geo_causal_spillover_diagnostics(rows, weights, _device_backend()))
    return {"minimum": [out["min_treated_control_distance"]], "mean": [out["mean_treated_control_distance"]],
            "exposure": [out["treated_weight_exposure"] / scale]}


def _geo_device_spillover_reference():
    phi, lam = np.radians(_GEO_DEVICE_SPHERE[:, 0]), np.radians(_GEO_DEVICE_SPHERE[:, 1])
    u = np.c_[np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)]
    km = 2 * 6371.0088 * np.arcsin(np.minimum(np.linalg.norm(u[:100, None] - u[None, 100:], axis=2) / 2, 1.0))
    return {"minimum": [km.min()], "mean": [km.mean()], "exposure": [50.0]}


def _device_neighbours(points):
    """Four nearest sites of each query, with sites and queries from `points()`."""
    def run(scale, shift, backend=None):
        from venlora import _native as v
        sites, queries = points()
        return np.array(v.geostats_deterministic_neighbors_value(sites * scale + shift, queries * scale + shift, 4,
                                                                 backend or _device_backend()), dtype=float)
    return run


def _device_gp(points):
    """The nearest-neighbour GP's means, variances and neighbours at the queries."""
    def run(scale, shift, backend=None):
        from venlora import _native as v
        sites, queries = points()
        gp = v.NearestNeighborGPRegressor(range=3.0 * scale, n_neighbors=4, backend=backend or _device_backend())
        gp.fit(np.ascontiguousarray(sites * scale + shift), np.sin(sites[:, 0] / 3) + np.cos(sites[:, 1] / 5))
        means, variances, neighbours = gp.predict(queries * scale + shift)
        return {"mean": means, "variance": variances, "neighbours": np.array(neighbours, dtype=float)}
    return run


# Beyond single precision's range: coordinates, values and variogram candidates
# whose magnitudes (or squares) single precision cannot hold go scaled by a
# power of two, exact in double; each case meets the CPU's answer at unit 1.
_DEVICE_BEYOND = {"x1e39": (1e39, 0.0), "x1e-39": (1e-39, 0.0), "x1e-30": (1e-30, 0.0), "x1e20": (1e20, 0.0),
                  "x1e-20": (1e-20, 0.0)}
# 200 sites (40,000 pairs: on the device) of the geostatistics field, smoothly extended.
_device_range_rng = np.random.default_rng(12)
_DEVICE_RANGE_SITES = _device_range_rng.uniform(0.0, 20.0, size=(200, 2))
_DEVICE_RANGE_FIELD = np.sin(_DEVICE_RANGE_SITES[:, 0] / 3.0) + np.cos(_DEVICE_RANGE_SITES[:, 1] / 4.0)


def _device_range_semivariogram(scale, shift, backend=None):
    """Coordinates and values at v * scale + shift, the maximum distance in the coordinates' unit."""
    from venlora import _native as v
    bins = json.loads(v.geostats_empirical_semivariogram_value(
        np.ascontiguousarray(_DEVICE_RANGE_SITES * scale + shift), _DEVICE_RANGE_FIELD * scale + shift,
        bin_count=8, max_distance=12.0 * scale, backend=backend or _device_backend()))
    return {"semivariance": [b["semivariance"] / scale ** 2 for b in bins],
            "pair_count": [b["pair_count"] for b in bins]}


# 8 bins x 2 kernels x 40 ranges x 32 sills x 16 nuggets: on the device.
_DEVICE_RANGE_BINS = json.loads(__import__("venlora")._native.geostats_empirical_semivariogram_value(
    np.ascontiguousarray(_GEOSTATS_SITES), _GEOSTATS_FIELD, bin_count=8, max_distance=12.0))


def _device_range_wls(scale, shift, backend=None):
    """Semivariances, sills and nuggets at scale^2 their size (a semivariance has no level)."""
    from venlora import _native as v
    bins = [dict(b, semivariance=b["semivariance"] * scale ** 2) for b in _DEVICE_RANGE_BINS]
    fit = json.loads(v.geostats_fit_variogram_wls_value(
        bins, ["exponential", "squared_exponential"], np.linspace(1.0, 10.0, 40),
        1e-4 * np.linspace(0.25, 2.0, 32) * scale ** 2, 1e-5 * np.linspace(0.0, 2.0, 16) * scale ** 2,
        backend=backend or _device_backend()))
    return {"kernel": [fit["kernel"] == "exponential"], "range": [fit["range"]], "sill": [fit["sill"] / scale ** 2],
            "nugget": [fit["nugget"] / scale ** 2], "weighted_sse": [fit["weighted_sse"] / scale ** 4]}


def _device_range_points():
    rng = np.random.default_rng(7)
    return rng.uniform(0, 29, (300, 2)), rng.uniform(0, 29, (60, 2))


_device_range_neighbours = _device_neighbours(_device_range_points)
_device_range_gp = _device_gp(_device_range_points)


def _on_cpu(run):
    return lambda: run(1.0, 0.0, backend="cpu")


GEO_DEVICE_CASES = [
    Case("prob_nearest_conformal_residual_quantiles_value", _geo_device_conformal, label="xy on webgpu"),
    Case("geo_route_feature_rows_value", _geo_device_route_features, label="on webgpu", rtol=1e-4),
    Case("geo_clockwise_bearing_unit_vector_rows_value", _geo_device_bearings, label="on webgpu", rtol=1e-4),
    Case("geo_local_frame_feature_rows_value", _geo_device_frame, label="on webgpu", rtol=1e-4),
    # Kilometres on the sphere have no unit or level of their own: the weights
    # are scaled, and the distances meet NumPy's at every unit.
    Case("geo_causal_spillover_diagnostics", _geo_device_spillover, label="distances on webgpu", shift=False,
         reference=_geo_device_spillover_reference),
    Case("geostats_deterministic_neighbors_value", _device_neighbours(_geo_device_sites), label="on webgpu"),
    Case("NearestNeighborGPRegressor", _device_gp(_geo_device_sites), label="coords on webgpu"),
    Case("geostats_empirical_semivariogram_value", _device_range_semivariogram, label="beyond single precision on webgpu",
         extra=_DEVICE_BEYOND, reference=_on_cpu(_device_range_semivariogram)),
    Case("geostats_fit_variogram_wls_value", _device_range_wls, label="beyond single precision on webgpu",
         shift=False, rtol=1e-5, extra=_DEVICE_BEYOND, reference=_on_cpu(_device_range_wls)),
    Case("geostats_deterministic_neighbors_value", _device_range_neighbours,
         label="beyond single precision on webgpu", rtol=0.0, extra=_DEVICE_BEYOND,
         reference=_on_cpu(_device_range_neighbours)),
    Case("NearestNeighborGPRegressor", _device_range_gp, label="beyond single precision on webgpu",
         extra=_DEVICE_BEYOND, reference=_on_cpu(_device_range_gp)),
]

# Where even double's squares leave its range the CPU ranks its own ties; the
# device's lists are the CPU's there too (the table's unit-1 answer is no bound).
@pytest.mark.parametrize("scale", [1e300, 1e-300, 1e150, 1e-150])
def test_device_neighbour_lists_are_the_cpus_where_squares_leave_double_range(scale):
    cpu, device = (_device_range_neighbours(scale, 0.0, backend=b) for b in ("cpu", _device_backend()))
    assert np.array_equal(cpu, device)


def test_the_geostats_page_names_the_device_range_these_cases_rerun():
    assert {"x1e39", "x1e-39"} <= set(_DEVICE_BEYOND)
    assert ("On a device, coordinates, values and variogram candidates beyond single precision's range, or whose "
            "squares leave it, go scaled by a power of two in double, so the empirical semivariogram, the WLS variogram "
            "fit, `geostats_deterministic_neighbors_value` and the Gaussian-process regressor's neighbour search give "
            "the CPU's answers at × 1e-39 to × 1e39; where even double's squares leave its range, the CPU's search is "
            "taken.") in _page_text("docs/geostats.md")

# Device paths of the spatial data and causal tools whose values hold levels of their
# own groups (regions, routes, graph components), near-dependent columns or magnitudes
# beyond single precision's range (about 2^+-126, reached by the extra variants): each
# group's level comes off in double, a Gram single precision cannot hold is solved in
# double, and values beyond the range go scaled by a power of two.
_GEO_GROUPS_BEYOND = {"x1e39": (1e39, 0.0), "x1e-39": (1e-39, 0.0)}
# The affine kernel subtracts the means in single precision on WebGPU, as its page says.
_GEO_GROUPS_CENTRE = Reason("docs/accelerator.md", "accelerator_affine_scores_value",
                            "Centre such features (subtract their means, and pass means of 0) before the call.")


def _geo_groups_sdid(scale, shift):
    """264 regions at 1e4 x U(1, 2) each (8 treated, lift 2) over 72 weeks, 64 before:
    16,384 pre-period control outcomes in one device mean."""
    import venlora
    rng = np.random.default_rng(2)
    levels = 1e4 * rng.uniform(1.0, 2.0, 264)
    rows = [(f"u{u:03d}", f"w{t:02d}", float((levels[u] + rng.normal(0.0, 0.5) + (2.0 if u < 8 and t >= 64 else 0.0))
                                             * scale + shift), u < 8, {}, None, None, None)
            for u in range(264) for t in range(72)]
    out = json.loads(venlora.geo_causal_synthetic_did_summary(rows, [], "w64", 3, 2, backend=_device_backend()))
    return {"effect": out["effect"] / scale, "placebos": np.array(out["placebo_estimates"]) / scale,
            "means": np.array([(out[k] - shift) / scale for k in ("pre_treated_mean", "pre_synthetic_mean",
                                                                  "treated_post_mean", "synthetic_post_mean")])}


def _geo_groups_ridge(x_scale, x_shift):
    """Features a, a + 1e-3 u, z over 3,000 rows (a Gram single precision cannot hold)."""
    import venlora
    rng = np.random.default_rng(4)
    a, u, z = rng.standard_normal((3, 3000))
    x = np.c_[a, a + 1e-3 * u, z]
    y = x[:, 0] + x[:, 1] + 0.1 * rng.standard_normal(3000)
    out = json.loads(venlora.geo_causal_representation_report_value((x * x_scale + x_shift).tolist(), y.tolist(),
                                                                    [f"r{i % 4}" for i in range(3000)], "r0",
                                                                    _device_backend()))
    return np.array([out["raw_rmse"], out["invariant_rmse"]])


def _geo_groups_duplicates(scale, shift):
    """200 sites 2 apart with one pair 0.4 tolerances apart and one 3 apart, tolerance
    1e-4 (far below the sites' spread): refused at the first pair, as [row, row]."""
    from venlora import _native as v
    rng = np.random.default_rng(3)
    grid = np.stack(np.meshgrid(np.arange(15), np.arange(15)), -1).reshape(-1, 2)[:200] * 2.0
    sites = grid + rng.uniform(-0.3, 0.3, grid.shape)
    sites[150] = sites[40] + 0.4e-4 * np.array([0.6, 0.8])
    sites[120] = sites[20] + 3e-4 * np.array([0.6, 0.8])
    gp = v.NearestNeighborGPRegressor(range=3.0 * scale, n_neighbors=4, duplicate_tolerance=1e-4 * scale,
                                      backend=_device_backend())
    try:
        gp.fit(np.ascontiguousarray(sites * scale + shift), np.sin(np.arange(200) * 0.1))
    except ValueError as error:
        return np.array([float(r) for r in re.findall(r"rows (\d+) and (\d+)", str(error))[0]])
    return np.array([-1.0, -1.0])


def _geo_groups_routes(scale, shift):
    """1,200 routes of length about 1 in cities 1e3 apart."""
    from venlora import _native as v
    rng = np.random.default_rng(0)
    o = rng.integers(0, 8, (1200, 2)) * 1e3 + rng.uniform(0, 10, (1200, 2))
    d = o + rng.standard_normal((1200, 2))
    rows = lambda p: [tuple(r) for r in (p * scale + shift).tolist()]
    out = np.array(v.geo_route_feature_rows_value(rows(o), rows(d), _device_backend()), dtype=float)
    return {"midpoint": (out[:, :2] - shift) / scale, "length": out[:, 2] / scale, "direction": out[:, 3:]}


def _geo_groups_frame(scale, shift):
    """4,096 points over 10 x 10 in a frame whose origin lies 1e6 away."""
    from venlora import _native as v
    points = np.random.default_rng(0).uniform(0, 10, (4096, 2)) * scale + shift
    origin = (1e6 * scale + shift, -1e6 * scale + shift)
    out = v.geo_local_frame_feature_rows_value([tuple(p) for p in points.tolist()], origin, (0.6, 0.8),
                                               _device_backend())
    # The frame's coordinates lie about (2e5, 1.4e6) from the points' own: read about
    # that offset, so that a bound on them is one on the points' spread.
    return np.array(out) / scale - np.array([2e5, 1.4e6])


def _geo_groups_graph(scale, shift):
    """Two rings of 2,500 nodes at 1e6 and 2e6 (the shift on top), values N(0, 1)."""
    import venlora
    n, size = 5000, 2500
    indptr = list(range(0, 2 * n + 1, 2))
    indices = [j for i in range(n) for j in sorted({(i // size) * size + (i % size + 1) % size,
                                                     (i // size) * size + (i % size - 1) % size})]
    values = np.random.default_rng(0).standard_normal(n) + np.repeat([1e6, 2e6], size)
    out = venlora.accelerator_graph_smooth_value(indptr, indices, [1.0] * (2 * n), (values * scale + shift).tolist(),
                                                 2.0, 4, backend=_device_backend())
    return (np.array(out) - shift) / scale - np.repeat([1e6, 2e6], size)


def _geo_groups_affine(scale, shift):
    """Scores of 300 rows x 4 features about their means: linear in the features' unit."""
    import venlora
    rng = np.random.default_rng(5)
    x, mu, w = rng.standard_normal((300, 4)), rng.standard_normal(4), rng.standard_normal(4)
    out = venlora.accelerator_affine_scores_value((x * scale + shift).tolist(), (mu * scale + shift).tolist(),
                                                  w.tolist(), [0.0] * 300, backend=_device_backend())
    return np.array(out) / scale


GEO_GROUPS_CASES = [
    Case("geo_causal_synthetic_did_summary", _geo_groups_sdid, label="regions at their own levels on webgpu",
         rtol=1e-4, extra=_GEO_GROUPS_BEYOND),
    # At x 1e-9 and x 1e-6 the ridge's penalty outweighs the features, as on the CPU.
    Case("geo_causal_representation_report_value", _geo_groups_ridge, label="x, near-dependent ridge on webgpu",
         rtol=1e-4, ruled_out={"x1e-9": _GEO_PROB_CAUSAL_STANDARDISE, "x1e-6": _GEO_PROB_CAUSAL_STANDARDISE},
         extra={"x1e39": (1e39, 0.0)}, calls=(_GEO_PROB_CAUSAL_REPORT,)),
    Case("NearestNeighborGPRegressor", _geo_groups_duplicates, label="duplicate check on webgpu", rtol=0.0,
         extra={"x1e-30": (1e-30, 0.0), "x1e30": (1e30, 0.0)}),
    # A route within 2**10 of its half-length from the level keeps single
    # precision's rounding of its coordinates, up to about 1.2e-4 of its length.
    Case("geo_route_feature_rows_value", _geo_groups_routes, label="routes of cities apart on webgpu", rtol=2.5e-4,
         extra=_GEO_GROUPS_BEYOND),
    Case("geo_local_frame_feature_rows_value", _geo_groups_frame, label="distant origin on webgpu", rtol=1e-6,
         extra={"x1e39": (1e39, 0.0), "x1e-300": (1e-300, 0.0)}),
    Case("accelerator_graph_smooth_value", _geo_groups_graph, label="components at their own levels on webgpu",
         rtol=1e-5, extra={"x1e39": (1e39, 0.0), "x1e-300": (1e-300, 0.0)}),
    Case("accelerator_affine_scores_value", _geo_groups_affine, label="beyond single precision on webgpu",
         rtol=1e-5, extra={"x1e39": (1e39, 0.0), "x1e-300": (1e-300, 0.0)},
         ruled_out=dict.fromkeys(_FAR + ("+1e6",), _GEO_GROUPS_CENTRE)),
]

# --- device sums at a level: the ensemble's mean, the temporal entity forecast,
# graph smoothing and the linear deep scorers (on WebGPU where it exists) ---
def _device_selection():
    from machine_backends import available_backends
    name = _device_backend()
    return {"requested": name, "selected": name, "available": available_backends()}


def _device_ensemble(scale, shift):
    """10 members x 200 daily series x 10 steps, above the device's 16,383
    member forecasts: random walks of spread about 1.2 between series."""
    import datetime
    import venlora
    rng = np.random.default_rng(0)
    v = np.cumsum(rng.normal(0, 0.2, (200, 40)), axis=1) + rng.normal(0, 1.2, (200, 1))
    start = datetime.date(2024, 1, 1)
    frame = venlora.ForecastFrame([(f"s{k}", (start + datetime.timedelta(days=d)).isoformat(),
                                    float(v[k, d] * scale + shift)) for k in range(200) for d in range(40)], "D")
    members = ([("naive", venlora.NaiveForecaster(), 0.3),
                ("theta", venlora.ThetaForecaster(season_length=7, seasonality="additive"), 0.7)]
               + [(f"w{i}", venlora.NaiveForecaster(), 0.01) for i in range(8)])
    model = venlora.WeightedEnsembleForecaster(members, backend=_device_backend())
    model.fit(frame)
    return (np.array([p[4] for p in model.predict(10).predictions()]) - shift) / scale


def _device_entity_forecast(scale, shift):
    """A stored artifact of 60 entities (7 x 60² products: on the device) with a
    lookback of 1, whose pooled values are the window's own, so that its forecast
    is linear in the values: value weights w and a constant c forecast the window
    at v * scale + shift as scale * f + shift once the constant is scale * c +
    shift * (1 - sum of w). Three steps, each entering the next window."""
    import json
    import venlora
    rng = np.random.default_rng(2)
    n = 60
    window = 1.0 + rng.standard_normal(n)
    w = rng.uniform(-0.2, 0.4, (n, 6))
    c = rng.standard_normal(n)
    decoders = [[list(w[i, :2]) + [scale * c[i] + shift * (1.0 - w[i].sum())] + list(w[i, 2:]) for i in range(n)]]
    artifact = {"model_class": "TemporalEntityTransformer", "model_version": "1", "lookback": 1, "horizon": 1,
                "entity_count": n, "attention_heads": 2, "attention_queries": [[0.5], [-0.25]],
                "attention_keys": [[0.1], [0.2]], "decoder_weights": decoders, "intercepts": [[0.0] * n],
                "residual_scales": [0.0] * n, "last_window": [list(window * scale + shift)], "schema_hash": "x",
                "backend": _device_selection()}
    out = json.loads(venlora.deep_temporal_entity_predict_value(json.dumps(artifact), 3))
    return (np.array(out) - shift) / scale


def _device_graph_smooth(scale, shift):
    """A ring of 5,000 nodes (10,000 edges x 4 passes: on the device), values N(0, 1)."""
    import venlora
    n = 5000
    indptr = list(range(0, 2 * n + 1, 2))
    indices = [j for i in range(n) for j in sorted(((i + 1) % n, (i - 1) % n))]
    values = np.random.default_rng(0).standard_normal(n) * scale + shift
    out = venlora.accelerator_graph_smooth_value(indptr, indices, [1.0] * (2 * n), values.tolist(), 2.0, 4,
                                                 backend=_device_backend())
    return (np.array(out) - shift) / scale


def _device_linear_event_scores(scale, shift):
    """The linear summary of an event model fitted at unit 1, carried to features
    at v * scale + shift (means moved, weights divided): 6,000 rows x 3 on the
    device. Its logits do not depend on the features' unit or level."""
    import json
    import venlora
    rng = np.random.default_rng(0)
    x = rng.standard_normal((400, 3))
    art = json.loads(venlora.deep_event_outcome_fit_value(json.dumps(x.tolist()),
                                                          (x[:, 0] > 0).astype(float).tolist(), "cpu"))
    art.update(hidden_weights=[], hidden_biases=[], output_weights=[], backend=_device_selection(),
               feature_means=[m * scale + shift for m in art["feature_means"]],
               feature_weights=[w / scale for w in art["feature_weights"]])
    rows = rng.standard_normal((6000, 3)) * scale + shift
    out = json.loads(venlora.deep_event_outcome_predict_value(json.dumps(art), json.dumps(rows.tolist())))
    return np.array([p["logit"] for p in out])


def _device_bottom_up(scale, shift):
    """32 bottom series over 16 steps (16 x 32 x 41: on the device) summed up a
    tree of 8 regions and a total; a level on every base forecast reaches a
    node once per bottom series below it, which comes off on the way back."""
    import json
    import venlora
    tree = ([("total", None)] + [(f"r{i}", "total") for i in range(8)]
            + [(f"s{i}_{j}", f"r{i}") for i in range(8) for j in range(4)])
    base = np.random.default_rng(0).standard_normal((41, 16)) * scale + shift
    out = json.loads(venlora.forecast_hierarchy_reconcile_value(tree, base.tolist(), "bottom_up",
                                                                backend=_device_backend()))
    below = np.array([32.0] + [4.0] * 8 + [1.0] * 32)[:, None]
    return (np.array(out["value"]) - shift * below) / scale


# Single precision rounds each answer to about 1e-7 of its size in every unit; a
# level left in the narrowed values would move them by a percent or more at + 1e6.
DEVICE_LEVEL_CASES = [
    Case("WeightedEnsembleForecaster", _device_ensemble, label="means on webgpu", rtol=1e-5),
    Case("deep_temporal_entity_predict_value", _device_entity_forecast, label="forecast on webgpu", rtol=1e-5),
    Case("accelerator_graph_smooth_value", _device_graph_smooth, label="values on webgpu", rtol=1e-5),
    Case("deep_event_outcome_predict_value", _device_linear_event_scores, label="linear summary on webgpu",
         rtol=1e-5),
    Case("forecast_hierarchy_reconcile_value", _device_bottom_up, label="bottom_up on webgpu", rtol=1e-5),
]

# Series each at a level of their own, a Gram single precision cannot solve,
# and values beyond its range. A planted level of each
# series comes off the outputs in double, so they keep the size of the series'
# own movement; where the device's unit-1 answer is the fault itself, unit 1 is
# the CPU's.
_DEVICE_RANGE = {"x1e39": (1e39, 0.0), "x1e-39": (1e-39, 0.0), "x1e-300": (1e-300, 0.0), "x1e300": (1e300, 0.0)}


def _device_ensemble_at(backend, scale, shift, own):
    """_device_ensemble's panel with series k at 1e5 * own[k] beyond the walks."""
    import datetime
    import venlora
    rng = np.random.default_rng(0)
    v = np.cumsum(rng.normal(0, 0.2, (200, 40)), axis=1) + rng.normal(0, 1.2, (200, 1)) + own[:, None]
    start = datetime.date(2024, 1, 1)
    frame = venlora.ForecastFrame([(f"s{k:03d}", (start + datetime.timedelta(days=d)).isoformat(),
                                    float(v[k, d] * scale + shift)) for k in range(200) for d in range(40)], "D")
    members = ([("naive", venlora.NaiveForecaster(), 0.3),
                ("theta", venlora.ThetaForecaster(season_length=7, seasonality="additive"), 0.7)]
               + [(f"w{i}", venlora.NaiveForecaster(), 0.01) for i in range(8)])
    model = venlora.WeightedEnsembleForecaster(members, backend=backend)
    model.fit(frame)
    means = np.array([p[4] for p in model.predict(10).predictions()]).reshape(200, 10)
    return ((means - shift) / scale - own[:, None]).ravel()


_DEVICE_SERIES_LEVELS = 1e5 * np.random.default_rng(3).uniform(1, 2, 200)


def _device_ensemble_series(scale, shift):
    return _device_ensemble_at(_device_backend(), scale, shift, _DEVICE_SERIES_LEVELS)


def _device_ensemble_range(scale, shift):
    return _device_ensemble_at(_device_backend(), scale, shift, np.zeros(200))


def _device_panel_trend(backend, scale, shift):
    """Four random walks of 200 days and 25 changepoints: near-dependent hinge
    columns in the trend ridge. Its coefficients are in the targets' standard
    units."""
    import datetime
    import venlora
    rng = np.random.default_rng(0)
    start = datetime.date(2024, 1, 1)
    rows = [(f"s{i}", (start + datetime.timedelta(days=d)).isoformat(), float(v * scale + shift))
            for i in range(4) for d, v in enumerate(np.cumsum(rng.normal(0, 1, 200)) + 10 * i)]
    model = venlora.NeuralPanelForecaster(n_lags=0, epochs=1, n_changepoints=25, trend_mode="global",
                                          backend=backend)
    model.fit(venlora.ForecastFrame(rows, "D"))
    return np.array(json.loads(model.metadata_json())["component_params"]["global_trend_coefficients"])


def _device_mint_residuals(scale, shift):
    """MinT on _device_bottom_up's tree with its residuals at scale: their
    precision matrix goes to the device as weights; the result has no unit of
    the residuals."""
    import venlora
    tree = ([("total", None)] + [(f"r{i}", "total") for i in range(8)]
            + [(f"s{i}_{j}", f"r{i}") for i in range(8) for j in range(4)])
    rng = np.random.default_rng(0)
    base, residuals = rng.standard_normal((41, 16)), rng.standard_normal((41, 30)) * scale
    out = json.loads(venlora.forecast_hierarchy_reconcile_value(tree, base.tolist(), "mint",
                                                                residuals=residuals.tolist(),
                                                                backend=_device_backend()))
    return np.array(out["value"])


DEVICE_LEVEL_CASES += [
    # A series nearer its column's mean than 65,536 times its spread keeps its
    # remainder of that mean, as values near zero go as they are: at + 1e6 up
    # to about 2e-4 of the means' size.
    Case("WeightedEnsembleForecaster", _device_ensemble_series, label="series levels on webgpu", rtol=1e-3,
         reference=lambda: _device_ensemble_at("cpu", 1.0, 0.0, _DEVICE_SERIES_LEVELS)),
    Case("WeightedEnsembleForecaster", _device_ensemble_range, label="means beyond single precision on webgpu",
         rtol=1e-5, extra=_DEVICE_RANGE),
    Case("NeuralPanelForecaster", lambda s, t: _device_panel_trend(_device_backend(), s, t),
         label="near-dependent trend ridge on webgpu", rtol=1e-5,
         reference=lambda: _device_panel_trend("cpu", 1.0, 0.0)),
    Case("forecast_hierarchy_reconcile_value", _device_bottom_up, label="bottom_up beyond single precision on webgpu",
         rtol=1e-5, extra=_DEVICE_RANGE),
    Case("deep_event_outcome_predict_value", _device_linear_event_scores,
         label="linear summary beyond single precision on webgpu", rtol=1e-5, extra=_DEVICE_RANGE),
    Case("deep_graph_neural_operator_predict_value", _graph_deep_operator_hot_node,
         label="field beyond single precision on webgpu", extra=_DEVICE_RANGE),
    Case("forecast_hierarchy_reconcile_value", _device_mint_residuals, label="mint residuals on webgpu", shift=False,
         rtol=1e-5, extra={"x1e-20": (1e-20, 0.0), "x1e20": (1e20, 0.0)}),
]

CASES = (BOOSTER_CASES + FORECASTING_CASES + GEOSTATS_CASES + SPATIAL_ECON_CASES + NEURAL_FORECASTING_CASES
         + GRAPH_DEEP_CASES + GEO_ST_CASES + GEO_PROB_CAUSAL_CASES + GEO_DEVICE_CASES + GEO_GROUPS_CASES
         + DEVICE_LEVEL_CASES)


# The cases that must be present, one a line, "(no level)" after a case whose
# values have no level: a case deleted, renamed or stripped of its levels fails
# the table's own test until this list says so too.
_PRESENT_LIST = """
VenloraRegressor[y]
VenloraRegressor[y, rows on webgpu]
VenloraRegressor[y, huber]
VenloraRegressor[y, huber, delta in the target's unit]
VenloraRegressor[y, log_l2] (no level)
VenloraRegressor[y, quantile]
VenloraRegressor[x]
VenloraRegressor[x, histogram of whole numbers]
VenloraRegressor[x and fuzzy_bandwidth]
VenloraRegressor[x, linear leaves]
VenloraRegressor[y, linear leaves]
VenloraClassifier[x]
VenloraClassifier[sample_weight] (no level)
VenloraRanker[x]
VenloraRanker[sample_weight] (no level)
QuantileRegressorSet[y]
QuantileRegressorSet[y, rows on webgpu]
categorical_fit_transform[targets]
categorical_fit_transform[sample_weight] (no level)
categorical_fit_transform[sample_weight and smoothing] (no level)
accelerator_train_tanh_mlp_value[inputs]
NaiveForecaster
SeasonalNaiveForecaster
ThetaForecaster
OptimizedThetaForecaster
PiecewiseLinearSeasonalForecaster[squared]
PiecewiseLinearSeasonalForecaster[huber]
PiecewiseLinearSeasonalForecaster[l1]
PiecewiseLinearSeasonalForecaster[multiplicative] (no level)
PiecewiseLinearSeasonalForecaster[logistic]
PiecewiseLinearSeasonalForecaster[l1, 2000 days]
PiecewiseLinearSeasonalForecaster[sign-constrained, y, standardization none]
PiecewiseLinearSeasonalForecaster[sign-constrained, regressor, standardization none]
PiecewiseLinearSeasonalForecaster[sign-constrained, regressor, standardization auto]
ETSForecaster
ArimaForecaster
AutoARIMAForecaster
AutoStatsBank
CrostonForecaster (no level)
SbaForecaster (no level)
TsbForecaster (no level)
KalmanForecaster
LocalLevelKalmanForecaster
AutoKalmanForecaster
AutoLocalLevelKalmanForecaster
KrigingForecaster
SpatialPiecewiseKrigingForecaster
AutoForecastModel
VenloraLagForecaster
VenloraDirectForecaster
RectifiedRecursiveForecaster
WeightedEnsembleForecaster
utility_kalman_filter
utility_local_level_kalman_filter
utility_intermittent_demand_forecast[croston] (no level)
utility_intermittent_demand_forecast[tsb] (no level)
utility_series_forecast[theta]
utility_series_forecast[ets]
utility_series_forecast[arima]
sequence_state_space_value[ekf]
sequence_state_space_value[ukf]
sequence_state_space_value[rts]
sequence_state_space_value[ekf axis]
sequence_state_space_value[ukf axis]
sequence_state_space_value[rts axis]
sequence_state_space_value[ekf position]
sequence_state_space_value[rts position]
sequence_state_space_value[continuation]
sequence_state_space_value[ekf axis, floors]
sequence_state_space_value[ekf position, floors]
sequence_reference_path_viterbi_value
sequence_reference_path_posterior_mean_value
forecast_trend_candidate_value
forecast_seasonal_naive_candidate_value
forecast_proportional_total_reconciliation_value (no level)
forecast_hierarchy_reconcile_value[ols] (no level)
forecast_hierarchy_reconcile_value[wls] (no level)
forecast_hierarchy_reconcile_value[mint] (no level)
sequence_blend_value[constrained]
sequence_blend_value[validation]
utility_fit_ordinary_kriging_variogram
utility_empirical_variogram
geostats_empirical_semivariogram_value
geostats_fit_variogram_wls_value
utility_ordinary_kriging_predict_detailed
utility_ordinary_kriging_predict_detailed[coordinates, linear drift, 12 neighbours]
utility_ordinary_kriging_predict_detailed[coordinates, linear drift, twins 1e-7 apart]
utility_ordinary_kriging_predict
utility_ordinary_kriging_leave_one_out[10 neighbours]
utility_ordinary_kriging_leave_one_out_diagnostics
NearestNeighborGPRegressor[coords]
NearestNeighborGPRegressor[coordinates, duplicate_tolerance]
NearestNeighborGPRegressor[twin sites]
geostats_empirical_semivariogram_value[beyond single precision on webgpu]
geostats_fit_variogram_wls_value[beyond single precision on webgpu] (no level)
geostats_deterministic_neighbors_value[beyond single precision on webgpu]
NearestNeighborGPRegressor[beyond single precision on webgpu]
SpatialLagRegressor[x]
SpatialLagRegressor[y]
SpatialErrorRegressor[x]
SpatialErrorRegressor[y]
SpatialDurbinRegressor[x]
SpatialDurbinRegressor[y]
SpatialTwoStageLeastSquares[x]
SpatialTwoStageLeastSquares[y]
SpatialLagRegressor[near-collinear x]
SpatialErrorRegressor[near-collinear x]
SpatialDurbinRegressor[near-collinear x]
SpatialTwoStageLeastSquares[near-collinear x]
SpatialLagRegressor[y, lags on webgpu]
SpatialDurbinRegressor[x, lags on webgpu]
SpatialTwoStageLeastSquares[y, cross products on webgpu]
SpatialErrorRegressor[y, intercept lag on webgpu]
SpatialTwoStageLeastSquares[x, near copies crossed on webgpu]
SpatialTwoStageLeastSquares[y, beyond single precision's range on webgpu]
NeuralPanelForecaster[y]
NeuralPanelForecaster[future regressor]
NeuralPanelForecaster[multiplicative regressor]
NeuralPanelForecaster[per-series regressor]
NeuralPanelForecaster[event values]
NeuralPanelForecaster[lagged regressor]
LaneNeuralPanelForecaster[y]
LaneNeuralPanelForecaster[future regressor]
LaneNeuralPanelForecaster[lagged regressor]
NeuralPanelForecaster[y, local trend, local_l2=1e-07]
NeuralPanelForecaster[y, local trend, local_l2=1e-05]
NeuralPanelForecaster[y, trend off]
LaneNeuralPanelForecaster[y, trend off]
NeuralPanelForecaster[static future regressor]
NeuralPanelForecaster[y, multiplicative seasonality] (no level)
NeuralPanelForecaster[y, multiplicative events] (no level)
LaneNeuralPanelForecaster[y, multiplicative seasonality] (no level)
NeuralPanelForecaster[condition covariate] (no level)
NBeatsForecaster
NHiTSForecaster
deep_graph_neural_operator_predict_value[field on webgpu, one hot node]
NeuralEmbeddingFeatures
StandaloneNeuralEmbeddingRegressor
GraphSageEncoder[x]
HeteroGraphSageEncoder[x]
HinSageEncoder[x]
StandaloneGraphSageRegressor[y]
StandaloneHeteroGraphSageRegressor[y]
StandaloneHinSageRegressor[y]
StandaloneGraphSageLinkPredictor[x]
StandaloneHeteroGraphSageLinkPredictor[x]
StandaloneHinSageLinkPredictor[x]
Node2VecEncoder[weights] (no level)
StandaloneNode2VecLinkPredictor[weights] (no level)
StandaloneNode2VecRegressor[y]
deep_response_curve_fit_value[candidate]
deep_response_curve_fit_value[binary candidate]
deep_event_outcome_fit_value[x]
deep_service_residual_fit_value
deep_directional_pair_fit_value[x]
deep_directional_pair_fit_value[y]
deep_directional_pair_fit_value[network y]
deep_directional_pair_fit_value[network x]
deep_directional_pair_fit_value[pair_temporal_ssm y]
deep_directional_pair_fit_value[pair_regime_moe y]
deep_directional_pair_fit_value[pair_temporal_ssm x]
deep_choice_set_transformer_report_value[utilities, temperature]
deep_choice_set_transformer_report_value[utilities, nests]
deep_temporal_entity_fit_value
MarketStructureForecaster[primary] (no level)
MarketStructureForecaster[secondary] (no level)
MarketStructureForecaster[mix]
MarketStructureForecaster[steady lanes] (no level)
MarketStructureForecaster[primary, holiday 0/1 or at a level]
MarketStructureForecaster[primary, temperature] (no level)
MarketStructureForecaster[temperature]
DCRNNForecaster
STAEformerForecaster
STAEformerForecaster[runaway step]
GraphWaveNetForecaster
PropagationDelayGraphForecaster
PaperGraphTransformerForecaster[gated_graph_temporal]
PaperGraphTransformerForecaster[long_short_fusion]
PaperGraphTransformerForecaster[efficient_high_order]
PaperGraphTransformerForecaster[heterogeneous_moe]
PaperGraphTransformerForecaster[spatial_shift_graphon_moe]
prob_conditional_flow_fit_value[y]
prob_conditional_flow_fit_value[constant residuals] (no level)
prob_conditional_flow_fit_value[x]
prob_diffusion_scenario_generate_value
prob_split_conformal_residual_quantile_value
prob_weighted_conformal_residual_quantile_value
prob_group_conformal_residual_quantiles_value
prob_rolling_origin_conformal_residual_quantiles_value
prob_nearest_conformal_residual_quantiles_value[y]
prob_nearest_conformal_residual_quantiles_value[xy]
geo_causal_synthetic_did_summary
geo_causal_synthetic_did_summary[means on webgpu]
geo_causal_spatial_placebos
geo_causal_design_summary
geo_causal_spillover_diagnostics[weights] (no level)
geo_causal_representation_report_value[y]
geo_causal_representation_report_value[x]
geo_spatial_block_cv
geo_buffered_spatial_cv
geo_spatial_temporal_blocked_split
prob_nearest_conformal_residual_quantiles_value[xy on webgpu]
geo_route_feature_rows_value[on webgpu]
geo_clockwise_bearing_unit_vector_rows_value[on webgpu]
geo_local_frame_feature_rows_value[on webgpu]
geo_causal_spillover_diagnostics[distances on webgpu] (no level)
geostats_deterministic_neighbors_value[on webgpu]
NearestNeighborGPRegressor[coords on webgpu]
geo_causal_representation_report_value[y, ridge on webgpu]
geo_causal_representation_report_value[x, ridge on webgpu]
prob_conditional_flow_fit_value[y, head on webgpu]
prob_conditional_flow_fit_value[x, head on webgpu]
prob_diffusion_scenario_generate_value[mean on webgpu]
prob_interval_coverage_value[pair scores on webgpu]
prob_interval_coverage_value[pair scores on webgpu, rows at own levels]
prob_nearest_conformal_residual_quantiles_value[xy on webgpu, range]
prob_conditional_flow_fit_value[y, head on webgpu, range]
prob_conditional_flow_fit_value[x, head on webgpu, range]
prob_conditional_flow_fit_value[x at correlation 1 - 1e-5, head on webgpu]
prob_diffusion_scenario_generate_value[mean on webgpu, locations at own levels]
prob_diffusion_scenario_generate_value[spatial correlation on webgpu, range]
WeightedEnsembleForecaster[means on webgpu]
deep_temporal_entity_predict_value[forecast on webgpu]
accelerator_graph_smooth_value[values on webgpu]
deep_event_outcome_predict_value[linear summary on webgpu]
forecast_hierarchy_reconcile_value[bottom_up on webgpu]
geo_causal_synthetic_did_summary[regions at their own levels on webgpu]
geo_causal_representation_report_value[x, near-dependent ridge on webgpu]
NearestNeighborGPRegressor[duplicate check on webgpu]
geo_route_feature_rows_value[routes of cities apart on webgpu]
geo_local_frame_feature_rows_value[distant origin on webgpu]
accelerator_graph_smooth_value[components at their own levels on webgpu]
accelerator_affine_scores_value[beyond single precision on webgpu]
WeightedEnsembleForecaster[series levels on webgpu]
WeightedEnsembleForecaster[means beyond single precision on webgpu]
NeuralPanelForecaster[near-dependent trend ridge on webgpu]
forecast_hierarchy_reconcile_value[bottom_up beyond single precision on webgpu]
deep_event_outcome_predict_value[linear summary beyond single precision on webgpu]
deep_graph_neural_operator_predict_value[field beyond single precision on webgpu]
forecast_hierarchy_reconcile_value[mint residuals on webgpu] (no level)
"""
_PRESENT = {line.removesuffix(" (no level)"): not line.endswith(" (no level)")
            for line in _PRESENT_LIST.strip().splitlines()}


# Unit 1's answer and noise of each case, shared by its variants and by the
# table's own test (the xdist group keeps a case's tests on one worker).
_MEASURED = {}


def _measure(case):
    if case.id not in _MEASURED:
        if case.reference is not None:
            base = _outputs(case.reference())
            noise = dict.fromkeys(base, 0.0)
        else:
            base = _outputs(case.run(1.0, 0.0))
            noise = _gap(base, _outputs(case.run(1.0 + ULP, 0.0)))
        _MEASURED[case.id] = base, noise
    return _MEASURED[case.id]


def _misses(case, variant, base, noise, answer):
    """The table's rule: what is off in one variant's answer."""
    if answer.keys() != base.keys():
        return [f"outputs {sorted(answer)} where unit 1 gives {sorted(base)}"]
    misses = []
    for k, b in base.items():
        size = float(np.max(np.abs(b), initial=0.0))
        if noise[k] > NOISE_SHARE * size:
            misses.append(f"{k}: the noise at unit 1, {noise[k]:.3g}, exceeds {NOISE_SHARE:g} of its size {size:.3g}")
        elif answer[k].shape != b.shape:
            misses.append(f"{k}: shape {answer[k].shape} where unit 1 gives {b.shape}")
        else:
            gap = float(np.max(np.abs(answer[k] - b), initial=0.0))
            bound = 16.0 * noise[k] + case.share(variant, k) * size
            if not gap <= bound:
                misses.append(f"{k}: off by {gap:.3g}, bound {bound:.3g}")
    return misses


def _group(case):
    return pytest.mark.xdist_group(f"unit sweep {case.id}")


def _variant_params():
    for case in CASES:
        for variant in case.variants():
            marks = [_group(case)]
            if variant in case.fails:
                marks.append(pytest.mark.xfail(strict=True, reason=case.fails[variant]))
            yield pytest.param(case, variant, id=f"{case.id} {variant}", marks=marks)


@pytest.mark.parametrize("case, variant", list(_variant_params()))
def test_outputs_equal_unit_one_in_other_units_and_levels(case, variant):
    base, noise = _measure(case)
    scale, shift = case.variants()[variant]
    misses = _misses(case, variant, base, noise, _outputs(case.run(scale, shift)))
    assert not misses, "; ".join(misses)


def _reason_misses(case, variant, reason):
    """What is off in one reason of a case: a variant the case lacks, a sentence
    its page lacks, a paragraph that does not name the call, a call that is not
    this case's."""
    if variant not in VARIANTS and variant not in case.extra:
        return [f"{case.id}: no variant {variant}"]
    where = f"{case.id} {variant}: {reason.page}"
    if reason.call != case.name and reason.call not in case.calls:
        return [f"{where} names the call {reason.call!r}, not {case.name} or {case.calls}"]
    paragraphs = [p for p in _page_paragraphs(reason.page) if reason.sentence in p]
    if not paragraphs:
        return [f"{where} lacks {reason.sentence!r}"]
    if not any(reason.call in p for p in paragraphs):
        return [f"{where}: the paragraph of {reason.sentence!r} does not name {reason.call!r}"]
    return []


def _table_misses(cases):
    """What is off in the table itself: its reasons, its figures' outputs, and
    the cases and levels it holds against the list of those that must be
    present."""
    misses = []
    for case in cases:
        for variant, reason in case.ruled_out.items():
            misses += _reason_misses(case, variant, reason)
        for variant, figures in case.within.items():
            for figure in figures:
                misses += _reason_misses(case, variant, figure.reason)
                if not figure.rtol > 0:
                    misses.append(f"{case.id} {variant}: no figure in {figure.reason.sentence!r}")
                if variant in case.ruled_out:
                    misses.append(f"{case.id} {variant}: ruled out and bounded by a figure")
    ids = [c.id for c in cases]
    misses += [f"{i}: listed twice" for i in sorted({i for i in ids if ids.count(i) > 1})]
    held = {c.id: c.shift for c in cases}
    misses += [f"{i}: missing" for i in _PRESENT if i not in held]
    misses += [f"{i}: not in the list of cases that must be present" for i in held if i not in _PRESENT]
    misses += [f"{i}: {'no level' if held[i] else 'a level'} where the list gives {'a level' if level else 'none'}"
               for i, level in _PRESENT.items() if i in held and held[i] != level]
    return misses


def test_the_table_names_its_reasons_and_holds_every_case_that_must_be_present():
    assert _table_misses(CASES) == []


def test_the_table_refuses_a_borrowed_sentence_a_dropped_level_and_a_deleted_case():
    import dataclasses

    by_id = {c.id: c for c in CASES}
    huber, volumes = by_id["VenloraRegressor[y, huber]"], by_id["MarketStructureForecaster[secondary]"]
    mix = by_id["MarketStructureForecaster[mix]"]
    borrowed = by_id["accelerator_train_tanh_mlp_value[inputs]"].ruled_out["+1e9"]
    # Each wrong table: the case it changes and what takes its place.
    wrong = {
        # + 1e9 ruled out with another call's sentence, named as that call or as this one.
        "a borrowed sentence": (huber, [dataclasses.replace(huber, ruled_out={**huber.ruled_out, "+1e9": borrowed})]),
        "a borrowed sentence under this call's name": (huber, [dataclasses.replace(huber, ruled_out={
            **huber.ruled_out, "+1e9": dataclasses.replace(borrowed, call="`huber`")})]),
        "a sentence of this call's paragraph that is not on its page": (huber, [dataclasses.replace(huber, ruled_out={
            **huber.ruled_out, "+1e9": dataclasses.replace(huber.ruled_out["x1e6"], page="docs/forecasting.md")})]),
        "a figure on a ruled-out variant": (volumes, [dataclasses.replace(volumes, within={
            **volumes.within, "x1e-6": volumes.within["x1e6"]})]),
        "the market mix without its levels": (mix, [dataclasses.replace(mix, shift=False)]),
        "the twin sites deleted": (by_id["NearestNeighborGPRegressor[twin sites]"], []),
        "the twin sites renamed": (by_id["NearestNeighborGPRegressor[twin sites]"], [dataclasses.replace(
            by_id["NearestNeighborGPRegressor[twin sites]"], label="twins")]),
    }
    passed = [what for what, (case, instead) in wrong.items()
              if not _table_misses([c for c in CASES if c is not case] + instead)]
    assert passed == []


def _wrong_answers(base):
    """Unit 1's answer with one output moved by a tenth of its largest magnitude,
    or replaced by its mean where that moves it as far."""
    for k, b in base.items():
        size = float(np.max(np.abs(b), initial=0.0))
        yield f"{k} moved by a tenth", dict(base, **{k: b + 0.1 * (size or 1.0)})
        if size and np.max(np.abs(b - b.mean())) >= 0.1 * size:
            yield f"{k} replaced by its mean", dict(base, **{k: np.full_like(b, b.mean())})


@pytest.mark.parametrize("case", [pytest.param(c, id=c.id, marks=_group(c)) for c in CASES if c.variants()])
def test_the_table_refuses_wrong_answers(case):
    base, noise = _measure(case)
    passed = []
    for variant in case.variants():
        named = [(what, _outputs(make(base))) for what, make in case.wrong.get(variant, [])]
        for what, answer in list(_wrong_answers(base)) + named:
            if not _misses(case, variant, base, noise, answer):
                passed.append(f"{variant}: {what}")
    assert passed == []


def test_every_fitting_class_and_fit_function_has_a_case():
    from interface_data import CLASSES, FUNCTIONS
    from venlora import _native

    fitting = {name for name, c in CLASSES.items() if any(m[0].startswith("fit") for m in c["methods"])}
    fitting |= {name for name in FUNCTIONS if re.search(r"(^|_)fit(_|$)", name)}
    swept = {c.name for c in CASES}
    assert sorted(fitting - swept) == []
    assert [n for n in sorted(swept) if not hasattr(_native, n)] == []
    assert len({c.id for c in CASES}) == len(CASES)
