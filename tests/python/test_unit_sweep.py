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


def _booster_regressor_loss_y(loss, scale, shift):
    import venlora
    x, y = _booster_table()
    if loss == "log_l2":
        y = np.exp(y)
    model = venlora.VenloraRegressor(n_estimators=10, max_depth=3, loss=loss)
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


def _booster_categorical_weights(scale, shift):
    import venlora
    rng = np.random.default_rng(0)
    cities = [f"c{int(k)}" for k in rng.integers(0, 30, 200)]
    targets = [float(int(c[1:]) % 7) for c in cities]
    encoded, _ = venlora.categorical_fit_transform([[c] for c in cities], targets,
                                                   '{"names": ["city"], "kinds": ["Categorical"]}',
                                                   sample_weight=list(_booster_weights() * scale))
    return np.asarray(encoded, dtype=float)


_BOOSTER_TANH_UNITS = ("docs/accelerator.md", "It trains in the data's units")
_BOOSTER_SMALL_TARGET = ("docs/booster.md", "Give the target in a unit near 1")
_BOOSTER_SMALL_WEIGHTS = ("docs/booster.md", "weights scaled down by a small constant remove splits without a word")

BOOSTER_CASES = [
    Case("VenloraRegressor", _booster_regressor_y, label="y", ruled_out={"x1e-6": _BOOSTER_SMALL_TARGET}),
    Case("VenloraRegressor", _booster_regressor_rows_on_webgpu, label="y, rows on webgpu",
         ruled_out={"x1e-6": _BOOSTER_SMALL_TARGET}),
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("huber", scale, shift), label="y, huber",
         ruled_out={v: ("docs/booster.md", "`delta` is in the target's units") for v in ("x1e-6", "x1e6")}),
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("log_l2", scale, shift), label="y, log_l2",
         shift=False, ruled_out={v: ("docs/booster.md", "The 1 is in the target's unit") for v in ("x1e-6", "x1e6")}),
    Case("VenloraRegressor", lambda scale, shift: _booster_regressor_loss_y("quantile", scale, shift),
         label="y, quantile"),
    Case("VenloraRegressor", _booster_regressor_x, label="x"),
    Case("VenloraRegressor", _booster_histogram_whole_numbers, label="x, histogram of whole numbers",
         ruled_out={"x1e-6": ("docs/booster.md", "Whole numbers are a matter of the column's unit")}),
    Case("VenloraRegressor", _booster_fuzzy_x, label="x and fuzzy_bandwidth"),
    Case("VenloraRegressor", _booster_linear_leaves_x, label="x, linear leaves"),
    Case("VenloraClassifier", _booster_classifier_x, label="x"),
    Case("VenloraClassifier", _booster_classifier_weights, label="sample_weight", shift=False,
         ruled_out={"x1e-6": _BOOSTER_SMALL_WEIGHTS}),
    Case("VenloraRanker", lambda scale, shift: _booster_ranker(scale, 1.0, shift), label="x"),
    Case("VenloraRanker", lambda scale, shift: _booster_ranker(1.0, scale, 0.0), label="sample_weight", shift=False,
         ruled_out={"x1e-6": _BOOSTER_SMALL_WEIGHTS}),
    Case("QuantileRegressorSet", _booster_quantiles_y, label="y"),
    Case("categorical_fit_transform", _booster_categorical_targets, label="targets"),
    Case("categorical_fit_transform", _booster_categorical_weights, label="sample_weight", shift=False,
         ruled_out={v: ("docs/booster.md", "`smoothing` counts in the weights' unit") for v in ("x1e-6", "x1e6")}),
    Case("accelerator_train_tanh_mlp_value", _booster_tanh_network_inputs, label="inputs",
         ruled_out={v: _BOOSTER_TANH_UNITS for v in VARIANTS}),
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

