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


def _geostats_gp_twin_sites(scale, shift):
    from venlora import _native as v
    # Two sites at distance 0 and nugget 0: only the jitter lets the covariance solve.
    pts = np.array([[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])
    queries = np.array([[0.2, 0.1], [1.5, 1.0], [0.0, 0.0]])
    gp = v.NearestNeighborGPRegressor(range=2.0, sill=1.5e-4 * scale ** 2, nugget=0.0)
    gp.fit_from_distance_matrix(np.linalg.norm(pts[:, None] - pts[None], axis=2),
                                np.array([1.0, 3.0, -1.0, 0.5, 2.0]) * 0.01 * scale + shift)
    means, variances, _ = gp.predict_from_distance_matrix(np.linalg.norm(queries[:, None] - pts[None], axis=2))
    return {"mean": (np.asarray(means) - shift) / scale, "variance": np.asarray(variances) / scale ** 2}


GEOSTATS_CASES = [
    Case("utility_fit_ordinary_kriging_variogram", _geostats_fit_variogram),
    Case("utility_empirical_variogram", _geostats_empirical),
    Case("geostats_empirical_semivariogram_value", _geostats_semivariogram),
    Case("geostats_fit_variogram_wls_value", _geostats_wls),
    Case("utility_ordinary_kriging_predict_detailed", _geostats_detailed),
    Case("utility_ordinary_kriging_predict", _geostats_plain),
    Case("utility_ordinary_kriging_leave_one_out", _geostats_loo, label="10 neighbours"),
    Case("utility_ordinary_kriging_leave_one_out_diagnostics", _geostats_loo_diagnostics),
    Case("NearestNeighborGPRegressor", _geostats_gp, label="coords"),
    Case("NearestNeighborGPRegressor", _geostats_gp_twin_sites, label="twin sites", rtol=1e-4),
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

