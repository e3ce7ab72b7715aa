"""The neural page's figures and rules hold: on constant panels the neural
panel reaches each series' level only through something per series, the lane
panel through its lane columns; a lane's bias is a twentieth of what the panel
leaves on its rows; an unseen lane is read at the dates forecast; and on a
frame with gaps the trend reads the calendar while windows and lags are the
last rows (on this page and on the forecasting page)."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "neural.md").read_text())
LEVELS = [30.0, 35.0, 40.0, 45.0]


def frame(names, days):
    start = datetime.date(2024, 1, 1)
    rows = [(name, (start + datetime.timedelta(days=d)).isoformat(), level)
            for name, level in zip(names, LEVELS) for d in range(days)]
    return venlora.ForecastFrame(rows, "D")


def forecasts(model, names, days):
    model.fit(frame(names, days))
    return [dict((p[0], p[4]) for p in model.predict(1).predictions())[name] for name in names]


def weekly_levels():
    """A level-10 series and a level-10,000 one, 112 days of a weekly sine
    (amplitude 2 and 200), the second with noise of 4."""
    season = np.sin(2 * np.pi * np.arange(112) / 7)
    return {"small": 10 + 2 * season,
            "big": 10000 + 200 * season + 4 * np.random.default_rng(0).standard_normal(112)}


def window_mae(model, names, scale_first=False):
    """Each series' MAE over the last 14 days, fitted on the first 98 (each
    series scaled by its own mean and deviation first, and back, if asked)."""
    values = weekly_levels()
    stats = {n: (values[n][:98].mean(), values[n][:98].std()) if scale_first else (0.0, 1.0) for n in names}
    start = datetime.date(2024, 1, 1)
    rows = [(n, (start + datetime.timedelta(days=d)).isoformat(), float((values[n][d] - stats[n][0]) / stats[n][1]))
            for n in names for d in range(98)]
    model.fit(venlora.ForecastFrame(rows, "D"))
    got = {}
    for p in model.predict(14).predictions():
        got.setdefault(p[0], []).append(p[4] * stats[p[0]][1] + stats[p[0]][0])
    return [round(float(np.mean(np.abs(np.array(got[n]) - values[n][98:]))), 3 if n == "small" else 1) for n in names]


@pytest.mark.parametrize("make, alone, together, scaled", [
    (lambda: venlora.NBeatsForecaster(input_size=14, hidden_size=32, epochs=60, backend="cpu"),
     ([0.014], [4.5]), [1.317, 130.5], [0.013, 4.3]),
    (lambda: venlora.NHiTSForecaster(input_size=14, hidden_size=32, epochs=60, backend="cpu"),
     ([0.012], [4.3]), [1.308, 129.3], [0.012, 4.2])], ids=["nbeats", "nhits"])
def test_the_window_forecasters_scale_all_series_as_one(make, alone, together, scaled):
    assert (window_mae(make(), ["small"]), window_mae(make(), ["big"])) == alone
    assert window_mae(make(), ["small", "big"]) == together
    assert window_mae(make(), ["small", "big"], scale_first=True) == scaled
    values = weekly_levels()
    naive = float(np.mean(np.abs(np.tile(values["big"][91:98], 2) - values["big"][98:])))
    assert round(naive, 1) == 5.4
    name = "N-BEATS" if together[0] == 1.317 else "N-HiTS"
    assert (f"{name}: {alone[0][0]} alone and {together[0]} beside it; the level-10,000 series {alone[1][0]} "
            f"alone and {together[1]} beside it; each scaled first, {scaled[0]} and {scaled[1]}") in PAGE
    assert "Seasonal naive scores 0 and 5.4" in PAGE


def test_the_neural_panel_reaches_the_levels_through_something_per_series():
    names = ["s0", "s1", "s2", "s3"]
    sixty = forecasts(venlora.NeuralPanelForecaster(backend="cpu"), names, 60)
    thirty = forecasts(venlora.NeuralPanelForecaster(backend="cpu"), names, 30)
    local = forecasts(venlora.NeuralPanelForecaster(n_lags=0, trend_mode="local", backend="cpu"), names, 30)
    shared = forecasts(venlora.NeuralPanelForecaster(n_lags=0, backend="cpu"), names, 30)
    assert sixty == pytest.approx(LEVELS, abs=0.005) and local == pytest.approx(LEVELS, abs=0.005)
    assert shared == pytest.approx([np.mean(LEVELS)] * 4, abs=0.005)
    figures = ", ".join(f"{v:.2f}" for v in thirty[:3]) + f" and {thirty[3]:.2f}"
    assert (f"60 days give {sixty[0]:.2f} to {sixty[3]:.2f}, 30 days {figures})") in PAGE
    assert f"so all four are forecast at {np.mean(shared):.1f}" in PAGE


def test_the_lane_panel_reaches_the_levels_without_lags():
    lanes = ["a:b", "a:c", "d:b", "d:c"]
    model = venlora.LaneNeuralPanelForecaster(n_lags=0, backend="cpu")
    model.fit(frame(lanes, 30))
    panel = json.loads(model.quantiles_json(1))["series"]
    assert [panel[lane][0][0] for lane in lanes] == pytest.approx(LEVELS, abs=0.005)


def day(d):
    return (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()


def test_a_lanes_bias_is_a_twentieth_of_what_the_panel_leaves_on_its_rows():
    assert ("A lane's bias is a twentieth of the mean of what the panel leaves on the lane's own rows "
            "(`actual` − `fitted` in `history_components_json`), divided by 1 + `local_l2`.") in PAGE
    levels = {"a:b": 1.0, "c:d": 10.0, "e:f": 1000.0}
    model = venlora.LaneNeuralPanelForecaster(n_lags=0, trend_mode="local", backend="cpu")
    model.fit(venlora.ForecastFrame([(lane, day(d), level) for lane, level in levels.items() for d in range(60)], "D"))
    figures = [f"{p[4]:.1f}" for p in model.predict(1).predictions()]
    assert f"forecast at {figures[0]}, {figures[1]} and {figures[2]} (60 days, `n_lags=0`, `trend_mode=\"local\"`)" in PAGE
    assert [p[4] for p in model.predict(1).predictions()] == pytest.approx(list(levels.values()), rel=0.001)
    # The example of the calls with and without the bias prints its biases.
    levels = {"a:b": 30.0, "a:c": 35.0, "d:b": 40.0, "d:c": 45.0}
    for local_l2 in (0.0, 2.0):
        model = venlora.LaneNeuralPanelForecaster(n_lags=0, local_l2=local_l2, backend="cpu")
        model.fit(venlora.ForecastFrame([(lane, day(d), level + np.sin(d)) for lane, level in levels.items()
                                         for d in range(40)], "D"))
        bias = json.loads(model.metadata_json())["lane_config"]["lane_biases"]
        history = json.loads(model.history_components_json())["series"]
        for lane in levels:
            left = np.mean([r["actual"] - r["fitted"] for r in history[lane]])
            assert bias[lane] == pytest.approx(0.05 * left / (1 + local_l2), rel=1e-9, abs=1e-15)
        if local_l2 == 0.0:
            assert f"# {({lane: round(b, 4) for lane, b in bias.items()})}" in PAGE


def test_an_unseen_lane_is_read_at_the_dates_forecast():
    model = venlora.LaneNeuralPanelForecaster(n_lags=0, trend_mode="local", backend="cpu")
    model.fit(venlora.ForecastFrame([(lane, day(d), 100.0 + d) for lane, end in (("a:b", 99), ("a:c", 79))
                                     for d in range(end + 1)], "D"))
    (_, timestamp, _, _, value), = model.predict_for_lanes(1, ["a:z"]).predictions()
    assert timestamp == day(100) + "T00:00:00"
    assert f"give a new lane of their origin {value:.1f} for {day(100)}, day 100" in PAGE
    assert "a member whose history ends k steps before that row is forecast k steps further" in PAGE


GAP_DAYS = [d for d in range(140) if not 60 <= d < 90]


def gap_frame(dates):
    return venlora.ForecastFrame([("s", day(d), 50 - 0.2 * d) for d in dates], "D", allow_irregular=True)


def test_frames_with_gaps_place_the_trend_on_the_calendar_and_the_lags_on_the_last_rows():
    model = venlora.NeuralPanelForecaster(n_lags=3, n_changepoints=0, backend="cpu")
    model.fit(gap_frame(GAP_DAYS))
    figures = [f"{p[4]:.1f}" for p in model.predict(3).predictions()]
    assert (f"is forecast {figures[0]}, {figures[1]} and {figures[2]}, as the line gives "
            "(a straight trend, `n_changepoints=0`, and 3 lags)") in PAGE
    assert figures == [f"{50 - 0.2 * d:.1f}" for d in (140, 141, 142)]
    # The windows of N-BEATS and N-HiTS are the last rows: closing the gap up
    # (the same targets on consecutive days) changes the dates, not the values.
    closed = range(len(GAP_DAYS))
    rows = [50 - 0.2 * d for d in GAP_DAYS]
    for make in (lambda: venlora.NBeatsForecaster(input_size=6, epochs=5, backend="cpu"),
                 lambda: venlora.NHiTSForecaster(input_size=6, epochs=5, backend="cpu")):
        values = []
        for dates in (GAP_DAYS, closed):
            m = make()
            m.fit(venlora.ForecastFrame([("s", day(d), y) for d, y in zip(dates, rows)], "D", allow_irregular=True))
            values.append([p[4] for p in m.predict(3).predictions()])
        assert values[0] == values[1]
    assert "The windows of N-BEATS and N-HiTS and the panel's lags are the last rows of a series" in PAGE
    forecasting = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text())
    assert ("N-BEATS and N-HiTS read their windows, and the neural panel its lags, as the last rows of a series "
            "whatever gap lies between them; the neural panel's trend places each row at its steps from the "
            "series' first timestamp, so it runs on across a gap") in forecasting
