"""The neural page's rules of the panel's time axis, quantiles and horizons hold:
the trend runs on each series' own history, the band is one pooled offset per
level, and the steps past n_forecasts repeat the nets' last step."""

import datetime
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "neural.md").read_text())
TYPED_INTERFACE = (ROOT / "python" / "venlora" / "_native.pyi").read_text()
START = datetime.date(2024, 1, 1)
PHI = 0.8


def day(d):
    return (START + datetime.timedelta(days=int(d))).isoformat()


def by_series(result):
    out = {}
    for p in result.predictions():
        out.setdefault(p[0], []).append(p[4])
    return out


def test_a_shared_trend_runs_on_each_series_own_history():
    spans = {"early": range(140), "late": range(70, 140)}
    frame = venlora.ForecastFrame([(s, day(d), 100.0 + d) for s, r in spans.items() for d in r], "D")
    # The shared straight trend by least squares over every row, t = j / (n - 1) on each series' own rows.
    design = [[1.0, j / (len(r) - 1)] for r in spans.values() for j in range(len(r))]
    level, slope = np.linalg.lstsq(np.array(design), [100.0 + d for r in spans.values() for d in r], rcond=None)[0]
    expected = {s: [level + slope * (len(r) - 1 + h) / (len(r) - 1) for h in range(1, 11)] for s, r in spans.items()}
    forecasts = {}
    for mode in ("global", "local", "glocal"):
        model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, trend_mode=mode, backend="cpu")
        model.fit(frame)
        forecasts[mode] = by_series(model.predict(10))
    shared = forecasts["global"]
    for s in spans:
        assert shared[s] == pytest.approx(expected[s], abs=1e-4)  # the ridge is 1e-6
    # Half the history, twice the slope per day.
    assert np.diff(shared["late"]) == pytest.approx(np.diff(shared["early"]) * 139 / 69, rel=1e-9)
    for mode in ("local", "glocal"):
        for s in spans:
            assert forecasts[mode][s] == pytest.approx(np.arange(240.0, 250.0), abs=0.05)
    early, late = shared["early"], shared["late"]
    assert (f"are forecast {early[0]:.1f} … {early[9]:.1f} and {late[0]:.1f} … {late[9]:.1f} at h = 1 … 10 "
            "against a truth of 240 … 249") in PAGE
    assert "which fit each series a correction of its own, forecast both 240.0 … 249.0" in PAGE
    assert "over each series' own history (its first to its last row)" in PAGE
    assert 'The trend\'s time runs from 0 to 1 over each series\' own history' in TYPED_INTERFACE


def ar_panel(series, days, seed):
    rng = np.random.default_rng(seed)
    y = np.empty((series, days))
    y[:, 0] = 20 + rng.standard_normal(series) / math.sqrt(1 - PHI**2)
    for d in range(1, days):
        y[:, d] = 20 + PHI * (y[:, d - 1] - 20) + rng.standard_normal(series)
    return y


def frame_of(y, names):
    return venlora.ForecastFrame([(name, day(d), float(y[k, d])) for k, name in enumerate(names)
                                  for d in range(y.shape[1])], "D")


@pytest.fixture(scope="module")
def page_panel():
    """The page's AR(1) panel and its bands at n_forecasts 1 and 10."""
    y = ar_panel(200, 50, 0)
    names = [f"s{k:03d}" for k in range(len(y))]
    frame = frame_of(y, names)
    bands = {}
    for n_forecasts in (1, 10):
        model = venlora.NeuralPanelForecaster(n_forecasts=n_forecasts, quantiles=[0.1, 0.9], trend="off",
                                              backend="cpu")
        model.fit(frame)
        q = json.loads(model.quantiles_json(10))
        assert q["quantile_levels"] == [0.1, 0.5, 0.9]
        bands[n_forecasts] = np.array([q["series"][name] for name in names])  # series × step × level
    return y, bands


def normal_cdf(x):
    return 0.5 * (1 + math.erf(x / math.sqrt(2)))


def coverage(y, band, h):
    """The chance that the AR(1) puts step h inside the band, given each series' last value, averaged."""
    mean = 20 + PHI**h * (y[:, -1] - 20)
    sd = math.sqrt((1 - PHI ** (2 * h)) / (1 - PHI**2))
    return np.mean([normal_cdf((band[k, h - 1, 2] - mean[k]) / sd) - normal_cdf((band[k, h - 1, 0] - mean[k]) / sd)
                    for k in range(len(y))])


def test_the_band_has_one_width_and_covers_as_the_page_says(page_panel):
    y, bands = page_panel
    for band in bands.values():
        width = band[:, :, 2] - band[:, :, 0]
        assert np.allclose(width, width[0, 0], rtol=0, atol=1e-9)
    wide = [coverage(y, bands[10], h) for h in (1, 10)]
    narrow = [coverage(y, bands[1], h) for h in (1, 10)]
    # Ten steps' residuals make the band too wide for step 1; one step's are right there only.
    assert wide[0] > 0.9 > 0.8 > wide[1] and abs(narrow[0] - 0.8) < 0.03 and narrow[1] < 0.6
    assert (f"holds the truth with probability {wide[0]:.2f} at step 1 and {wide[1]:.2f} at step 10 with "
            f"`n_forecasts=10`") in PAGE
    assert f"and {narrow[0]:.2f} then {narrow[1]:.2f} with the default `n_forecasts=1`" in PAGE


def test_the_default_forecast_is_flat_past_its_one_step(page_panel):
    y, bands = page_panel
    points = bands[1][:, :, 1]
    assert np.all(points == points[:, :1]) and np.all(bands[1] == bands[1][:, :1, :])
    k = int(np.argmax(y[:, -1]))
    truth = [20 + PHI**h * (y[k, -1] - 20) for h in (1, 10)]
    assert (f"the series that ends highest (at {y[k, -1]:.2f}) is forecast {points[k, 0]:.2f} at each of ten steps, "
            f"where the truth's mean decays from {truth[0]:.2f} at step 1 to {truth[1]:.2f} at step 10") in PAGE
    assert "Set `n_forecasts` to the longest horizon you will ask for" in PAGE
    assert "each step past n_forecasts repeats the nets' last step" in TYPED_INTERFACE


@pytest.mark.parametrize("n_forecasts", [1, 3])
def test_steps_past_n_forecasts_repeat_the_nets_last_step(n_forecasts):
    y = ar_panel(10, 60, 2)
    model = venlora.NeuralPanelForecaster(n_forecasts=n_forecasts, weekly_fourier_order=2, backend="cpu")
    model.fit(frame_of(y, [f"s{k}" for k in range(len(y))]))
    steps = json.loads(model.components_json(8))["series"]["s0"]
    nets = [step["ar_component"] for step in steps]
    assert nets[n_forecasts - 1:] == [nets[n_forecasts - 1]] * (9 - n_forecasts)
    assert len(set(nets[:n_forecasts])) == n_forecasts
    # The trend and the weekly terms still move the steps past it.
    predictions = [step["prediction"] for step in steps]
    assert len(set(np.round(predictions[n_forecasts:], 9))) == 8 - n_forecasts
    short = frame_of(y[:, :8 + n_forecasts - 1], [f"s{k}" for k in range(len(y))])
    with pytest.raises(ValueError, match=f"needs at least {8 + n_forecasts} rows for n_lags=8 and "
                                         f"n_forecasts={n_forecasts}"):
        model.fit(short)
    assert "every later step repeats the last of them" in PAGE
    assert "a series needs `n_lags` + `n_forecasts` rows" in PAGE


@pytest.mark.parametrize("lane, loss", [(False, "smooth_l1"), (False, "pinball"), (True, "smooth_l1")])
def test_the_band_is_the_residual_quantiles_pooled_over_every_series(lane, loss):
    rng = np.random.default_rng(3)
    names = ["a:b", "c:d"] if lane else ["calm", "noisy"]
    y = np.vstack([20 + 0.2 * rng.standard_normal(80), 50 + 3.0 * rng.standard_normal(80)])
    kind = venlora.LaneNeuralPanelForecaster if lane else venlora.NeuralPanelForecaster
    # Without lags and with one step the residuals are those of the fitted rows.
    model = kind(n_lags=0, quantiles=[0.1, 0.25, 0.9], loss=loss, backend="cpu")
    model.fit(frame_of(y, names))
    history = json.loads(model.history_components_json())["series"]
    residuals = np.concatenate([[r["residual"] for r in history[name]] for name in names])
    offsets = np.quantile(residuals, [0.1, 0.25, 0.9]) - np.median(residuals)
    tables = [json.loads(model.quantiles_json(5))["series"]]
    if lane:
        tables.append(json.loads(model.quantiles_json_for_lanes(5, names))["series"])
    for table in tables:
        for name in names:
            band = np.array(table[name])
            assert band[:, [0, 1, 3]] - band[:, [2]] == pytest.approx(np.tile(offsets, (5, 1)), abs=1e-6)
    assert "pooled over every series, every window and every forecast step" in PAGE
    assert "a calm series sharing a noisy one's band, and `loss=\"pinball\"` makes it no differently" in PAGE
    assert "pooled over every series, window and step, so one band width at every step whatever the loss" in TYPED_INTERFACE


def test_regressors_are_fitted_about_their_means_in_any_unit():
    from test_neural_panel_centred_fits import price_series, regressor_fit, NP as Panel

    assert ("So a price that the target follows with a gain of −2 (120 daily rows, 100 fitted, `n_lags=0`, "
            "`n_changepoints=0`) is fitted at −2.04 whether it sits near 0, 1, 10 or 1e4 or comes in units of 1e-6, "
            "with the same forecasts to 1e-6.") in PAGE
    centred, y = price_series()
    reference = regressor_fit(Panel, centred, y)
    for level, unit in ((0.0, 1.0), (1.0, 1.0), (10.0, 1.0), (1e4, 1.0), (0.0, 1e-6)):
        column = (centred + level) * unit
        got = regressor_fit(Panel, column, y)
        assert f"{np.polyfit(column[100:], got, 1)[0] * unit:.2f}" == "-2.04"  # the page's −2.04
        assert got == pytest.approx(reference, rel=1e-6)
    assert "about their means over the fitted rows, in any unit" in TYPED_INTERFACE


def test_a_condition_in_small_units_keeps_its_wave():
    from test_neural_panel_centred_fits import test_a_condition_in_small_units_keeps_its_seasonality

    assert ("its floor of 1e-6 is taken at the covariate's largest square when that is below 0.25: a 0/1 condition "
            "keeps the floor as it was, and a condition in units of 1e-6 keeps its wave") in PAGE
    test_a_condition_in_small_units_keeps_its_seasonality()


def test_what_local_l2_shrinks():
    from test_neural_panel_centred_fits import LEVELS, DAYS, constant_forecasts, price_series, regressor_fit, NP as Panel

    centred, y = price_series()
    slopes = {}
    for unit in (1.0, 1e-3):
        column = (centred + 10.0) * unit
        got = regressor_fit(Panel, column, y, regressor_global_local="local", local_l2=1.0)
        slopes[unit] = f"{np.polyfit(column[100:], got, 1)[0] * unit:.3f}".replace("-", "−")
    assert (f"at `local_l2=1` a per-series price in units of 1e-3 keeps {slopes[1e-3]} of its −2 "
            f"({slopes[1.0]} in its own units)") in PAGE
    got = constant_forecasts(Panel, trend_mode="local", local_l2=1.0)
    shared = np.mean(list(LEVELS.values()))
    assert (f"three constant daily series at 20, 5 and 1200 (90 days, `n_lags=0`, `n_changepoints=0`, shared level "
            f"{shared:.2f}) are forecast at {got['a']:.2f}, {got['b']:.2f} and {got['c']:.2f} at `local_l2=1`") in PAGE
    for sid, own in LEVELS.items():
        assert got[sid] == pytest.approx(shared + (own - shared) * DAYS / (DAYS + 1.0), rel=1e-9)
    assert "is a ridge on each series' trend correction, fitted about the middle of the series' rows" in TYPED_INTERFACE


def test_a_covariate_counts_as_constant_to_its_own_size():
    assert ("Constant means that its values over the history differ by at most 1e-12, and by at most 1e-12 of their "
            "size where that is below 1: a price of 10 ± 1e-4 in units of 1e-9 changes, so `predict` asks for its "
            "future rows, as it does in its own units.") in PAGE
    for unit in (1.0, 1e-9):
        m = venlora.NeuralPanelForecaster(n_lags=0, future_regressors={"price": "additive"}, backend="cpu")
        m.fit(venlora.ForecastFrame([("s", day(d), float(d % 3)) for d in range(10)], "D",
                                    row_covariates=[{"price": (10 + 1e-4 * (d % 2)) * unit} for d in range(10)]))
        with pytest.raises(ValueError, match="requires known future covariates"):
            m.predict(1)


def test_a_level_without_a_stored_offset_falls_back_in_the_targets_units():
    assert ("falls back to the point ± 0.1 × |q − 0.5| × max(|point|, 1), in the target's units: at a point of 10 "
            "the level 0.9 reads 10.4, and at a point of 0.5 the level 0.25 reads 0.475.") in PAGE
    for level, quantile, expected in ((10.0, 0.9, 10.4), (0.5, 0.25, 0.475)):
        m = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, quantiles=[quantile], backend="cpu")
        m.fit(venlora.ForecastFrame([("s", day(d), level) for d in range(5)], "D"))
        doc = json.loads(m.to_json())
        doc["quantile_output_order"], doc["quantile_residual_diffs"] = [0.5], [0.0]
        steps = json.loads(venlora.NeuralPanelForecaster.from_json(json.dumps(doc)).quantiles_json(1))["series"]["s"]
        levels = sorted([quantile, 0.5])
        assert steps[0][levels.index(quantile)] == pytest.approx(expected, rel=1e-12)


def multiplicative_price_figures(unit=1.0):
    """The page's two series at 20 and 80 with a price effect of 5 % of their level:
    the price part's slope on the price and the hold-out RMSE, per series."""
    from test_neural_panel_multiplicative import frames, price_panel

    panel = price_panel((20.0, 80.0))
    fit, future = frames(panel, unit, 140)
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, trend_mode="local",
                                          future_regressors={"price": "multiplicative"}, backend="cpu")
    model.fit(fit)
    table = json.loads(model.components_json(20, future))["series"]
    out = []
    for sid, (_, price, y) in panel.items():
        part = np.array([s["feature_contributions"]["multiplicative"]["price"] for s in table[sid]]) / unit
        point = np.array([s["prediction"] for s in table[sid]]) / unit
        out.append((np.polyfit(price[140:], part, 1)[0], math.sqrt(np.mean((point - y[140:]) ** 2))))
    return model, future, out


def test_a_multiplicative_regressor_is_a_share_of_each_series_level():
    _, _, figures = multiplicative_price_figures()
    (low, low_rmse), (high, high_rmse) = figures
    assert (f"the price part over the held-out days rises by {low:.2f} and {high:.2f} per unit of price (truth 1.0 "
            f"and 4.0), with a hold-out RMSE of {low_rmse:.2f} and {high_rmse:.2f} on noise of 0.2") in PAGE
    for unit in (1e-6, 1e6):
        assert np.ravel(multiplicative_price_figures(unit)[2]) == pytest.approx(np.ravel(figures), rel=1e-6)
    # A trend that crosses 0 carries its multiplicative part across with it.
    rng = np.random.default_rng(5)
    d = np.arange(120)
    price = 10 + np.sin(d / 5) + rng.normal(0, 0.3, 120)
    y = (-10 + 20 * d / 119) * (1 + 0.05 * (price - 10)) + rng.normal(0, 0.2, 120)
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, future_regressors={"price": "multiplicative"},
                                          backend="cpu")
    model.fit(venlora.ForecastFrame([("s", day(k), float(v)) for k, v in zip(d, y)], "D",
                                    row_covariates=[{"price": float(p)} for p in price]))
    rows = json.loads(model.history_components_json())["series"]["s"]
    part = np.array([r["feature_contributions"]["multiplicative"]["price"] for r in rows])
    slopes = [np.polyfit(price[lo:lo + 20], part[lo:lo + 20], 1)[0] for lo in (0, 50, 100)]
    assert slopes[0] < 0 < slopes[2]
    falling = f"{slopes[0]:.2f}".replace("-", "−")  # the page's minus sign
    assert (f"the price part's slope on the price is {falling} over the first 20 days, {abs(slopes[1]):.2f} "
            f"around the crossing and {slopes[2]:.2f} over the last 20") in PAGE


def weekly_swing(mode, multiplicative_at_level=True):
    """The forecast swing, as a share of 60, of the page's one series with a weekly swing of 12 %."""
    rng = np.random.default_rng(0)
    d = np.arange(168)
    y = 60 * (1 + 0.12 * np.sin(2 * np.pi * d / 7)) + rng.normal(0, 0.01, 168)
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, weekly_fourier_order=3, seasonality_mode=mode,
                                          backend="cpu")
    model.fit(venlora.ForecastFrame([("s", day(k), float(v)) for k, v in zip(d, y)], "D"))
    if not multiplicative_at_level:
        state = json.loads(model.to_json())
        del state["multiplicative_at_level"]
        model = venlora.NeuralPanelForecaster.from_json(json.dumps(state))
    points = np.array([p[4] for p in model.predict(14).predictions()])
    return 100 * (points.max() - points.min()) / 2 / 60


def test_a_multiplicative_season_keeps_a_series_alone():
    multiplicative, additive = weekly_swing("multiplicative"), weekly_swing("additive")
    assert abs(multiplicative - 12) < 1 and abs(additive - 12) < 1
    assert f"a swing of {multiplicative:.2f} % multiplicative and {additive:.2f} % additive" in PAGE


def first_row_of_the_full_line(values, changepoints=10, r=0.8):
    """The old reading of trend="off": the ridge fit of [1, t, max(t - c, 0)] at t = 0, in the target's units."""
    values = np.asarray(values, dtype=float)
    mean, scale = values.mean(), values.std()
    t = np.arange(len(values)) / (len(values) - 1)
    cps = [(i + 1) * r / (changepoints + 1) for i in range(changepoints)]
    x = np.column_stack([np.ones_like(t), t] + [np.maximum(t - c, 0) for c in cps])
    coef = np.linalg.solve(x.T @ x + 1e-6 * np.eye(x.shape[1]), x.T @ ((values - mean) / scale))
    return coef[0] * scale + mean


def test_trend_off_forecasts_a_level():
    rng = np.random.default_rng(8)
    flat, line = 20 + rng.normal(0, 1, 100), np.linspace(10, 30, 100)
    got = []
    for values in (flat, line):
        model = venlora.NeuralPanelForecaster(n_lags=0, trend="off", backend="cpu")
        model.fit(venlora.ForecastFrame([("s", day(k), float(v)) for k, v in enumerate(values)], "D"))
        got.append(model.predict(1).predictions()[0][4])
    assert got == pytest.approx([flat.mean(), line.mean()], rel=1e-12)
    assert (f"20 + N(0, 1) with a mean of {flat.mean():.2f}, is forecast {got[0]:.2f} (`n_lags=0`), a line rising "
            f"from 10 to 30 is forecast {got[1]:.2f}, its mean") in PAGE
    before = [first_row_of_the_full_line(v) for v in (flat, line)]
    assert f"the start of the first segment: {before[0]:.2f} and {before[1]:.2f} for those two series" in PAGE
    rng = np.random.default_rng(3)
    rows = [(f"s{k}", day(j), float(level + rng.normal(0, 1))) for k, level in enumerate((5.0, 50.0))
            for j in range(100)]
    model = venlora.NeuralPanelForecaster(n_lags=0, trend="off", trend_mode="local", backend="cpu")
    model.fit(venlora.ForecastFrame(rows, "D"))
    points = [p[4] for p in model.predict(1).predictions()]
    means = [np.mean([r[2] for r in rows if r[0] == sid]) for sid in ("s0", "s1")]
    assert points == pytest.approx(means, rel=1e-12)
    assert f"a series at 5 beside one at 50 are forecast {points[0]:.2f} and {points[1]:.2f} on the local trend" in PAGE
