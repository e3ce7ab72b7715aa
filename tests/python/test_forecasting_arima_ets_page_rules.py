"""What docs/forecasting.md says of automatic ARIMA's choice on a panel and its
stability tests, of the ETS season and of the bank's automatic ETS member."""

import datetime
import json

import numpy as np
import pytest

import venlora

START = datetime.date(2024, 1, 1)


def frame(series):
    return venlora.ForecastFrame([(name, (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                  for name, values in series.items() for d, v in enumerate(values)], "D")


def chosen(series):
    model = venlora.AutoARIMAForecaster(max_p=2, max_d=1, max_q=1)
    model.fit(frame(series))
    order = json.loads(model.metadata_json())["selected_order"]
    return order["p"], order["d"], order["q"]


def test_one_order_for_the_panel_chosen_by_the_largest_series():
    rng = np.random.default_rng(1)
    ar = np.zeros(120)
    for i in range(1, 120):
        ar[i] = 0.7 * ar[i - 1] + rng.normal()
    walk = np.cumsum(0.5 + rng.normal(size=120))
    assert chosen({"a": ar}) == (2, 1, 1)
    assert chosen({"b": walk}) == (1, 0, 0)
    assert chosen({"a": ar, "b": walk}) == (1, 0, 0)
    assert chosen({"a": 100 * ar, "b": walk}) == (2, 1, 1)
    panel = venlora.AutoARIMAForecaster(max_p=2, max_d=1, max_q=1)
    panel.fit(frame({"a": ar, "b": walk}))
    for name, values in (("a", ar), ("b", walk)):                       # one order, each series' own coefficients
        alone = venlora.ArimaForecaster(1, 0, 0)
        alone.fit(frame({name: values}))
        assert [r[4] for r in panel.predict(3).predictions() if r[0] == name] == \
            [r[4] for r in alone.predict(3).predictions()]


def least_squares_ar1(values):
    design = np.column_stack([np.ones(len(values) - 1), values[:-1]])
    return np.linalg.lstsq(design, values[1:], rcond=None)[0][1]


def test_an_order_must_be_stable_on_the_training_part_and_the_whole_history():
    rng = np.random.default_rng(0)
    n, holdout = 40, 8
    y = np.concatenate([10 * 1.05 ** np.arange(n - holdout), np.zeros(holdout)]) + 0.1 * rng.standard_normal(n)
    assert least_squares_ar1(y[: n - holdout]) == pytest.approx(1.05, abs=5e-3)
    assert least_squares_ar1(y) == pytest.approx(0.86, abs=5e-3)
    model = venlora.AutoARIMAForecaster(max_p=1, max_d=0, max_q=0)
    model.fit(frame({"s": y}))
    metadata = json.loads(model.metadata_json())
    ar1 = next(s for s in metadata["validation_scores"] if (s["p"], s["d"], s["q"]) == (1, 0, 0))
    assert not ar1["ar_stable"] and not ar1["stable"]
    assert metadata["selected_order"] == {"p": 0, "d": 0, "q": 0}
    venlora.ArimaForecaster(1, 0, 0).fit(frame({"s": y}))   # the whole history alone passes


def test_the_ets_season_is_added_to_the_level_and_trend():
    rng = np.random.default_rng(0)
    t = np.arange(60)
    y = (20 + 0.1 * t) * (1 + 0.2 * np.sin(2 * np.pi * t / 7)) + rng.normal(size=60)
    model = venlora.ETSForecaster(alpha=0.3, beta=0.1, gamma=0.2, season_length=7)
    model.fit(frame({"s": y}))
    level, trend, season, fitted = (np.array(f("s")) for f in (model.level_values, model.trend_values,
                                                                model.seasonal_values, model.fitted_values))
    assert np.array_equal(fitted[1:], level[:-1] + trend[:-1] + season[1:])


def test_the_bank_names_its_automatic_ets_member_without_the_values_it_chose():
    rng = np.random.default_rng(0)
    t = np.arange(120)
    y = 20 + 0.1 * t + 3 * np.sin(2 * np.pi * t / 7) + rng.normal(size=120)
    bank = venlora.AutoStatsBank(7)
    bank.fit(frame({"s": y}))
    metadata = json.loads(bank.metadata_json())["classical_bank"]
    members = [e for e in metadata["experts"] if e["model"] == "auto_ets"]
    assert members == [{"model": "auto_ets", "season_length": 7}]
    scored = [s["expert"] for s in metadata["validation_scores"] if s["expert"]["model"] == "auto_ets"]
    assert scored == members


def test_a_lag_backtest_fold_carries_the_last_covariate_and_known_future_values_must_be_passed():
    rng = np.random.default_rng(0)
    n = 140
    promo = (rng.random(n) < 0.3).astype(float)
    y = 20 + 8 * promo + rng.normal(0, 0.5, n)
    days = [(START + datetime.timedelta(days=d)).isoformat() for d in range(n)]
    rows = [("s", days[d], float(y[d])) for d in range(n)]
    covariates = [{"promo": float(promo[d])} for d in range(n)]

    def model():
        return venlora.VenloraLagForecaster(lags=[1, 7], n_estimators=60, covariate_features=["promo"])

    splitter = venlora.RollingOriginSplitter(horizon=7, step=7, min_train_size=112)
    backtest = venlora.RollingOriginBacktester(splitter).run_venlora_lag(model(), venlora.ForecastFrame(
        rows, "D", row_covariates=covariates))
    carried, known = [], []
    for fold, result in zip(splitter.split(venlora.ForecastFrame(rows, "D", row_covariates=covariates)),
                            backtest.folds):
        train, test = fold.train_indices, fold.validation_indices
        fitted = model()
        fitted.fit(venlora.ForecastFrame([rows[i] for i in train], "D", row_covariates=[covariates[i] for i in train]))
        future = venlora.ForecastFrame([(rows[i][0], rows[i][1], 0.0) for i in test], "D",
                                       row_covariates=[covariates[i] for i in test])
        plain = [row[4] for row in fitted.predict(len(test)).predictions()]
        assert [row[4] for row in result.predictions] == plain
        carried.append(np.mean(np.abs(np.array(plain) - y[test])))
        given = [row[4] for row in fitted.predict_with_known_future(len(test), future).predictions()]
        known.append(np.mean(np.abs(np.array(given) - y[test])))
    assert backtest.metrics.mae == pytest.approx(np.mean(carried), rel=1e-12)
    assert round(float(np.mean(carried)), 2) == 3.91 and round(float(np.mean(known)), 2) == 0.43
