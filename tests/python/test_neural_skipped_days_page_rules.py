"""What docs/neural.md says of forecasts after a frame that skips days: N-BEATS and
N-HiTS forecast the next rows but stamp them as the next calendar steps."""

import datetime
import re
from pathlib import Path

import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "neural.md").read_text())
START = datetime.date(2024, 1, 1)  # a Monday


def weekday_frame():
    days = [START + datetime.timedelta(days=i) for i in range(140)]
    return venlora.ForecastFrame([("s", d.isoformat(), 50.0 + 2 * d.weekday()) for d in days if d.weekday() < 5],
                                 "D", allow_irregular=True)


def stamped(model):
    model.fit(weekday_frame())
    return [(datetime.date.fromisoformat(r[1][:10]).strftime("%a"), r[4]) for r in model.predict(5).predictions()]


@pytest.mark.parametrize("cls", [venlora.NBeatsForecaster, venlora.NHiTSForecaster])
def test_the_window_networks_stamp_the_next_rows_as_calendar_days(cls):
    out = stamped(cls(input_size=10, hidden_size=32, epochs=60, backend="cpu"))
    assert [day for day, _ in out] == ["Sat", "Sun", "Mon", "Tue", "Wed"]
    # The values are the next rows': Monday's to Friday's.
    assert [round(v, 1) for _, v in out] == [50.0, 52.0, 54.0, 56.0, 58.0]


def test_the_piecewise_model_forecasts_each_stamp():
    out = dict(stamped(venlora.PiecewiseLinearSeasonalForecaster(changepoints=0)))
    assert round(out["Mon"], 1) == 50.0 and round(out["Tue"], 1) == 52.0
    assert ("N-BEATS forecasts 50, 52, 54, 56 and 58, Monday's to Friday's values, stamped Saturday to Wednesday, so "
            "the row stamped Monday holds Wednesday's 54 (truth 50)") in PAGE
    assert "(the piecewise model forecasts 50.0 for that Monday and 52.0 for the Tuesday)" in PAGE
