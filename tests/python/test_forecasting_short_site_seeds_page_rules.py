"""What docs/forecasting.md says of the spatial piecewise forecaster's bands beside a
short site, over the seeds the page names."""

import json
from pathlib import Path

import numpy as np

import venlora
from venlora import PiecewiseLinearSeasonalForecaster as P
from test_forecasting_piecewise_limits_page_rules import panel_frame, weekly_trend

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
GRID = [(s, float(x), float(y)) for s, x, y in zip("abcdef", [0, 1, 2, 0, 1, 2], [0, 0, 0, 1, 1, 1])]
ENDS = ("prediction_lower_p80", "prediction_upper_p80")


def band_ends(series, first):
    levels = P(prediction_interval_levels=[0.8]).to_json()
    model = venlora.SpatialPiecewiseKrigingForecaster([g for g in GRID if g[0] in series], mode="residual_kriging",
                                                      sill=1.0, range=2.0, piecewise_config_json=levels)
    model.fit(panel_frame(series, first))
    return {(r["series_id"], r["horizon"]): r for r in json.loads(model.predict(7).to_json())["records"]}


def moves(seed):
    """How far the five long sites' band ends move once the short site f joins them."""
    rng = np.random.default_rng(seed)
    t = np.arange(120)
    series = {s: weekly_trend(t) + rng.normal(size=120) for s, _, _ in GRID}
    whole = band_ends({**{s: series[s] for s in "abcde"}, "f": series["f"][90:]}, {"f": 90})
    alone = band_ends({s: series[s] for s in "abcde"}, {})
    return [abs(whole[key][end] - alone[key][end]) for key in alone for end in ENDS]


def test_the_short_sites_pull_on_its_neighbours_bands_over_the_named_seeds():
    first = moves(0)
    others = [m for seed in range(1, 5) for m in moves(seed)]
    # Every seed moves every end: the short site is kriged with its neighbours.
    assert min(first) > 0 and min(others) > 0
    stated = (f"lie {min(first):.3f} to {max(first):.2f} from those of the five alone. The noise is drawn by "
              f"`default_rng(0)`, one site after another from a to f, and f is the short site, seen on its last 30 "
              f"days; with `default_rng(1)` to `default_rng(4)` the band ends move {min(others):.3f} to "
              f"{max(others):.2f}.")
    assert stated in PAGE, stated
