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

