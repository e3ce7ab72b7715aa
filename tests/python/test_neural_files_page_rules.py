"""What docs/neural.md says under "Files" of a neural panel state that an
earlier release reads: a state of a frame with gaps holds series_spans, and
without them (as a release before spans reads it) the page's gapped line is
forecast otherwise; a state of a regular frame holds none."""

import datetime
import json
import re
from pathlib import Path

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "neural.md").read_text(encoding="utf-8"))
START = datetime.date(2024, 1, 1)


def line(days):
    return [("s", (START + datetime.timedelta(days=d)).isoformat(), 50 - 0.2 * d) for d in days]


def forecasts(model):
    return [round(p[4], 2) for p in model.predict(3).predictions()]


def test_a_state_with_spans_read_without_them_forecasts_as_the_earlier_release():
    model = venlora.NeuralPanelForecaster(n_lags=3, n_changepoints=0, backend="cpu")
    model.fit(venlora.ForecastFrame(line([d for d in range(140) if not 60 <= d < 90]), "D", allow_irregular=True))
    state = json.loads(model.to_json())
    assert state["series_spans"] == {"s": 139.0}
    assert forecasts(model) == [22.0, 21.8, 21.6]
    del state["series_spans"]
    assert forecasts(venlora.NeuralPanelForecaster.from_json(json.dumps(state))) == [22.05, 21.8, 21.54]
    assert ("forecast 22.0, 21.8 and 21.6 here, is forecast 22.05, 21.80 and 21.54 by the release before spans "
            "were recorded") in PAGE


def test_a_state_of_a_regular_frame_holds_no_spans():
    model = venlora.NeuralPanelForecaster(n_lags=3, n_changepoints=0, backend="cpu")
    model.fit(venlora.ForecastFrame(line(range(100)), "D"))
    assert "series_spans" not in json.loads(model.to_json())
