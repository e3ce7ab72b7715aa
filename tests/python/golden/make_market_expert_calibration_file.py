"""Writes a fixture of a market model with an expert shift calibration,
fitted and saved by the build this script is run with, beside the forecasts
and the nowcast that build gave it:

    PYTHONPATH=<that build>/python .venv/bin/python tests/python/golden/make_market_expert_calibration_file.py <out.json>

market_expert_calibration_before_stale_rule.json was written by the build of
commit 38b17564, the last whose nowcast gave a lane with nothing in the last
row the calibration's nearest shift and whose calendar weights were fitted
beside the weekday profiles rather than on what they leave.
"""

import json
import sys
from pathlib import Path

import numpy as np

import venlora

DAYS = 42


def labelled_lanes():
    """a and b seen throughout, c missing in the last 3 rows; expert labels of
    two kinds on a and b; a calendar of a weekend flag and a day every 11."""
    rng = np.random.default_rng(141)
    t = np.arange(DAYS)
    rate = np.exp(np.array([2.0, 2.1, 1.9]) + 0.05 * np.sin(2 * np.pi * t / 7)[:, None]
                  + rng.normal(0, 0.02, (DAYS, 3)))
    rate[-3:, 2] = np.nan
    calendar = [[float(d % 7 in (2, 3)), float(d % 11 == 0)] for d in range(DAYS)]
    labels = [("a", DAYS - 1, "market"), ("b", DAYS - 1, "market"),
              ("a", DAYS - 2, "local_or_mix"), ("b", DAYS - 2, "local_or_mix")]
    labels_json = json.dumps([dict(lane_id=lane, timestamp=ts, shift=shift, version="v1") for lane, ts, shift in labels])
    frame = venlora.MarketPanelFrame(["a", "b", "c"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "x", "x"], ["p", "q", "r"], [[0, 0, 1, 0], [0, 0, 0, 1], [0, 0, 1, 1]],
                                     calendar, expert_labels_json=labels_json, horizon=2)
    future = [[float(d % 7 in (2, 3)), float(d % 11 == 0)] for d in range(DAYS, DAYS + 7)]
    return frame, dict(neural_epochs=0, head_epochs=5, calibrate_intervals=False), 7, future


def main(out):
    files = []
    for name, make in (("labelled_lanes", labelled_lanes),):
        frame, settings, horizon, future = make()
        model = venlora.MarketStructureForecaster(**settings)
        model.fit(frame)
        files.append(dict(name=name, model=model.to_json(), horizon=horizon, future_calendar=future,
                          forecast=model.predict_json(horizon, future), nowcast=model.nowcast_json(),
                          weekly_rollups=model.weekly_rollups_json(horizon, future),
                          relationships=model.relationships_json(), explorer=model.explorer_json(horizon)))
    out.write_text(json.dumps(dict(files=files), indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
