"""Every fitting call at other units and levels of its data.

Each case fits a small planted dataset of its own with its values scaled and
shifted (v * scale + shift) and returns its outputs brought back to unit 1. At
x 1e-6, x 1e6 and + 1e6 the outputs must equal unit 1's within the call's own
training noise (the same fit at v * (1 + 2**-52) and at 2v, brought back) or
the relative bound its page states. A variant that a kept constant rules out is
listed with the page and the sentence that says so, and the page must hold it.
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
def _spatial_econ_problem(error=False, n=100, k=5, planted=0.4):
    """Five nearest neighbours of points uniform on [0, 10]^2 (row-standardised), two
    features and y = 3 + 1.5 x1 - 2 x2 with a planted lag (or for the error model an
    error process) of 0.4."""
    from venlora import _native
    rng = np.random.default_rng(10)
    points = rng.uniform(0, 10, size=(n, 2))
    distance = ((points[:, None, :] - points[None, :, :]) ** 2).sum(-1)
    np.fill_diagonal(distance, np.inf)
    rows = np.repeat(np.arange(n), k)
    cols = np.argsort(distance, axis=1)[:, :k].ravel()
    w = np.zeros((n, n))
    w[rows, cols] = 1.0 / k
    x = rng.normal(size=(n, 2))
    mean, noise = 3.0 + x @ np.array([1.5, -2.0]), rng.normal(size=n)
    a = np.eye(n) - planted * w
    y = mean + np.linalg.solve(a, noise) if error else np.linalg.solve(a, mean + noise)
    return x, y, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0 / k] * len(rows))


def _spatial_econ_run(name, scaled):
    """A run(scale, shift) of one class with x or y at v * scale + shift: the spatial
    parameter, the slopes (Durbin ones too) and the predictions brought back."""
    from venlora import _native
    cls = getattr(_native, name)
    x, y, weights = _spatial_econ_problem(error=name == "SpatialErrorRegressor")

    def run(scale, shift):
        model = cls()
        xx, yy = (x * scale + shift, y) if scaled == "x" else (x, y * scale + shift)
        model.fit(xx, yy, weights)
        diagnostics = json.loads(model.diagnostics_json())
        parameter = diagnostics["lambda"] if diagnostics.get("lambda") is not None else diagnostics["rho"]
        slopes = np.array(model.coefficients() + model.durbin_coefficients())
        predictions = np.array(model.predict(xx, weights))
        if scaled == "x":
            return {"parameter": [parameter], "slopes": slopes * scale, "predictions": predictions}
        # Row-standardised weights without isolated rows: the reduced form carries the level as it is.
        return {"parameter": [parameter], "slopes": slopes / scale, "predictions": (predictions - shift) / scale}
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

