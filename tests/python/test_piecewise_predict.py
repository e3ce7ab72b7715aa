"""PiecewiseLinearSeasonalForecaster.predict: the order of its checks,
explicit timestamps, per-call options on a private copy, and deterministic
draws."""
import json

import numpy as np
import pytest

from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P
from piecewise_reference import days

IV = "invalid input: "
N = 60


def fitted(**kw):
    rng = np.random.default_rng(3)
    rows = []
    for sid, slope in (("a", 0.1), ("b", -0.05), ("c", 0.02)):
        for i, ts in enumerate(days("2024-01-01", N)):
            rows.append((sid, ts, 20 + slope * i + np.sin(i / 3) + rng.normal(0, 0.2)))
    m = P(changepoints=5, **kw)
    m.fit(ForecastFrame(rows, "D"))
    return m


@pytest.fixture(scope="module")
def model():
    return fitted(prediction_interval_levels=[0.8])


def records(result):
    return json.loads(result.to_json())["records"]


def error(fn):
    with pytest.raises(Exception) as info:
        fn()
    return type(info.value), str(info.value)


LATE = days("2024-03-01", 2)  # after the last training day 2024-02-29

ORDER = [
    # unfitted instance
    (False, dict(horizon=1), ValueError, IV + "forecaster must be fitted before predict"),
    (False, dict(horizon=0), ValueError, IV + "forecaster must be fitted before predict"),
    (False, dict(horizon=1, prediction_interval_levels=[1.0]), ValueError, "prediction interval levels must be finite values between 0 and 1"),
    (False, dict(horizon=1, trend_adjustments={0: 1.2}), ValueError, IV + "trend_adjustments horizon keys must be positive"),
    (False, dict(horizon=1, future_timestamps=["2024-13-01"]), ValueError, IV + 'forecast timestamp "2024-13-01" is not parseable'),
    (False, dict(horizon=2, future_timestamps=["2024-03-01"]), ValueError, "future_timestamps length must match horizon; got 1 timestamps for horizon 2"),
    (False, dict(horizon=2, future_timestamps=LATE), ValueError, IV + "forecaster must be fitted before predict"),
    # fitted instance, in the order of the checks
    (True, dict(horizon=0), ValueError, IV + "forecast horizon must be positive"),
    (True, dict(horizon=-1), OverflowError, None),
    (True, dict(horizon=1, prediction_interval_levels="0.8"), TypeError, "argument 'prediction_interval_levels': "),
    (True, dict(horizon=1, trend_adjustments={-1: 1.0}), OverflowError, None),
    (True, dict(horizon=1, future_regressors=[1.0]), TypeError, "argument 'future_regressors': "),
    (True, dict(horizon=1, prediction_interval_levels=[0.9, 0.9], future_timestamps=[], future_timestamps_by_series={}),
     ValueError, IV + "prediction interval levels must be unique"),
    (True, dict(horizon=1, prediction_interval_levels=[0.5, 0.5 + 1e-13]), ValueError, IV + "prediction interval levels must be unique"),
    (True, dict(horizon=1, prediction_interval_levels=[0.0]), ValueError, "prediction interval levels must be finite values between 0 and 1"),
    (True, dict(horizon=1, trend_adjustments={2: 0.0}), ValueError, IV + "trend_adjustments multipliers must be positive finite values"),
    (True, dict(horizon=1, trend_adjustments_by_series={"": {1: 1.0}}), ValueError, IV + "trend adjustment series ids must not be empty"),
    (True, dict(horizon=1, future_regressors={"x": [float("nan")]}), ValueError, IV + 'future regressor "x" values must be finite'),
    (True, dict(horizon=1, future_timestamps=[], future_timestamps_by_series={}), ValueError,
     "pass either future_timestamps or future_timestamps_by_series, not both"),
    (True, dict(horizon=2, future_timestamps_by_series={"a": ["2024-03-01"]}), ValueError,
     "future_timestamps length must match horizon; got 1 timestamps for horizon 2"),
    (True, dict(horizon=1, future_timestamps_by_series={"a": ["x"]}), ValueError, IV + 'forecast timestamp "x" is not parseable'),
    (True, dict(horizon=1, future_timestamps_by_series={}), ValueError, IV + "future_timestamps must contain at least one timestamp"),
    (True, dict(horizon=0, future_timestamps=[]), ValueError, IV + 'future_timestamps for series "a" must not be empty'),
    (True, dict(horizon=1, future_timestamps=["2024-02-29"]), ValueError,
     IV + 'future_timestamps for series "a" must be strictly after the last training timestamp and increasing'),
    (True, dict(horizon=2, future_timestamps=["2024-03-02", "2024-03-01"]), ValueError,
     IV + 'future_timestamps for series "a" must be strictly after the last training timestamp and increasing'),
    (True, dict(horizon=2, future_timestamps=["2024-03-02", "2024-03-02"]), ValueError,
     IV + 'future_timestamps for series "a" must be strictly after the last training timestamp and increasing'),
    (True, dict(horizon=1, future_timestamps_by_series={"a": ["2024-03-01"], "b": ["2024-03-01"], "zz": ["2024-03-01"]}),
     ValueError, IV + 'future_timestamps_by_series is missing fitted series "c"'),
    (True, dict(horizon=1, future_timestamps_by_series={s: ["2024-03-01"] for s in ("a", "b", "c", "d\n")}),
     ValueError, IV + 'future_timestamps_by_series contains unknown series "d\\n"'),
    (True, dict(horizon=3_000_000_000), ValueError, IV + "forecast timestamp overflow"),
]


@pytest.mark.parametrize("fit,kw,exc,message", ORDER)
def test_prediction_checks_in_order(model, fit, kw, exc, message):
    m = model if fit else P(prediction_interval_levels=[0.8])
    before = m.metadata_json()
    kind, text = error(lambda: m.predict(**kw))
    assert kind is exc
    if message is not None:
        assert text.startswith(message) if message.endswith(": ") else text == message
    assert m.metadata_json() == before


def test_forecasts_that_cannot_be_held_are_refused():
    from piecewise_reference import hours
    m = P(changepoints=2, prediction_interval_levels=[0.8, 0.9])
    m.fit(ForecastFrame([(s, ts, float(i)) for s in "abc" for i, ts in enumerate(hours("2024-01-01", 50))], "H"))
    kind, text = error(lambda: m.predict(200_000_000))
    assert kind is ValueError and text == IV + "forecast horizon 200000000 needs more memory than is available"
    kind, text = error(lambda: m.predict(1, uncertainty_samples=2**62))
    assert kind is ValueError and text == IV + f"uncertainty_samples {2**62} needs more memory than is available"
    assert len(m.predict(2, uncertainty_samples=10).predictions()) == 6


def test_explicit_timestamps_give_steps_in_list_order(model):
    uneven = ["2024-03-01", "2024-03-05", "2024-04-01"]
    plain = model.predict(3, future_timestamps=uneven)
    rows = plain.predictions()
    assert [(p[0], p[1], p[2]) for p in rows][:3] == [("a", "2024-03-01T00:00:00", 1), ("a", "2024-03-05T00:00:00", 2),
                                                       ("a", "2024-04-01T00:00:00", 3)]
    assert sorted({p[0] for p in rows}) == ["a", "b", "c"] and len(rows) == 9
    by_series = model.predict(3, future_timestamps_by_series={s: uneven for s in ("c", "a", "b")})
    assert by_series.predictions() == rows
    # the generated timestamps are those of the next days
    assert model.predict(2, future_timestamps=LATE).predictions() == model.predict(2).predictions()
    assert len(records(plain)) == 9 and "prediction_lower_p80" in records(plain)[0]


def test_options_replace_the_configuration_for_one_call_only(model):
    before = model.metadata_json()
    base = model.predict(4).predictions()
    adjusted = model.predict(4, trend_adjustments={3: 2.0}, trend_adjustments_by_series={"b": {1: 1.5}},
                             prediction_interval_levels=[0.5, 0.95], uncertainty_samples=50)
    assert model.metadata_json() == before
    assert model.predict(4).predictions() == base
    changed = {(p[0], p[2]) for p, q in zip(base, adjusted.predictions()) if p[4] != q[4]}
    # b takes step 1 from its own map and falls back to the global map for step 3
    assert changed == {("a", 3), ("c", 3), ("b", 1), ("b", 3)}
    assert "prediction_lower_p95" in records(adjusted)[0] and "prediction_lower_p80" not in records(adjusted)[0]
    assert "prediction_lower_p80" not in records(model.predict(1, prediction_interval_levels=[]))[0]
    # None means the option is absent
    none = model.predict(4, future_regressors=None, uncertainty_samples=None, trend_adjustments=None)
    assert none.predictions() == base


def test_trend_adjustment_scales_the_trend_part_only():
    m = fitted(weekly_fourier_order=0, auto_weekly_seasonality=False, changepoint_l2_regularization=0.0)
    base = m.predict(3).predictions()
    doubled = m.predict(3, trend_adjustments={2: 2.0}).predictions()
    # for a pure trend model the prediction is the trend: step 2 doubles exactly
    for p, q in zip(base, doubled):
        assert q[4] == (2 * p[4] if p[2] == 2 else p[4]) or abs(q[4] - 2 * p[4]) <= 1e-12 * abs(p[4])


def test_residual_shock_uses_the_last_residuals():
    rows = [("s", ts, float(i) + (0.0 if i < 27 else [1.0, 2.0, 3.0][i - 27])) for i, ts in enumerate(days("2024-01-01", 30))]
    plain = P(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False)
    shocked = P(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False, residual_shock_window=3,
                residual_shock_scale=0.5, residual_shock_decay=0.9)
    for m in (plain, shocked):
        m.fit(ForecastFrame(rows, "D"))
    a = [p[4] for p in plain.predict(3).predictions()]
    b = [p[4] for p in shocked.predict(3).predictions()]
    # the last three residuals must share a sign for a shock; compute them independently
    t = np.arange(30.0)
    y = np.array([r[2] for r in rows])
    x = np.column_stack([np.ones(30), t])
    beta = np.linalg.solve(x.T @ x + np.diag([0.0, 0.05]), x.T @ y)
    last = (y - x @ beta)[-3:]
    assert np.all(last > 0)
    shock = 0.5 * last.mean()
    np.testing.assert_allclose(np.array(b) - np.array(a), [shock, 0.9 * shock, 0.81 * shock], rtol=1e-9)


DETERMINISM = r"""
import json, numpy as np
from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P
rng = np.random.default_rng(11)
rows = []
import datetime as dt
for s in range(12):
    for i in range(200):
        ts = (dt.date(2023, 1, 1) + dt.timedelta(days=i)).isoformat()
        rows.append((f"s{s:02d}", ts, 5 + 0.02 * s * i + np.sin(i / 5) + rng.normal(0, 0.3)))
for policy in ("laplace", "normal"):
    for growth, extra in (("linear", {}), ("logistic", {"cap": 80.0, "floor": -5.0})):
        m = P(changepoints=10, prediction_interval_levels=[0.5, 0.9], uncertainty_samples=200, growth=growth,
              trend_uncertainty_policy=policy, fit_loss="huber", **extra)
        m.fit(ForecastFrame(rows, "D"))
        r1 = m.predict(30).to_json()
        r2 = m.predict(30).to_json()
        assert r1 == r2
        print(r1)
        print(m.metadata_json())
"""


def test_results_do_not_depend_on_the_thread_count(thread_counts_agree):
    assert len(thread_counts_agree(DETERMINISM)) > 1000


def test_draws_widen_intervals_and_follow_the_seed():
    base = fitted(prediction_interval_levels=[0.8])
    sampled = fitted(prediction_interval_levels=[0.8], uncertainty_samples=500)
    reseeded = fitted(prediction_interval_levels=[0.8], uncertainty_samples=500, uncertainty_seed=1)
    width = lambda m: np.array([r["prediction_upper_p80"] - r["prediction_lower_p80"] for r in records(m.predict(20))])
    w0, w1, w2 = width(base), width(sampled), width(reseeded)
    assert np.all(w1[-5:] > w0[-5:])
    assert not np.array_equal(w1, w2)
    assert np.array_equal(width(sampled), w1)
    # the call's sample count replaces the configured one
    assert np.array_equal(np.array([r["prediction_upper_p80"] - r["prediction_lower_p80"]
                                    for r in records(base.predict(20, uncertainty_samples=500))]), w1)


def test_fit_arguments_and_concurrent_predictions(model):
    with pytest.raises(TypeError) as info:
        P().fit({})
    assert str(info.value).startswith("argument 'frame': ")
    with pytest.raises(TypeError):
        P().fit()
    from concurrent.futures import ThreadPoolExecutor
    options = [dict(trend_adjustments={1: 1.0 + k / 10}, uncertainty_samples=k * 7) for k in range(16)]
    expected = [model.predict(5, **o).to_json() for o in options]
    with ThreadPoolExecutor(8) as pool:
        got = list(pool.map(lambda o: model.predict(5, **o).to_json(), options))
    assert got == expected
