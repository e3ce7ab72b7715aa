"""The forecasting page's sentences on the global forecasters' features, the
automatic forecaster's weights, covariates and non-negative output, and the
ensemble's one-step members, with the figures it quotes."""

import datetime
import json

import numpy as np
import pytest

import venlora

START = datetime.date(2024, 1, 1)


def days(count):
    return [(START + datetime.timedelta(days=d)).isoformat() for d in range(count)]


def forecasts(model, horizon):
    return np.array([row[4] for row in model.predict(horizon).predictions()])


def test_direct_and_rectified_models_read_lags_and_rolling_means_only():
    rng = np.random.default_rng(0)
    n, test = 140, 7
    stamps = days(n)
    week = np.array([0, 2, 4, 6, 4, 2, -8.0])
    series = {f"s{k}": 50 + 3 * k + week[np.arange(n) % 7] * (1 + 0.1 * k) + rng.normal(0, 1.5, n) for k in range(10)}
    train = venlora.ForecastFrame([(s, stamps[d], float(v[d])) for s, v in series.items() for d in range(n - test)], "D")

    def rmse(model):
        model.fit(train)
        rows = model.predict(1).predictions()
        return round(float(np.sqrt(np.mean([(r[4] - series[r[0]][n - test]) ** 2 for r in rows]))), 2)

    naive = np.sqrt(np.mean([(v[n - test - 7] - v[n - test]) ** 2 for v in series.values()]))
    assert (rmse(venlora.RectifiedRecursiveForecaster()), rmse(venlora.VenloraDirectForecaster()),
            rmse(venlora.VenloraLagForecaster()), round(float(naive), 2)) == (8.88, 8.78, 2.40, 1.89)
    assert (rmse(venlora.RectifiedRecursiveForecaster(lags=[1, 7])),
            rmse(venlora.VenloraDirectForecaster(lags=[1, 7]))) == (2.84, 2.59)


def test_every_series_of_a_default_fit_has_its_own_weights():
    rng = np.random.default_rng(0)
    stamps = days(120)
    frame = venlora.ForecastFrame([(f"s{k}", stamps[d], float(50 + 3 * k + rng.normal(0, 1.5)))
                                   for k in range(4) for d in range(120)], "D")
    model = venlora.AutoForecastModel(n_estimators=20)
    model.fit(frame)
    metadata = json.loads(model.metadata_json())
    assert metadata["series_weight_min_validation_points"] == 4
    assert sorted(metadata["series_weights"]) == ["s0", "s1", "s2", "s3"]
    assert metadata["horizon_weights"] and metadata["weights"]


def test_the_automatic_forecaster_carries_the_last_covariate_value_forward():
    rng = np.random.default_rng(0)
    n, h = 154, 14
    promo = (rng.random(n) < 0.25).astype(float)
    y = 30 + 10 * promo + rng.normal(0, 1.0, n)
    stamps = days(n)

    def forecast(last, **settings):
        p, v = promo.copy(), y.copy()
        p[n - h - 1], v[n - h - 1] = last, 30 + 10 * last
        frame = venlora.ForecastFrame([("s", stamps[d], float(v[d])) for d in range(n - h)], "D",
                                      row_covariates=[{"promo": float(p[d])} for d in range(n - h)])
        model = venlora.AutoForecastModel(**settings)
        model.fit(frame)
        return forecasts(model, h)

    promoted, plain = forecast(1.0, covariate_features=["promo"]), forecast(0.0, covariate_features=["promo"])
    assert np.all(promoted > 37) and np.all(plain < 32)
    assert (round(float(promoted.mean()), 1), round(float(plain.mean()), 1)) == (39.7, 29.6)
    mae = [round(float(np.mean(np.abs(f - y[n - h:]))), 2) for f in (promoted, forecast(1.0))]
    assert mae == [6.98, 3.03]


def test_forecasts_of_a_nonnegative_history_are_floored_at_zero():
    rng = np.random.default_rng(0)
    n, h = 100, 14
    y = 20 - 0.19 * np.arange(n + h) + rng.normal(0, 0.3, n + h)
    assert y[:n].min() >= 0 and round(float(y[n - 1]), 2) == 0.77 and round(float(y[n:].min()), 2) == -1.41
    stamps = days(n)
    model = venlora.AutoForecastModel()
    model.fit(venlora.ForecastFrame([("s", stamps[d], float(y[d])) for d in range(n)], "D"))
    assert json.loads(model.metadata_json())["nonnegative_output"] is True
    predicted = forecasts(model, h)
    assert predicted.min() == 0.0 and int(np.sum(predicted == 0.0)) == 8


@pytest.mark.parametrize("member, name", [(venlora.VenloraDirectForecaster, "direct forecaster"),
                                          (venlora.RectifiedRecursiveForecaster, "rectified recursive forecaster")])
def test_the_ensemble_fits_direct_and_rectified_members_for_one_step(member, name):
    rng = np.random.default_rng(1)
    stamps = days(100)
    frame = venlora.ForecastFrame([("s", stamps[d], float(10 + rng.normal())) for d in range(100)], "D")
    alone = member(fit_horizon=14)
    alone.fit(frame)
    assert len(alone.predict(14).predictions()) == 14
    ensemble = venlora.WeightedEnsembleForecaster([("m", member(fit_horizon=14), 1.0)])
    ensemble.fit(frame)
    assert len(ensemble.predict(1).predictions()) == 1
    with pytest.raises(ValueError, match=f"^invalid input: {name} was fitted for 1 horizons but 14 were requested$"):
        ensemble.predict(14)


@pytest.mark.parametrize("noise, above, spread", [(0.3, 3.4e-8, 5.5e-6), (0.1, 0.11, None)])
def test_the_constrained_blend_can_stop_on_its_iteration_cap(noise, above, spread):
    rng = np.random.default_rng(0)
    rows, k = 500, 30
    truth = rng.normal(size=rows)
    rng.normal(size=rows)
    factors, loadings = rng.normal(size=(4, rows)), rng.normal(size=(k, 4))
    candidates = truth + loadings @ factors + noise * rng.normal(size=(k, rows))

    def blend(unit):
        texts = [{"name": f"c{j:02d}", "predictions": [{"series_id": "s", "row_id": str(i), "value": float(unit * v)}
                                                      for i, v in enumerate(candidates[j])]} for j in range(k)]
        actuals = [{"series_id": "s", "row_id": str(i), "value": float(unit * v)} for i, v in enumerate(truth)]
        out = json.loads(venlora.sequence_blend_value(json.dumps(texts), None, json.dumps(actuals), "constrained"))
        return np.array([out["weights"][f"c{j:02d}"] for j in range(k)])

    def mse(w):
        return float(np.mean((w @ candidates - truth) ** 2))

    def gradient(w):
        return 2 * candidates @ (w @ candidates - truth) / rows

    # The exact optimum: every weight is inside the simplex, so the equality-constrained normal equations give it.
    system = np.block([[2 * candidates @ candidates.T / rows, np.ones((k, 1))], [np.ones((1, k)), np.zeros((1, 1))]])
    best = np.linalg.solve(system, np.concatenate([2 * candidates @ truth / rows, [1.0]]))[:k]
    assert best.min() > 0 and np.ptp(gradient(best)) < 1e-13
    small, plain = blend(1e-6), blend(1.0)
    assert np.max(np.abs(small - plain)) < 1e-12
    gap = (mse(plain) - mse(best)) / mse(best)
    if spread is None:
        assert round(gap, 2) == above
    else:
        assert float(f"{gap:.1e}") == above and float(f"{np.ptp(gradient(plain)[plain > 0]):.1e}") == spread
