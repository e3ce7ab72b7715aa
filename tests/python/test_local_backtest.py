import json
import math
import os
import sys

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel

ForecastFrame = _native.ForecastFrame
Splitter = _native.RollingOriginSplitter
Backtester = _native.RollingOriginBacktester
NaiveForecaster = _native.NaiveForecaster

METRICS = ("mae", "rmse", "normalized_rmse", "wape", "smape", "bias")


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def equal_panel(count=4, n=40, seed=2):
    return frame(panel(count, seed, low=n, high=n))


RUNS = [
    ("run_naive", lambda: _native.NaiveForecaster()),
    ("run_seasonal_naive", lambda: _native.SeasonalNaiveForecaster(7)),
    ("run_theta", lambda: _native.ThetaForecaster()),
    ("run_optimized_theta", lambda: _native.OptimizedThetaForecaster()),
    ("run_ets", lambda: _native.ETSForecaster()),
    ("run_arima", lambda: _native.ArimaForecaster(1, 1, 0)),
    ("run_auto_arima", lambda: _native.AutoARIMAForecaster(1, 1, 1)),
]


def test_constructor_and_getters():
    sp = Splitter(horizon=3, step=2, min_train_size=10, n_splits=4)
    assert Backtester.__text_signature__ == "(splitter, mase_seasonality=None)"
    assert Backtester(sp).mase_seasonality is None
    assert Backtester(sp, None).mase_seasonality is None
    b = Backtester(sp, mase_seasonality=7)
    assert b.mase_seasonality == 7
    s1, s2 = b.splitter, b.splitter
    assert s1 is not s2 and (s1.horizon, s1.step, s1.min_train_size, s1.n_splits) == (3, 2, 10, 4)
    with pytest.raises(ValueError, match=r"^invalid input: MASE seasonality must be positive$"):
        Backtester(sp, 0)
    with pytest.raises(TypeError, match=r"^argument 'splitter': 'int' object cannot be converted to 'RollingOriginSplitter'$"):
        Backtester(3)
    with pytest.raises(TypeError, match=r"^argument 'mase_seasonality': "):
        Backtester(sp, "7")
    with pytest.raises(OverflowError):
        Backtester(sp, -1)


@pytest.mark.parametrize("method, cls", [("run_ets", "ETSForecaster"), ("run_arima", "ArimaForecaster"),
                                         ("run_naive", "NaiveForecaster")])
def test_converters_name_the_expected_class(method, cls):
    b = Backtester(Splitter(horizon=2, min_train_size=5))
    wrong = _native.ThetaForecaster()
    with pytest.raises(TypeError) as info:
        getattr(b, method)(wrong, equal_panel())
    assert str(info.value) == f"argument 'model': 'ThetaForecaster' object cannot be converted to '{cls}'"
    with pytest.raises(TypeError) as info:
        b.run_naive(NaiveForecaster(), [])
    assert str(info.value) == "argument 'frame': 'list' object cannot be converted to 'ForecastFrame'"


@pytest.mark.parametrize("method, make", RUNS)
def test_folds_follow_the_splitter_and_metrics_average(method, make):
    f = equal_panel()
    sp = Splitter(horizon=4, step=3, min_train_size=20, n_splits=3)
    b = Backtester(sp, 7)
    model = make()
    r = getattr(b, method)(model, f)
    folds = r.folds
    assert [x.fold.fold_id for x in folds] == [x.fold_id for x in sp.split(f)]
    assert r.folds is not r.folds and r.metrics is not r.metrics
    for name in METRICS + ("mase",):
        got = getattr(r.metrics, name)
        assert got == pytest.approx(np.mean([getattr(x.metrics, name) for x in folds]), rel=1e-15, abs=1e-300)
    # Fold predictions: one per validation row, the model's own label.
    for x in folds:
        assert len(x.predictions) == len(x.fold.validation_indices)
    text = r.to_json()
    assert text.startswith('{"folds":[') and '"metrics":{' in text[-400:] and "\n" not in text and ", " not in text
    assert json.loads(text)["metrics"]["mae"] == r.metrics.mae
    # The model given stays unfitted.
    with pytest.raises(ValueError, match="must be fitted"):
        model.predict(1)


def test_fold_metrics_are_those_of_a_numpy_reference():
    series = {"a": [1.0, 3, 2, 5, 4, 6, 7, 9, 8, 10], "b": [5.0, 5, 6, 6, 7, 7, 8, 8, 9, 9]}
    r = Backtester(Splitter(horizon=2, step=2, min_train_size=4, n_splits=3)).run_naive(NaiveForecaster(), frame(series))
    assert len(r.folds) == 3
    # Fold predictions are (series, timestamp text, horizon, model, mean).
    assert r.folds[0].predictions == [("a", "2024-01-05T00:00:00", 1, "naive", 5.0),
                                      ("a", "2024-01-06T00:00:00", 2, "naive", 5.0),
                                      ("b", "2024-01-05T00:00:00", 1, "naive", 6.0),
                                      ("b", "2024-01-06T00:00:00", 2, "naive", 6.0)]
    for x in r.folds:
        train = x.fold.train_indices
        rows = [(sid, v) for sid in sorted(series) for v in series[sid]]
        last = {}
        for i in train:
            last[rows[i][0]] = rows[i][1]
        err = np.array([last[rows[i][0]] - rows[i][1] for i in x.fold.validation_indices])
        assert x.metrics.mae == pytest.approx(np.mean(np.abs(err)), rel=1e-14)
        assert x.metrics.mase is None
    assert r.metrics.mase is None
    assert r.metrics.mae == pytest.approx(np.mean([x.metrics.mae for x in r.folds]), rel=1e-15)


def test_folds_of_zero_actuals_score_their_errors():
    # The first fold forecasts 12 for two zero days, the second forecasts them exactly.
    values = [1.0, 2, 3, 12, 0, 0, 0, 0]
    r = Backtester(Splitter(horizon=2, step=2, min_train_size=4, n_splits=2)).run_naive(NaiveForecaster(),
                                                                                        frame({"a": values}))
    sums = []
    for x in r.folds:
        err = np.array([values[max(x.fold.train_indices)] - values[i] for i in x.fold.validation_indices])
        assert not any(values[i] for i in x.fold.validation_indices)
        sums.append(np.abs(err).sum())  # nothing to divide by: the error sum itself
        assert x.metrics.wape == sums[-1]
        assert x.metrics.normalized_rmse == pytest.approx(np.sqrt(np.mean(err**2)) / 1e-12, rel=1e-15)
    assert sums == [24.0, 0.0]
    assert r.metrics.wape == 12.0


def test_fitted_model_keeps_its_predictions_and_errors_come_first():
    f = equal_panel()
    m = _native.ThetaForecaster()
    m.fit(f)
    before = m.predict(3).predictions()
    Backtester(Splitter(horizon=3, min_train_size=10, n_splits=2)).run_theta(m, f)
    assert m.predict(3).predictions() == before
    short = frame({"s": [1.0, 2, 3, 4]})
    with pytest.raises(ValueError, match=r"^invalid input: rolling-origin split produced no folds: "):
        Backtester(Splitter(horizon=2, min_train_size=5)).run_arima(_native.ArimaForecaster(8, 2, 8), short)
    uneven = frame({"a": np.arange(30.0), "b": np.arange(25.0)})
    with pytest.raises(ValueError, match=r"^invalid input: fold \S+ produced \d+ predictions for \d+ validation rows$"):
        Backtester(Splitter(horizon=3, step=3, min_train_size=10, n_splits=3)).run_naive(NaiveForecaster(), uneven)


def test_results_do_not_depend_on_thread_count(thread_counts_agree):
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from test_local_backtest import *\nfrom venlora import _native\n"
        "b = Backtester(Splitter(horizon=6, step=4, min_train_size=20, n_splits=5), 7)\n"
        "print(b.run_optimized_theta(_native.OptimizedThetaForecaster(), equal_panel(8, 60)).to_json())\n"
        "print(b.run_auto_arima(_native.AutoARIMAForecaster(), equal_panel(8, 60)).to_json())\n" % os.path.dirname(__file__))
    assert thread_counts_agree(code).count('"folds"') == 2
