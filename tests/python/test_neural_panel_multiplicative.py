"""The neural panels' multiplicative terms are shares of each series' own
level: a price effect "in percent" and a multiplicative season come out in
proportion to each series' level, whatever the panel's mean and the unit;
trend="off" forecasts a level (the weighted mean of the targets, per series
on the local trends), not the start of a line; and states saved before either
rule forecast, give components and history tables as they were saved."""
import datetime
import json
import math
from pathlib import Path

import numpy as np
import pytest

from local_reference import START, daily_rows
from venlora import _native

NP = _native.NeuralPanelForecaster
LN = _native.LaneNeuralPanelForecaster
GOLDEN = Path(__file__).parent / "golden"
PARTS = ("trend", "additive_total", "multiplicative_total", "ar_component", "lagged_regressor_component")


def day(d):
    return (START + datetime.timedelta(days=int(d))).isoformat()


def price_panel(levels, seed=6, days=160, season=None, share=0.1):
    """Per series y = L (1 + 0.05 (price - 10) [+ share sin(2 pi d / season)]) + N(0, 0.2),
    price = 10 + sin(d / 5) + N(0, 0.3)."""
    rng = np.random.default_rng(seed)
    d = np.arange(days)
    out = {}
    for k, level in enumerate(levels):
        price = 10 + np.sin(d / 5) + rng.normal(0, 0.3, days)
        wave = share * np.sin(2 * np.pi * d / season) if season else 0.0
        out[f"s{k}"] = (level, price, level * (1 + 0.05 * (price - 10) + wave) + rng.normal(0, 0.2, days))
    return out


def frames(panel, unit, fitted, prefix=""):
    def frame(lo, hi):
        rows, cov = [], []
        for sid, (_, price, y) in panel.items():
            for d in range(lo, hi):
                rows.append((prefix + sid, day(d), float(y[d] * unit)))
                cov.append({"price": float(price[d])})
        return _native.ForecastFrame(rows, "D", row_covariates=cov, known_future_covariates=["price"])

    days = len(next(iter(panel.values()))[1])
    return frame(0, fitted), frame(fitted, days)


def check_components_add_up(table):
    for steps in table["series"].values():
        for step in steps:
            assert step["prediction"] == pytest.approx(sum(step[p] for p in PARTS), rel=1e-9)
            multiplicative = step["feature_contributions"]["multiplicative"].values()
            assert step["multiplicative_total"] == pytest.approx(sum(multiplicative), rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("cls, levels, unit", [
    (NP, (20.0, 80.0), 1.0), (NP, (80.0, 20.0), 1.0), (NP, (20.0, 80.0), 1e-6), (NP, (20.0, 80.0), 1e6),
    (NP, (80.0, 20.0), 1e-9), (LN, (20.0, 80.0), 1.0), (LN, (80.0, 20.0), 1e6),
])
def test_a_multiplicative_price_is_a_share_of_each_series_level(cls, levels, unit):
    # The truth's price part of a series at L is 0.05 L (price - 10): its
    # slope on the price is 1.0 at 20 and 4.0 at 80, in the series' units.
    panel = price_panel(levels)
    prefix, extra = ("o:", {"embedding_dim": 2}) if cls is LN else ("", {})
    fit, future = frames(panel, unit, 140, prefix)
    m = cls(n_lags=0, n_changepoints=0, trend_mode="local", future_regressors={"price": "multiplicative"},
            backend="cpu", **extra)
    m.fit(fit)
    table = json.loads(m.components_json(20, future))
    check_components_add_up(table)
    check_components_add_up(json.loads(m.history_components_json()))
    for sid, (level, price, y) in panel.items():
        steps = table["series"][prefix + sid]
        part = np.array([s["feature_contributions"]["multiplicative"]["price"] for s in steps]) / unit
        slope = np.polyfit(price[140:], part, 1)[0]
        assert slope == pytest.approx(0.05 * level, rel=0.15)
        point = np.array([s["prediction"] for s in steps]) / unit
        assert math.sqrt(np.mean((point - y[140:]) ** 2)) < 0.5


@pytest.mark.parametrize("levels, season, share, settings", [
    ((20.0, 80.0), 7, 0.1, {"weekly_fourier_order": 3}),
    ((80.0, 20.0), 7, 0.1, {"weekly_fourier_order": 3, "seasonality_global_local": "local"}),
    ((20.0, 80.0), 365.25, 0.1, {"yearly_fourier_order": 2}),
    ((60.0,), 7, 0.12, {"weekly_fourier_order": 3}),  # one series alone sits at the panel's mean
])
def test_a_multiplicative_season_is_a_share_of_each_series_level(levels, season, share, settings):
    days = 730 if season > 7 else 168
    panel = price_panel(levels, seed=2, days=days, season=season, share=share)
    fit, _ = frames(panel, 1.0, days - 7)
    m = NP(n_lags=0, n_changepoints=0, trend_mode="local", seasonality_mode="multiplicative",
           future_regressors={"price": "multiplicative"}, backend="cpu", **settings)
    m.fit(fit)
    history = json.loads(m.history_components_json())
    check_components_add_up(history)
    for sid, (level, _, _) in panel.items():
        # The fitted season over the history, in the series' own units.
        wave = np.array([sum(v for k, v in r["feature_contributions"]["multiplicative"].items()
                             if k.startswith("seasonality:")) for r in history["series"][sid]])
        amplitude = (np.percentile(wave, 99.5) - np.percentile(wave, 0.5)) / 2
        assert amplitude == pytest.approx(share * level, rel=0.15)


def test_a_state_says_which_multiplicative_rule_it_holds():
    panel = price_panel((20.0, 80.0))
    fit, future = frames(panel, 1.0, 140)
    m = NP(n_lags=0, n_changepoints=0, trend_mode="local", future_regressors={"price": "multiplicative"},
           backend="cpu")
    m.fit(fit)
    doc = json.loads(m.to_json())
    assert doc["multiplicative_at_level"] is True
    assert NP.from_json(m.to_json()).to_json() == m.to_json()
    # Read without the member, the same weights are scaled by the standardised trend.
    del doc["multiplicative_at_level"]
    old = NP.from_json(json.dumps(doc))
    assert "multiplicative_at_level" not in json.loads(old.to_json())
    new_points = [p[4] for p in m.predict_with_known_future(20, future).predictions()]
    old_points = [p[4] for p in old.predict_with_known_future(20, future).predictions()]
    assert max(abs(a - b) for a, b in zip(new_points, old_points)) > 1.0
    # Without a multiplicative term the record has no such member.
    m = NP(n_lags=0, n_changepoints=0, future_regressors={"price": "additive"}, backend="cpu")
    m.fit(fit)
    assert "multiplicative_at_level" not in json.loads(m.to_json())


def weighted_level(values, newer):
    n = len(values)
    w = np.array([0.5 - 0.5 * math.cos(math.pi * j / (n - 1)) for j in range(n)]) if newer else np.ones(n)
    return float(w @ np.asarray(values) / w.sum())


@pytest.mark.parametrize("unit, shift", [(1.0, 0.0), (1e-9, 0.0), (1e9, 0.0), (1.0, 1e9), (1.0, -1e9)])
def test_trend_off_forecasts_the_level(unit, shift):
    rng = np.random.default_rng(8)
    flat = 20 + rng.normal(0, 1, 100)
    line = np.linspace(10, 30, 100)
    for values in (flat, line):
        for newer in (False, True):
            m = NP(n_lags=0, trend="off", newer_sample_weight=newer, backend="cpu")
            m.fit(_native.ForecastFrame(daily_rows({"s": values * unit + shift}), "D"))
            point = m.predict(1).predictions()[0][4]
            expected = weighted_level(values * unit + shift, newer)
            assert point == pytest.approx(expected, rel=1e-12, abs=1e-9 * unit)
    # The flat series, to its sample mean.
    m = NP(n_lags=0, trend="off", backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": flat}), "D"))
    assert abs(m.predict(1).predictions()[0][4] - flat.mean()) < 0.3


@pytest.mark.parametrize("trend_mode, local_l2", [("global", 0.0), ("local", 0.0), ("glocal", 0.0), ("local", 40.0)])
@pytest.mark.parametrize("unit", [1.0, 1e-6, 1e6])
def test_trend_off_gives_each_series_its_own_level_on_the_local_trends(trend_mode, local_l2, unit):
    rng = np.random.default_rng(4)
    series = {"a": 5 + rng.normal(0, 1, 100), "b": 50 + rng.normal(0, 1, 60)}  # groups of unequal size
    m = NP(n_lags=0, trend="off", trend_mode=trend_mode, local_l2=local_l2, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({k: v * unit for k, v in series.items()}), "D"))
    got = {p[0]: p[4] / unit for p in m.predict(3).predictions()}
    shared = np.mean(np.concatenate(list(series.values())))
    for sid, values in series.items():
        own = values.mean()
        if trend_mode == "global":
            expected = shared
        else:  # a ridge of local_l2 moves it n / (n + local_l2) of the way from the shared level
            expected = shared + len(values) / (len(values) + local_l2) * (own - shared)
        assert got[sid] == pytest.approx(expected, rel=1e-9)
        if trend_mode != "global" and local_l2 == 0.0:
            assert abs(got[sid] - own) < 0.3


def test_a_state_saved_before_forecasts_as_saved():
    # Fitted and saved by the build before multiplicative terms were shares of
    # the series' level and before trend="off" fitted the level alone.
    saved = json.loads((GOLDEN / "neural_panel_multiplicative_before.json").read_text())
    for case in saved["cases"]:
        m = NP.from_json(case["state"])
        assert "multiplicative_at_level" not in json.loads(m.to_json())
        assert m.to_json() == NP.from_json(m.to_json()).to_json()
        rows = [tuple(r) for r in saved["future_rows"]]
        future = _native.ForecastFrame(rows, "D", row_covariates=saved["future_covariates"])
        assert [list(p) for p in m.predict_with_known_future(3, future).predictions()] == case["forecasts"]
        assert m.components_json(3, future) == case["components"]
        assert m.history_components_json() == case["history"]
