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
FORECASTING_CASES = [
]

# --- geostatistics ---
GEOSTATS_CASES = [
]

# --- spatial econometrics ---
SPATIAL_ECON_CASES = [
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
    """The panel's 5-day forecasts with `scaled` ("y", "price", "index" or
    "promo") at v * scale + shift, brought back to unit 1."""
    from venlora import _native

    def at(name, v):
        return v * scale + shift if name == scaled else v

    rows, covariates, future, future_covariates = [], [], [], []
    for sid, (y, price, index, promo) in _neural_panel_data().items():
        for d in range(45):
            row = {"price": at("price", price[d]), "index": at("index", index[d]), "event:promo:1": at("promo", promo[d])}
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
_NEURAL_LOCAL_L2 = ("docs/neural.md", "`local_l2` is added to its column's sum of squares, on the standardised target "
                    "and in the column's own units, so it shrinks a per-series regressor in small units hardest")

NEURAL_FORECASTING_CASES = [
    Case("NeuralPanelForecaster", label="y", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "y", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("NeuralPanelForecaster", label="future regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "price", s, h, **_NEURAL_PANEL_SETTINGS)),
    Case("NeuralPanelForecaster", label="multiplicative regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "price", s, h, **dict(_NEURAL_PANEL_SETTINGS, future_regressors={"price": "multiplicative"}))),
    Case("NeuralPanelForecaster", label="per-series regressor", run=lambda s, h: _neural_panel_run(
        _neural_classes()[0], "price", s, h, **dict(_NEURAL_PANEL_SETTINGS, regressor_global_local="glocal")),
        ruled_out={"x1e-6": _NEURAL_LOCAL_L2, "x1e6": _NEURAL_LOCAL_L2}),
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
    Case("NeuralPanelForecaster", label="condition covariate", shift=False, run=lambda s, h: _neural_condition_run(s)),
    Case("NBeatsForecaster", run=lambda s, h: _neural_window_run("NBeatsForecaster", s, h, input_size=6)),
    Case("NHiTSForecaster", run=lambda s, h: _neural_window_run("NHiTSForecaster", s, h, input_size=6, pooling_size=2)),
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

