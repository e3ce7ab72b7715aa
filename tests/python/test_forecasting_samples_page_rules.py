"""What docs/forecasting.md says of the piecewise forecaster's samples: each step
is drawn on its own, so a sample index is not a path."""

import datetime
import json

import numpy as np

import venlora


def test_samples_are_per_step_not_paths():
    start, rng = datetime.date(2024, 1, 1), np.random.default_rng(7)
    t = np.arange(164)
    y = 10 + 0.1 * t + 2 * np.sin(2 * np.pi * t / 7) + rng.normal(0, 2.0, 164)
    frame = venlora.ForecastFrame([("s", (start + datetime.timedelta(days=d)).isoformat(), float(y[d]))
                                   for d in range(150)], "D")
    model = venlora.PiecewiseLinearSeasonalForecaster(changepoint_range=0.8)
    model.fit(frame)
    doc = json.loads(model.samples_json(14, uncertainty_samples=2000))
    trend = np.zeros((doc["sample_count"], 14))
    for record in doc["records"]:
        trend[record["sample"], record["horizon"] - 1] = record["trend_draw"]
    lag_one = [np.corrcoef(trend[:, h], trend[:, h + 1])[0, 1] for h in range(13)]
    assert abs(np.mean(lag_one)) < 0.02 and max(abs(c) for c in lag_one) < 0.1
    summed, persisted = trend.sum(axis=1).std(), trend.std(axis=0).sum()
    assert round(summed) == 48 and round(persisted) == 147
    assert round(float(np.mean(lag_one)), 3) == -0.003
