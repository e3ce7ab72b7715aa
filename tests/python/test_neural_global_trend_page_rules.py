"""What docs/neural.md says of multiplicative terms under the default global trend: a
share of the panel's shared trend, so every series gets the panel's absolute effect."""

import json
import re
from pathlib import Path

import numpy as np

from test_neural_panel_multiplicative import NP, frames, price_panel

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "neural.md").read_text())


def price_slopes(trend_mode):
    panel = price_panel((20.0, 80.0))
    fit, future = frames(panel, 1.0, 140)
    model = NP(n_lags=0, n_changepoints=0, trend_mode=trend_mode, future_regressors={"price": "multiplicative"},
               backend="cpu")
    model.fit(fit)
    table = json.loads(model.components_json(20, future))
    slopes = []
    for sid, (_, price, _) in panel.items():
        part = [s["feature_contributions"]["multiplicative"]["price"] for s in table["series"][sid]]
        slopes.append(round(float(np.polyfit(price[140:], part, 1)[0]), 3))
    return slopes


def swing_shares(trend_mode):
    panel = price_panel((10.0, 100.0, 200.0), seed=2, days=168, season=7, share=0.12)
    fit, _ = frames(panel, 1.0, 161)
    model = NP(n_lags=0, n_changepoints=0, trend_mode=trend_mode, seasonality_mode="multiplicative",
               future_regressors={"price": "multiplicative"}, backend="cpu", weekly_fourier_order=3)
    model.fit(fit)
    history = json.loads(model.history_components_json())
    shares = []
    for sid, (level, _, _) in panel.items():
        wave = np.array([sum(v for k, v in r["feature_contributions"]["multiplicative"].items()
                             if k.startswith("seasonality:")) for r in history["series"][sid]])
        shares.append(round(float(100 * (np.percentile(wave, 99.5) - np.percentile(wave, 0.5)) / 2 / level), 1))
    return shares


def test_a_multiplicative_term_under_the_global_trend_is_a_share_of_the_shared_trend():
    assert price_slopes("global") == [2.096, 2.096]
    assert price_slopes("glocal") == [1.002, 4.037]
    assert swing_shares("global") == [122.6, 12.3, 6.1]
    assert swing_shares("local") == [11.8, 11.8, 11.8]
    for text in ("give price slopes of 2.096 and 2.096 (1.002 and 4.037 with `\"glocal\"`)",
                 "comes out at 122.6 %, 12.3 % and 6.1 % of their levels (11.8 % each with `\"local\"`)",
                 "For multiplicative terms on series of different levels, set `trend_mode=\"local\"` or `\"glocal\"`."):
        assert text in PAGE, text
