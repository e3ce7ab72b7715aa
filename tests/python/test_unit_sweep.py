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


def _geo_st_market_mix(scale, shift):
    """Two lanes whose log rates move by 2 per unit of a mix feature of
    spread 0.1, the mix at m * scale: its coefficient, scaled back, and the
    nowcast's residuals, which take the mix term out."""
    import json
    import venlora
    days = 56
    rng = np.random.default_rng(3)
    m = 0.1 * rng.normal(0, 1, (days, 2))
    rate = np.exp(np.log([10.0, 8.0]) + 2.0 * m + rng.normal(0, 0.02, (days, 2)))
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * days,
                                     mix=(m * scale)[:, :, None].tolist(), horizon=2)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False)
    model.fit(frame)
    return {"mix_coefficients": np.array(json.loads(model.to_json())["mix_coefficients"]) * scale,
            "residual_component": [r["residual_component"] for r in json.loads(model.nowcast_json())]}


def _geo_st_transformer(profile, **settings):
    def run(scale, shift):
        import venlora
        model = venlora.PaperGraphTransformerForecaster(profile, **{**dict(lookback=4, hidden_size=4,
                                                                           attention_heads=2), **settings})
        model.fit(_geo_st_levels_frame(scale, shift))
        return (np.array(model.predict(2)) - shift) / scale
    return run


def _geo_st_cases():
    import venlora
    secondary_units = ("docs/geo_st.md", "Its forecasts are therefore not scale-equivariant")
    return [
        Case("MarketStructureForecaster", _geo_st_market("primary"), label="primary", shift=False),
        # Volumes are modelled as ln(1 + v): near 22 times 1e6 they stay in
        # the logarithm's regime (the page gives up to 0.56 % at 1e5), times
        # 1e-6 they cross into the linear one.
        Case("MarketStructureForecaster", _geo_st_market("secondary"), label="secondary", shift=False, rtol=0.01,
             ruled_out={"x1e-6": secondary_units}),
        Case("MarketStructureForecaster", _geo_st_market_mix, label="mix", shift=False),
        Case("DCRNNForecaster", _geo_st_network(lambda: venlora.DCRNNForecaster(epochs=4))),
        Case("STAEformerForecaster", _geo_st_network(lambda: venlora.STAEformerForecaster(lookback=4))),
        Case("GraphWaveNetForecaster",
             _geo_st_network(lambda: venlora.GraphWaveNetForecaster(lookback=4, dilation_depth=2))),
        Case("PropagationDelayGraphForecaster",
             _geo_st_network(lambda: venlora.PropagationDelayGraphForecaster(horizon=2))),
        Case("PaperGraphTransformerForecaster", _geo_st_transformer("gated_graph_temporal", epochs=2),
             label="gated_graph_temporal"),
        Case("PaperGraphTransformerForecaster",
             _geo_st_transformer("long_short_fusion", lookback=12, periodicity=1, recent_window=4, epochs=2),
             label="long_short_fusion"),
    ]


GEO_ST_CASES = _geo_st_cases()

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

