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


def small_series_rmse(with_large, **settings):
    import datetime
    from venlora import _native
    start = datetime.date(2024, 1, 1)

    def series(level, seed):
        rng = np.random.default_rng(seed)
        d = np.arange(168)
        return level * (1 + 0.1 * np.sin(2 * np.pi * d / 7)) + 0.01 * level * rng.standard_normal(168)

    small, large = series(10.0, 0), series(1000.0, 1)
    rows = [(name, (start + datetime.timedelta(days=d)).isoformat(), float(y[d]))
            for name, y in (("small", small), ("large", large)) if name == "small" or with_large for d in range(140)]
    model = NP(backend="cpu", **settings)
    model.fit(_native.ForecastFrame(rows, "D"))
    forecast = np.array([r[4] for r in model.predict(28).predictions() if r[0] == "small"])
    return round(float(np.sqrt(np.mean((forecast - small[140:]) ** 2))), 3)


def test_a_small_series_beside_a_large_one_takes_its_shared_terms():
    weekly = {"n_lags": 8, "weekly_fourier_order": 3}
    assert [small_series_rmse(False, **weekly), round(small_series_rmse(True, **weekly), 1)] == [0.11, 35.2]
    assert [small_series_rmse(False, n_lags=8), round(small_series_rmse(True, n_lags=8), 2)] == [0.746, 4.19]
    local = dict(weekly, trend_mode="local", seasonality_global_local="local")
    assert small_series_rmse(True, **local) == 0.103
    for text in ("scores an RMSE of 0.110 alone and 35.2 beside a level-1,000 series of the same shape",
                 "without the season term, 0.746 alone and 4.19 beside",
                 "`seasonality_global_local=\"local\"` it scores 0.103 beside the large series"):
        assert text in PAGE, text
