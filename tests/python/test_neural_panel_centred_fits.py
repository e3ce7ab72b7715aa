"""The neural panels' closed-form fits about a centre: a shrunk per-series
trend correction, fitted about the middle of its series' rows, lands between
the series' own level and the shared one; future regressors and events,
fitted about their means with a floor relative to their own sums of squares,
keep their effect at any level and in any unit; a state saved before either
forecasts as it was saved."""
import datetime
import json
from pathlib import Path

import numpy as np
import pytest

from local_reference import START, daily_rows
from venlora import _native

NP = _native.NeuralPanelForecaster
LN = _native.LaneNeuralPanelForecaster
GOLDEN = Path(__file__).parent / "golden"

# Three constant, noiseless daily series far apart: the shared trend sits at
# their mean, each correction at its own level less that.
LEVELS = {"a": 20.0, "b": 5.0, "c": 1200.0}
DAYS = 90


def day(d):
    return (START + datetime.timedelta(days=d)).isoformat()


def constant_forecasts(cls, **kwargs):
    prefix = "o:" if cls is LN else ""
    extra = {"embedding_dim": 2} if cls is LN else {}
    m = cls(n_lags=0, n_changepoints=kwargs.pop("n_changepoints", 0), backend="cpu", **extra, **kwargs)
    m.fit(_native.ForecastFrame(daily_rows({prefix + k: [v] * DAYS for k, v in LEVELS.items()}), "D"))
    return {p[0][len(prefix):]: p[4] for p in m.predict(1).predictions()}


@pytest.mark.parametrize("cls", [NP, LN], ids=["panel", "lanes"])
@pytest.mark.parametrize("trend_mode, changepoints", [("local", 0), ("glocal", 0), ("local", 3)])
def test_a_shrunk_trend_correction_lands_between_own_and_shared_level(cls, trend_mode, changepoints):
    shared = np.mean(list(LEVELS.values()))
    at_zero = constant_forecasts(cls, trend_mode=trend_mode, n_changepoints=changepoints, local_l2=0.0)
    assert at_zero == pytest.approx(LEVELS, rel=1e-5)  # the floor ridge of 1e-6 alone
    for l2 in (0.5, 1.0, 3.0, 10.0):
        got = constant_forecasts(cls, trend_mode=trend_mode, n_changepoints=changepoints, local_l2=l2)
        for sid, own in LEVELS.items():
            low, high = sorted((own, shared))
            assert low - 1e-9 * high <= got[sid] <= high + 1e-9 * high, (l2, sid, got[sid])
            if cls is NP:
                # The ridge on a centred design shrinks the intercept alone:
                # by 90 / (90 + local_l2) of the series' gap to the shared level.
                assert got[sid] == pytest.approx(shared + (own - shared) * DAYS / (DAYS + l2), rel=1e-6)


# One daily series: y = 50 - 2 (price - 10) + noise, 100 days fitted, 20 held out.
def price_series():
    rng = np.random.default_rng(0)
    t = np.arange(120)
    price = 10 + np.sin(t / 5) + 0.5 * rng.standard_normal(120)
    y = 50 - 2 * (price - 10) + 0.3 * rng.standard_normal(120)
    return price - price[:100].mean(), y


def regressor_fit(cls, column, y, mode="additive", sid="s", **kwargs):
    extra = {"embedding_dim": 1} if cls is LN else {}
    m = cls(n_lags=0, n_changepoints=0, future_regressors={"price": mode}, backend="cpu", **extra, **kwargs)
    m.fit(_native.ForecastFrame(daily_rows({sid: y[:100]}), "D", row_covariates=[{"price": float(v)} for v in column[:100]]))
    future = _native.ForecastFrame([(sid, day(d), 0.0) for d in range(100, 120)], "D",
                                   row_covariates=[{"price": float(v)} for v in column[100:]])
    return np.array([p[4] for p in m.predict_with_known_future(20, future).predictions()])


@pytest.mark.parametrize("cls, sid, sharing", [(NP, "s", "global"), (LN, "s:t", "global"), (NP, "s", "local"),
                                               (NP, "s", "glocal")], ids=["panel", "lanes", "own", "both"])
@pytest.mark.parametrize("level, unit", [(1.0, 1.0), (10.0, 1.0), (1e4, 1.0), (0.0, 1e-6)])
def test_an_additive_regressor_keeps_its_effect_at_any_level_and_unit(cls, sid, sharing, level, unit):
    centred, y = price_series()
    reference = regressor_fit(cls, centred, y, sid=sid, regressor_global_local=sharing)
    reference_error = np.sqrt(np.mean((reference - y[100:]) ** 2))
    column = (centred + level) * unit
    got = regressor_fit(cls, column, y, sid=sid, regressor_global_local=sharing)
    slope = np.polyfit(column[100:], got, 1)[0] * unit
    assert slope == pytest.approx(-2.0, rel=0.1)
    assert np.sqrt(np.mean((got - y[100:]) ** 2)) <= 1.1 * reference_error
    assert got == pytest.approx(reference, rel=1e-6)


@pytest.mark.parametrize("level, unit", [(10.0, 1.0), (1e4, 1.0), (0.0, 1e-6), (25.0, 1e6)])
def test_multiplicative_regressors_and_event_values_fit_alike_in_any_unit(level, unit):
    centred, y = price_series()
    y = y + np.linspace(0.0, 30.0, 120)  # a trend for the multiplicative term to scale
    reference = regressor_fit(NP, centred, y, mode="multiplicative")
    assert regressor_fit(NP, (centred + level) * unit, y, mode="multiplicative") == pytest.approx(reference, rel=1e-6)
    # An event's values come in the user's units too.
    promo = np.array([1.0 if d % 9 == 0 else 0.0 for d in range(120)])
    ys = y[:100] + 4.0 * promo[:100]

    def event_fit(values):
        m = NP(n_lags=0, n_changepoints=0, events={"promo": [1]}, backend="cpu")
        m.fit(_native.ForecastFrame(daily_rows({"s": ys}), "D",
                                    row_covariates=[{"event:promo:1": float(v)} for v in values[:100]]))
        future = _native.ForecastFrame([("s", day(d), 0.0) for d in range(100, 120)], "D",
                                       row_covariates=[{"event:promo:1": float(v)} for v in values[100:]])
        return np.array([p[4] for p in m.predict_with_known_future(20, future).predictions()])

    assert event_fit(promo * unit) == pytest.approx(event_fit(promo), rel=1e-6)


def test_regressors_and_events_are_used_about_their_means():
    # A constant regressor carries no effect to fit (the trend holds the
    # level), and a state whose offsets are all zero keeps the older form.
    centred, y = price_series()
    m = NP(n_lags=0, n_changepoints=0, future_regressors={"price": "additive", "flat": "additive"}, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": y[:100]}), "D",
                                row_covariates=[{"price": float(v + 10.0), "flat": 1e4} for v in centred[:100]]))
    doc = json.loads(m.to_json())
    assert doc["feature_weights"]["flat"] == 0.0
    # The offset is the weight times the mean of the fitted column.
    index = doc["feature_schema"].index("price")
    mean = np.mean(centred[:100] + 10.0)
    assert doc["feature_offsets"]["s"][index] == pytest.approx(doc["feature_weight_values"][index] * mean, rel=1e-12)
    assert doc["feature_offsets"]["s"][doc["feature_schema"].index("flat")] == 0.0
    back = NP.from_json(m.to_json())
    assert back.to_json() == m.to_json()
    m = NP(n_lags=0, n_changepoints=0, events={"promo": [1]}, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": y[:100]}), "D"))
    assert "feature_offsets" not in json.loads(m.to_json())


@pytest.mark.parametrize("edit, message", [
    (lambda d: d["feature_offsets"].update(zz=[0.0, 0.0]), "feature_offsets names series 'zz' that is not in series_ids"),
    (lambda d: d["feature_offsets"]["s"].pop(), "feature_offsets of series 's' needs one offset per future feature"),
])
def test_damaged_offsets_are_refused(edit, message):
    centred, y = price_series()
    m = NP(n_lags=0, n_changepoints=0, future_regressors={"price": "additive"}, weekly_fourier_order=0, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": y[:100]}), "D", row_covariates=[{"price": float(v + 10.0)} for v in centred[:100]]))
    doc = json.loads(m.to_json())
    edit(doc)
    with pytest.raises(ValueError) as e:
        NP.from_json(json.dumps(doc))
    assert str(e.value) == "serialization error: " + message


@pytest.mark.parametrize("edit, message", [
    (lambda d: d["lagged_regressor_scalers"].update(y={"mean": 0.0, "scale": 1.0}),
     "lagged_regressor_scalers names 'y' that is not a lagged regressor"),
    (lambda d: d["lagged_regressor_scalers"]["x"].update(scale=0.0),
     "lagged_regressor_scalers of 'x' needs a positive scale"),
])
def test_damaged_lagged_scalers_are_refused(edit, message):
    m = NP(n_lags=1, lagged_regressors={"x": 1}, epochs=1, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": [1.0, 2.0, 4.0, 3.0]}), "D",
                                row_covariates=[{"x": v} for v in (5.0, 7.0, 6.0, 9.0)]))
    doc = json.loads(m.to_json())
    edit(doc)
    with pytest.raises(ValueError) as e:
        NP.from_json(json.dumps(doc))
    assert str(e.value) == "serialization error: " + message


def test_a_state_saved_with_raw_regressor_columns_forecasts_as_saved():
    saved = json.loads((GOLDEN / "neural_panel_raw_regressors.json").read_text())
    m = NP.from_json(saved["state"])
    assert "feature_offsets" not in json.loads(m.to_json())
    rows, covariates = [], []
    for sid in ("a", "b"):
        for k in range(1, 4):
            rows.append((sid, day(39 + k), 0.0))
            covariates.append({"price": 10.5 - 0.5 * k, "temp": 24.0 + k, "event:promo:1": float(k == 2)})
    future = _native.ForecastFrame(rows, "D", row_covariates=covariates)
    assert [list(p) for p in m.predict_with_known_future(3, future).predictions()] == saved["forecasts"]
    assert m.components_json(3, future) == saved["components"]
    # Its lagged-regressor network was trained on raw values and still reads them so.
    lagged = NP.from_json(saved["lagged_state"])
    assert "lagged_regressor_scalers" not in json.loads(lagged.to_json())
    assert [list(p) for p in lagged.predict_with_known_future(3, future).predictions()] == saved["lagged_forecasts"]
    assert lagged.history_components_json() == saved["lagged_history"]


def lagged_fit(column, y):
    m = NP(n_lags=1, n_changepoints=0, lagged_regressors={"x": 1}, lagged_reg_layers=[8], epochs=200, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": y}), "D", row_covariates=[{"x": float(v)} for v in column]))
    rows = json.loads(m.history_components_json())["series"]["s"][2:]
    return m, np.array([r["fitted"] for r in rows]), np.array([r["actual"] for r in rows])


def test_a_lagged_regressor_reaches_its_network_in_no_unit():
    # y follows yesterday's x with a gain of 3; the network sees x standardised
    # by its mean and deviation over the fitted rows, so x at a level of 1e4 or
    # in units of 1e-6 or 1e6 gives the fit of x as drawn, which explains most
    # of y (raw, those gave the error of a fit without x, 2.7).
    rng = np.random.default_rng(1)
    x = rng.standard_normal(150)
    y = np.concatenate([[50.0], 50 + 3 * x[:-1] + 0.2 * rng.standard_normal(149)])
    m, reference, actual = lagged_fit(x, y)
    assert np.sqrt(np.mean((reference - actual) ** 2)) < 0.5
    scaler = json.loads(m.to_json())["lagged_regressor_scalers"]["x"]
    assert [scaler["mean"], scaler["scale"]] == pytest.approx([x.mean(), x.std()], rel=1e-12)
    for level, unit in ((1e4, 1.0), (0.0, 1e-6), (0.0, 1e6)):
        _, fitted, _ = lagged_fit((x + level) * unit, y)
        assert fitted == pytest.approx(reference, rel=1e-6)


def test_a_condition_in_small_units_keeps_its_seasonality():
    # A weekly wave seen only on the fortnights a covariate switches on: the
    # term is the wave times the covariate, whose floor is taken at the
    # covariate's largest square when that is small, so a 0/1 condition keeps
    # its fit exactly and one in units of 1e-3 or 1e-6 gives the same forecasts
    # (with the absolute floor, 1e-6 lost the wave whole).
    t = np.arange(84)
    on = ((t // 14) % 2 == 0).astype(float)
    y = 50 + on * 3 * np.sin(2 * np.pi * t / 7)

    def forecasts(unit):
        m = NP(n_lags=0, n_changepoints=0, custom_seasonalities=[("wk", 168.0, 1, "on")], backend="cpu")
        m.fit(_native.ForecastFrame(daily_rows({"s": y}), "D", row_covariates=[{"on": v * unit} for v in on]))
        future = _native.ForecastFrame([("s", day(d), 0.0) for d in range(84, 91)], "D",
                                       row_covariates=[{"on": unit} for _ in range(7)])
        return np.array([p[4] for p in m.predict_with_known_future(7, future).predictions()])

    reference = forecasts(1.0)
    assert np.ptp(reference) > 4.0  # the wave is there
    for unit in (1e-3, 1e-6):
        assert forecasts(unit) == pytest.approx(reference, rel=1e-6)


@pytest.mark.parametrize("values, static", [
    ([3.0] * 6, True),
    ([3.0, 3.0 + 5e-13, 3.0, 3.0, 3.0 + 5e-13, 3.0], True),
    ([0.0] * 6, True),
    # A price of 10 ± 1e-4 in units of 1e-9 changes; it is not constant.
    ([(10.0 + 1e-4 * (i % 2)) * 1e-9 for i in range(6)], False),
    ([1e-20 * (i % 2) for i in range(6)], False),
])
def test_a_covariate_is_constant_over_a_series_only_to_its_own_size(values, static):
    m = NP(n_lags=0, n_changepoints=0, future_regressors={"price": "additive"}, backend="cpu")
    m.fit(_native.ForecastFrame(daily_rows({"s": [1.0, 2.0, 4.0, 3.0, 5.0, 4.0]}), "D",
                                row_covariates=[{"price": v} for v in values]))
    assert ("price" in json.loads(m.to_json())["static_future_covariates"].get("s", {})) is static
    if static:
        assert len(m.predict(1).predictions()) == 1
    else:
        with pytest.raises(ValueError, match="future regressor 'price' requires known future covariates"):
            m.predict(1)
