"""What the forecasting page and the global forecasting example say about the rectified
corrections: on AR(2) panels the corrected step 1 lies farther from the true one-step
value than the recursive lag model it corrects, and the example's corrections are fitted
on a window of the last 19 days, 20 - h origins per series."""

import datetime
import json
import sys
from pathlib import Path

import numpy as np

from venlora import _native

START = datetime.date(2024, 1, 1)
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))


def ar2_panel(seed, series=20, days=200):
    rng = np.random.default_rng(seed)
    panel = {}
    for k in range(series):
        y, e = np.zeros(days + 1), rng.normal(0, 1, days + 1)
        for i in range(2, days + 1):
            y[i] = 0.6 * y[i - 1] - 0.3 * y[i - 2] + e[i]
        panel[f"s{k}"] = y + 10
    return panel


def step_one_distance(model, panel, days=200):
    rows = [(k, (START + datetime.timedelta(days=d)).isoformat(), float(y[d])) for k, y in panel.items() for d in range(days)]
    model.fit(_native.ForecastFrame(rows, "D"))
    # The true AR(2) one-step forecast of each series, from its last two values.
    truth = {k: 10 + 0.6 * (y[days - 1] - 10) - 0.3 * (y[days - 2] - 10) for k, y in panel.items()}
    return [abs(row[4] - truth[row[0]]) for row in model.predict(1).predictions()]


def test_the_rectified_step_one_lies_about_twice_as_far_from_the_ar2_forecast_as_the_lag_model():
    lag, rectified = [], []
    for seed in range(8):
        panel = ar2_panel(seed)
        lag += step_one_distance(_native.VenloraLagForecaster(lags=[1, 2]), panel)
        rectified += step_one_distance(_native.RectifiedRecursiveForecaster(fit_horizon=14, lags=[1, 2]), panel)
    assert (round(float(np.mean(rectified)), 2), round(float(np.mean(lag)), 2)) == (0.25, 0.12)


def test_the_examples_corrections_use_twenty_less_h_origins_per_series():
    import global_forecasting as example

    panel = example.make_panel()
    cut = len(next(iter(panel.values()))) - example.HORIZON
    rows = [(sid, example.stamp(i), float(y[i])) for sid, y in panel.items() for i in range(cut)]
    model = _native.RectifiedRecursiveForecaster(fit_horizon=example.HORIZON, lags=example.LAGS, n_estimators=80,
                                                 learning_rate=0.1, min_samples_leaf=5)
    model.fit(_native.ForecastFrame(rows, "D"))
    metadata = json.loads(model.metadata_json())
    assert cut == 98 and metadata["validation_window"] == 19
    assert metadata["training_rows_by_horizon"] == [len(panel) * (20 - h) for h in range(1, example.HORIZON + 1)]
    assert "20 - h origins per series (a window of the last 19 days)" in example.BEHIND["rectified"]
