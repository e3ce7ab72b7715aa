"""What docs/forecasting.md and the .pyi summary say of VenloraLagForecaster's target modes and
feature defaults: "level" flattens a trend, "delta_from_last" follows it, and the default
28-row windows make every series need 29 rows."""

import datetime
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "forecasting.md").read_text())
PYI_TEXT = (ROOT / "python" / "venlora" / "_native.pyi").read_text()
START = datetime.date(2024, 1, 1)
HORIZON = 14


def trends():
    rng = np.random.default_rng(0)
    return {f"s{k}": 10 * (k + 1) + 0.5 * np.arange(120 + HORIZON) + 0.1 * rng.standard_normal(120 + HORIZON)
            for k in range(6)}


def frame(data, rows):
    return venlora.ForecastFrame([(s, (START + datetime.timedelta(days=d)).isoformat(), float(y[d]))
                                  for s, y in data.items() for d in range(rows)], "D")


@pytest.mark.parametrize("mode, rise, rmse", [("level", 4.44, 3.83), ("delta_from_last", 7.02, 0.095),
                                              ("delta", 7.02, 0.095)])
def test_the_target_mode_decides_whether_a_trend_is_followed(mode, rise, rmse):
    data = trends()
    model = venlora.VenloraLagForecaster(target_mode=mode)
    model.fit(frame(data, 120))
    forecasts = {}
    for row in model.predict(HORIZON).predictions():
        forecasts.setdefault(row[0], []).append(row[4])
    mean_rise = np.mean([forecasts[s][-1] - y[119] for s, y in data.items()])
    error = np.sqrt(np.mean([(np.array(forecasts[s]) - y[120:]) ** 2 for s, y in data.items()]))
    assert round(float(mean_rise), 2) == rise
    assert round(float(error), 3 if rmse < 1 else 2) == rmse


def test_the_default_windows_need_29_rows_per_series():
    data = trends()
    with pytest.raises(ValueError) as caught:
        venlora.VenloraLagForecaster(lags=[1]).fit(frame(data, 28))
    assert str(caught.value) == ("invalid input: venlora_lag lag configuration requires at least 28 prior "
                                 "observations per training row, but the shortest series can provide at most 27")
    venlora.VenloraLagForecaster(lags=[1]).fit(frame(data, 29))
    backtest = venlora.RollingOriginBacktester(venlora.RollingOriginSplitter(horizon=7, step=7, min_train_size=10))
    with pytest.raises(ValueError, match="requires at least 28 prior observations"):
        backtest.run_venlora_lag(venlora.VenloraLagForecaster(lags=[1]), frame(data, 40))
    short = venlora.VenloraLagForecaster(lags=[1], rolling_windows=[], rolling_std_windows=[],
                                         rolling_min_windows=[], rolling_max_windows=[])
    backtest.run_venlora_lag(short, frame(data, 40))


def test_the_page_and_the_pyi_summary_tabulate_the_modes_and_defaults():
    for text in ('| "delta_from_last" (or "delta") | the target less the series\' previous value |',
                 "| `lags` | [1, 7, 14] |",
                 "the default forecasts a rise of 4.44 over 14 steps where the truth rises 7.0 (RMSE 3.83), and "
                 "\"delta_from_last\" a rise of 7.02 (RMSE 0.095)",
                 "the default scores an MAE of 2.62, its highest forecast 369.4 below the training maximum of 372.0",
                 "`VenloraLagForecaster(lags=[1])` is refused at 28 rows"):
        assert text in PAGE, text
    assert ('target_mode "level" (default) fits the target and, like any tree, forecasts a trend to flatten within '
            'the training range') in PYI_TEXT
    assert "need 29 rows per series (set the rolling lists to [] for short series)" in PYI_TEXT
