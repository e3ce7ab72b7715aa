"""What docs/forecasting.md says a rolling-origin backtest needs of each
series (a row at every fold's origin, a finite target at every validation
timestamp) with the messages of a run that stops, and that a result's
predictions() drops the fraction of a second that to_json and a fold's
predictions keep."""

import datetime
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text())
START = datetime.datetime(2024, 1, 1)


def stamp(day, hours=0.0):
    return (START + datetime.timedelta(days=day, hours=hours)).isoformat()


def line(series, days, hours=0.0, value=lambda d: 10.0 + d):
    return [(series, stamp(d, hours), value(d)) for d in days]


def backtest(rows, **frame_options):
    frame = venlora.ForecastFrame(rows, "D", **frame_options)
    splitter = venlora.RollingOriginSplitter(horizon=5, step=5, min_train_size=10)
    folds = splitter.split(frame)  # the splitter alone accepts the panel
    return len(folds), lambda: venlora.RollingOriginBacktester(splitter).run_naive(venlora.NaiveForecaster(), frame)


A = line("a", range(40))
REFUSED = [
    # b ends 7 days before a: the fifth fold forecasts both, but b has 3 of its 5 rows.
    ("b ends early", A + line("b", range(33)), {}, "fold fold_0004 produced 10 predictions for 8 validation rows"),
    # b begins on the first validation day: rows to validate, no training rows to forecast from.
    ("b begins after the first origin", A + line("b", range(10, 40)), {},
     "fold fold_0000 produced 5 predictions for 10 validation rows"),
    ("b at another time of day", A + line("b", range(40), hours=6), {},
     "fold fold_0000 produced 10 predictions for 5 validation rows"),
    ("b with a gap", A + line("b", [d for d in range(40) if d != 20]), {"allow_irregular": True},
     "fold fold_0002 produced 10 predictions for 9 validation rows"),
    # b's last training row is two days before the origin: as many forecasts as rows, on other days.
    ("b without its origin row", A + line("b", [d for d in range(40) if d not in (8, 9)]), {"allow_irregular": True},
     "missing forecast for series b, timestamp 2024-01-11 00:00:00, horizon 1"),
    ("b with a missing target", A + line("b", range(40), value=lambda d: np.nan if d == 32 else 5.0 + d),
     {"allow_missing_targets": True}, "actual forecast values must be finite"),
    ("b padded with missing targets", A + line("b", range(40), value=lambda d: np.nan if d >= 33 else 5.0 + d),
     {"allow_missing_targets": True}, "actual forecast values must be finite"),
]


@pytest.mark.parametrize("rows, options, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_a_backtest_stops_where_a_series_misses_an_origin_or_a_validation_row(rows, options, message):
    folds, run = backtest(rows, **options)
    assert folds > 0
    with pytest.raises(ValueError, match=re.escape("invalid input: " + message)):
        run()


def test_a_series_that_has_a_row_at_every_origin_is_taken():
    for rows in (A + line("b", range(40)), A + line("b", range(7, 40))):
        folds, run = backtest(rows)
        result = run()
        assert folds == len(result.folds) == 6
        for fold in result.folds:
            assert {p[0] for p in fold.predictions} == {"a", "b"}


def test_the_page_states_the_needs_and_the_messages():
    for text in ('"fold fold_0004 produced 10 predictions for 8 validation rows"',
                 '"missing forecast for series b, timestamp 2024-01-11 00:00:00, horizon 1"',
                 '"actual forecast values must be finite"',
                 "a 40-day and a 33-day daily series, with `horizon=5, step=5, min_train_size=10`, give six folds"):
        assert text in PAGE, text
    folds, _ = backtest(REFUSED[0][1])
    assert folds == 6


def test_predictions_drop_a_fraction_of_a_second_that_to_json_keeps():
    base = datetime.datetime(2024, 1, 1, 0, 0, 0, 250000)
    rows = [("s", (base + datetime.timedelta(hours=h)).isoformat(timespec="milliseconds"), float(h % 5))
            for h in range(30)]
    model = venlora.NaiveForecaster()
    model.fit(venlora.ForecastFrame(rows[:25], "H"))
    result = model.predict(3)
    assert [p[1] for p in result.predictions()] == ["2024-01-02T01:00:00", "2024-01-02T02:00:00",
                                                    "2024-01-02T03:00:00"]
    assert '"timestamp": "2024-01-02T01:00:00.250"' in result.to_json()
    actuals = [(s, t, h + 1, y) for h, (s, t, y) in enumerate(rows[25:28])]
    expected_mae = np.mean([abs(4.0 - y) for _, _, _, y in actuals])
    assert venlora.ForecastMetricSet.evaluate(result, actuals).mae == expected_mae
    assert venlora.ForecastMetricSet.evaluate(venlora.ForecastResult.from_json(result.to_json()),
                                              actuals).mae == expected_mae
    with pytest.raises(ValueError, match=re.escape(
            "invalid input: missing forecast for series s, timestamp 2024-01-02 01:00:00.250, horizon 1")):
        venlora.ForecastMetricSet.evaluate(venlora.ForecastResult(result.predictions()), actuals)
    # A backtest fold's predictions keep the fraction.
    splitter = venlora.RollingOriginSplitter(horizon=3, step=3, min_train_size=20)
    fold = venlora.RollingOriginBacktester(splitter).run_naive(venlora.NaiveForecaster(),
                                                               venlora.ForecastFrame(rows, "H")).folds[0]
    assert fold.predictions[0][1] == "2024-01-01T20:00:00.250"
    assert "missing forecast for series s, timestamp 2024-01-02 01:00:00.250, horizon 1" in PAGE
