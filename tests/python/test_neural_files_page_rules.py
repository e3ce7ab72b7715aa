"""What docs/neural.md says under "Files" of a neural panel state that an
earlier release reads: it skips the members it does not know, so a state that
holds series_spans, feature_offsets, lagged_regressor_scalers or
multiplicative_at_level, read without them (as such a release reads it), is
forecast otherwise by the page's figures; a state holding none of them (a
regular frame, no regressors, no multiplicative term) is forecast alike."""

import datetime
import json
import re
from pathlib import Path

import numpy as np

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "neural.md").read_text(encoding="utf-8"))
TYPED_INTERFACE = re.sub(r"\s+", " ", (ROOT / "python" / "venlora" / "_native.pyi").read_text(encoding="utf-8"))
MEMBERS = ("series_spans", "feature_offsets", "lagged_regressor_scalers", "multiplicative_at_level")
START = datetime.date(2024, 1, 1)


def line(days):
    return [("s", (START + datetime.timedelta(days=d)).isoformat(), 50 - 0.2 * d) for d in days]


def forecasts(model):
    return [round(p[4], 2) for p in model.predict(3).predictions()]


def test_a_state_with_spans_read_without_them_forecasts_as_the_earlier_release():
    model = venlora.NeuralPanelForecaster(n_lags=3, n_changepoints=0, backend="cpu")
    model.fit(venlora.ForecastFrame(line([d for d in range(140) if not 60 <= d < 90]), "D", allow_irregular=True))
    state = json.loads(model.to_json())
    assert state["series_spans"] == {"s": 139.0}
    assert forecasts(model) == [22.0, 21.8, 21.6]
    del state["series_spans"]
    assert forecasts(venlora.NeuralPanelForecaster.from_json(json.dumps(state))) == [22.05, 21.8, 21.54]
    assert ("forecast 22.0, 21.8 and 21.6 here, is forecast 22.05, 21.80 and 21.54 by the release before spans "
            "were recorded") in PAGE


def test_a_state_of_a_regular_frame_holds_no_spans():
    model = venlora.NeuralPanelForecaster(n_lags=3, n_changepoints=0, backend="cpu")
    model.fit(venlora.ForecastFrame(line(range(100)), "D"))
    assert "series_spans" not in json.loads(model.to_json())


def without(model, *members):
    """The model as a release that knows none of the members reads its state."""
    state = json.loads(model.to_json())
    for member in members:
        del state[member]
    return venlora.NeuralPanelForecaster.from_json(json.dumps(state))


def points(model, future=None, horizon=20):
    result = model.predict(horizon) if future is None else model.predict_with_known_future(horizon, future)
    return np.array([p[4] for p in result.predictions()])


def test_a_state_with_offsets_read_without_them_takes_the_terms_whole():
    from test_neural_panel_centred_fits import day as centred_day, price_series

    centred, y = price_series()
    price = centred + 10.0
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, future_regressors={"price": "additive"},
                                          backend="cpu")
    model.fit(venlora.ForecastFrame([("s", centred_day(d), float(y[d])) for d in range(100)], "D",
                                    row_covariates=[{"price": float(v)} for v in price[:100]]))
    assert [m for m in MEMBERS if m in json.loads(model.to_json())] == ["feature_offsets"]
    future = venlora.ForecastFrame([("s", centred_day(d), 0.0) for d in range(100, 120)], "D",
                                   row_covariates=[{"price": float(v)} for v in price[100:]])
    here, before = points(model, future), points(without(model, "feature_offsets"), future)
    off = np.max(np.abs(before - here) / np.abs(here))
    assert (f"is forecast {here.mean():.2f} on average here and {before.mean():.2f} by a release before the offsets "
            f"(up to {100 * off:.0f} % off)") in PAGE


def test_a_state_with_lagged_scalers_read_without_them_feeds_raw_values():
    rng = np.random.default_rng(7)
    x = 1000 + 50 * rng.standard_normal(80)
    y = 20 + 3 * np.concatenate([[0], (x[:-1] - 1000) / 50]) + 0.1 * rng.standard_normal(80)
    model = venlora.NeuralPanelForecaster(n_lags=1, n_changepoints=0, lagged_regressors={"x": 1}, backend="cpu")
    model.fit(venlora.ForecastFrame([("s", (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                     for d, v in enumerate(y)], "D", row_covariates=[{"x": float(v)} for v in x]))
    assert [m for m in MEMBERS if m in json.loads(model.to_json())] == ["lagged_regressor_scalers"]
    here = points(model, horizon=1)[0]
    before = points(without(model, "lagged_regressor_scalers"), horizon=1)[0]
    truth = 20 + 3 * (x[-1] - 1000) / 50
    assert abs(here - truth) < 0.5 < abs(before - truth)
    assert f"is forecast {here:.2f} here (truth {truth:.2f}) and {before:.2f} by a release before them" in PAGE


def test_a_state_with_the_multiplicative_rule_read_without_it_scales_by_the_standardised_trend():
    from test_neural_panel_page_rules import multiplicative_price_figures, weekly_swing

    model, future, _ = multiplicative_price_figures()
    assert [m for m in MEMBERS if m in json.loads(model.to_json())] == ["feature_offsets", "multiplicative_at_level"]
    here = points(model, future)
    neither = np.max(np.abs(points(without(model, "multiplicative_at_level", "feature_offsets"), future) - here) / here)
    rule_only = np.max(np.abs(points(without(model, "multiplicative_at_level"), future) - here) / here)
    assert (f"are forecast up to {100 * neither:.0f} % off by a release that knows neither member "
            f"({100 * rule_only:.0f} % off with only `multiplicative_at_level` taken out)") in PAGE
    here_swing, before_swing = weekly_swing("multiplicative"), weekly_swing("multiplicative", False)
    assert f"is forecast with a swing of {before_swing:.2f} % there instead of {here_swing:.2f} %" in PAGE


def test_a_state_without_the_four_members_is_forecast_alike():
    # A regular frame, additive seasonality, trend="off" and an autoregressive
    # net: nothing an earlier release would skip.
    rng = np.random.default_rng(9)
    rows = [(sid, (START + datetime.timedelta(days=d)).isoformat(), float(level + np.sin(d) + rng.normal(0, 0.1)))
            for sid, level in (("a", 5.0), ("b", 50.0)) for d in range(60)]
    model = venlora.NeuralPanelForecaster(n_lags=3, trend="off", trend_mode="local", weekly_fourier_order=2,
                                          backend="cpu")
    model.fit(venlora.ForecastFrame(rows, "D"))
    state = json.loads(model.to_json())
    assert not any(m in state for m in MEMBERS)
    assert state["global_trend_coefficients"][1:] == [0.0] * 11  # the level alone
    assert "A state that holds none of the four" in PAGE and "is forecast alike by every release that reads it" in PAGE
    for member in MEMBERS:
        assert f"{member} (" in TYPED_INTERFACE
    assert "a state holding none of them is forecast alike" in TYPED_INTERFACE
