import json
import math
import os
import sys

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel

ForecastFrame = _native.ForecastFrame
AutoStatsBank = _native.AutoStatsBank

BASE = [
    {"model": "naive"}, {"model": "window_average", "window_size": 3}, {"model": "window_average", "window_size": 7},
    {"alpha": 0.2, "model": "theta", "theta": 2.0}, {"alpha": 0.5, "model": "theta", "theta": 2.0},
    {"model": "optimized_theta", "season_length": None}, {"alpha": 0.3, "beta": 0.1, "model": "ets"},
    {"alpha": 0.5, "beta": 0.1, "model": "ets"}, {"max_d": 1, "max_p": 2, "model": "auto_arima"},
    {"model": "local_level_kalman"}, {"model": "kalman"}, {"model": "auto_local_level_kalman"}, {"model": "auto_kalman"},
]


def seasonal(m):
    return [
        {"model": "seasonal_naive", "season_length": m},
        {"model": "seasonal_window_average", "season_length": m, "window_count": 3},
        {"model": "optimized_theta", "season_length": m},
        {"alpha": 0.3, "beta": 0.1, "gamma": 0.1, "model": "seasonal_ets", "season_length": m},
        {"alpha": 0.5, "beta": 0.1, "gamma": 0.1, "model": "seasonal_ets", "season_length": m},
        {"alpha": 0.5, "beta": 0.1, "gamma": 0.3, "model": "seasonal_ets", "season_length": m},
        {"model": "auto_ets", "season_length": m},
    ]


def meta(bank):
    return json.loads(bank.metadata_json())


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


@pytest.mark.parametrize("season, roster", [(0, BASE), (1, BASE), (2, BASE + seasonal(2)), (12, BASE + seasonal(12))])
def test_roster_and_unfitted_metadata(season, roster):
    bank = AutoStatsBank(season)
    text = bank.metadata_json()
    assert text.startswith('{"classical_bank":{"experts":[{"model":"naive"},')
    m = json.loads(text)
    assert m == {"classical_bank": {"experts": roster, "model": "classical_expert_bank", "selected_expert": None,
                                    "validation_objective": "mean_squared_error", "validation_scores": [],
                                    "validation_window": None},
                 "model": "autostats_bank", "season_length": season, "selected_expert": None}


@pytest.mark.parametrize("objective, parsed", [
    (" mse ", "mean_squared_error"), ("MEAN-SQUARED-ERROR", "mean_squared_error"), ("mean_squared_error", "mean_squared_error"),
    ("\u2003mse\n", "mean_squared_error"), ("OWA-PROXY", "smape_mase_average"), ("SMAPE_MASE_AVERAGE", "smape_mase_average"),
    ("smape-mase-average", "smape_mase_average"),
])
def test_objective_spellings(objective, parsed):
    assert meta(AutoStatsBank(0, None, objective))["classical_bank"]["validation_objective"] == parsed


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((7,), {"validation_objective": " MAE"}, ValueError, "unsupported validation_objective mae; expected mean_squared_error or smape_mase_average"),
    ((7,), {"validation_objective": "Mean Squared Error"}, ValueError,
     "unsupported validation_objective mean squared error; expected mean_squared_error or smape_mase_average"),
    ((7,), {"validation_objective": ""}, ValueError, "unsupported validation_objective ; expected mean_squared_error or smape_mase_average"),
    ((7,), {"validation_objective": "ÉMSE"}, ValueError, "unsupported validation_objective Émse; expected mean_squared_error or smape_mase_average"),
    # The objective is checked before the window.
    ((7, 0, "mae"), {}, ValueError, "unsupported validation_objective mae; expected mean_squared_error or smape_mase_average"),
    ((7, 0), {}, ValueError, "invalid input: validation_window must be positive when provided"),
    ((7,), {"validation_objective": None}, TypeError, "argument 'validation_objective': "),
    (("7",), {}, TypeError, "argument 'season_length': "),
    ((None,), {}, TypeError, "argument 'season_length': "),
    ((7, "2"), {}, TypeError, "argument 'validation_window': "),
    ((-1,), {}, OverflowError, ""),
    ((), {}, TypeError, ""),
])
def test_constructor_checks_in_order(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        AutoStatsBank(*args, **kwargs)
    text = str(info.value)
    assert text.startswith(message) if message.endswith(": ") or not message else text == message


def test_accepted_windows_and_seasonality():
    assert meta(AutoStatsBank(7, None))["classical_bank"]["validation_window"] is None
    assert meta(AutoStatsBank(7, 3))["classical_bank"]["validation_window"] == 3
    AutoStatsBank(0, validation_objective="smape_mase_average")


def test_protocol_errors():
    bank = AutoStatsBank(12)
    with pytest.raises(ValueError, match=r"^invalid input: forecast horizon must be positive$"):
        bank.predict(0)
    with pytest.raises(ValueError, match=r"^invalid input: forecaster must be fitted before predict$"):
        bank.predict(3)
    with pytest.raises(ValueError) as info:
        bank.fit(frame({"s": [1.0, math.nan, 3.0, 4.0]}, allow_missing_targets=True, allow_irregular=True))
    assert str(info.value) == ("invalid input: autostats_bank requires observed finite targets; drop missing target "
                               "rows or use a model that supports allow_missing_targets")
    with pytest.raises(ValueError) as info:
        bank.fit(frame({"s": [1.0, 2.0]}, allow_irregular=True))
    assert str(info.value) == ("invalid input: autostats_bank requires a regular ForecastFrame; use a regularized "
                               "frame or a model that supports irregular history")
    with pytest.raises(ValueError, match=r"^invalid input: classical expert bank requires at least two rows per series "
                                         r"for a real holdout$"):
        bank.fit(frame({"a": [1.0, 2.0, 3.0], "b": [5.0]}))
    with pytest.raises(ValueError, match=r"^invalid input: classical expert validation_window must be smaller than "
                                         r"every series history; minimum history is 5, got 5$"):
        AutoStatsBank(1, 5).fit(frame({"a": [1.0, 2, 3, 4, 5], "b": np.arange(9.0)}))
    assert meta(bank)["selected_expert"] is None


def test_seasonal_panel_selects_scores_and_predicts():
    series = panel(12, seed=4, low=48, high=72)
    bank = AutoStatsBank(12)
    bank.fit(frame(series))
    m = meta(bank)
    scores = m["classical_bank"]["validation_scores"]
    losses = [s["validation_loss"] for s in scores]
    assert losses == sorted(losses) and len(scores) >= 13
    assert m["selected_expert"] == scores[0]["expert"] == m["classical_bank"]["selected_expert"]
    assert {json.dumps(s["expert"], sort_keys=True) for s in scores} <= {json.dumps(e, sort_keys=True)
                                                                          for e in BASE + seasonal(12)}
    # Holdout w = min(48 // 5, 8) = 8 rows per series; naive repeats the last training value.
    w = min(min(len(v) for v in series.values()) // 5, 8)
    naive = next(s for s in scores if s["expert"] == {"model": "naive"})
    err = np.concatenate([np.asarray(v[-w:]) - v[-w - 1] for _, v in sorted(series.items())])
    assert naive["validation_rows"] == w * len(series)
    assert naive["mse"] == pytest.approx(np.mean(err ** 2), rel=1e-12)
    assert naive["validation_loss"] == naive["mse"]
    rows = bank.predict(4).predictions()
    assert len(rows) == 4 * len(series) and {r[3] for r in rows} == {"autostats_bank"}
    assert all(math.isfinite(r[4]) for r in rows)


def test_smape_mase_objective_matches_a_numpy_score():
    series = {"a": [3.0, 5, 4, 6, 5, 7, 6, 8, 7, 9], "b": [10.0, 12, 11, 13, 12, 14, 13, 15, 14, 16]}
    bank = AutoStatsBank(1, 2, "smape_mase_average")
    bank.fit(frame(series))
    naive = next(s for s in meta(bank)["classical_bank"]["validation_scores"] if s["expert"] == {"model": "naive"})
    p = np.array([8.0, 8, 15, 15])
    a = np.array([7.0, 9, 14, 16])
    smape = np.mean(2 * np.abs(p - a) / (np.abs(p) + np.abs(a)))
    train = [np.array(v[:-2]) for _, v in sorted(series.items())]
    scale = np.sum([np.abs(np.diff(t)).sum() for t in train]) / sum(len(t) - 1 for t in train)
    assert naive["validation_loss"] == pytest.approx(0.5 * (smape + np.mean(np.abs(p - a)) / scale), rel=1e-12)
    assert naive["mse"] == pytest.approx(np.mean((p - a) ** 2), rel=1e-12)


def test_results_do_not_depend_on_thread_count(thread_counts_agree):
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from test_local_autostats import *\n"
        "b = AutoStatsBank(12, None, 'smape_mase_average'); b.fit(frame(panel(16, seed=9, low=40, high=70)))\n"
        "print(b.metadata_json()); print(b.predict(6).to_json())\n" % os.path.dirname(__file__))
    assert "autostats_bank" in thread_counts_agree(code)
