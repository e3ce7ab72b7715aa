"""Weekly forecasts of the Mauna Loa CO2 series that statsmodels ships
(1958-2001, 2,284 weeks; the 59 missing weeks filled by linear interpolation),
one year (52 weeks) ahead from each of the last five year ends: venlora's
local and global forecasters against seasonal naive and statsmodels'
Holt-Winters exponential smoothing (additive trend and season of 52).
Accuracy: MAE and MASE (scaled by the in-sample seasonal-naive error at lag
52), averaged over the five origins.

Run after ./scripts/build, with the peer in .venv:
    .venv/bin/pip install statsmodels
    .venv/bin/python bench/compare_co2_weekly.py
The origins are the last 5 x 52 weeks (training ending 1997-01-04 ...
2000-12-30); --calendar-year-ends cuts the training at the last week of each
year 1996 ... 2000 instead.
"""
import json
import sys
import time
import warnings

import numpy as np

import venlora

SEASON, HORIZON, ORIGINS = 52, 52, 5


def load():
    import statsmodels.api as sm

    data = sm.datasets.co2.load_pandas().data["co2"].interpolate()
    return [stamp.strftime("%Y-%m-%d") for stamp in data.index], data.to_numpy(dtype=float)


def venlora_forecast(make, stamps, values, chosen=None):
    model = make()
    model.fit(venlora.ForecastFrame([("co2", s, float(v)) for s, v in zip(stamps, values)], "W"))
    if chosen is not None and isinstance(model, venlora.AutoStatsBank):
        chosen.append(json.loads(model.metadata_json())["classical_bank"]["selected_expert"]["model"])
    return np.array([row[4] for row in model.predict(HORIZON).predictions()])


def holt_winters(values):
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fit = ExponentialSmoothing(values, trend="add", seasonal="add", seasonal_periods=SEASON).fit()
    return fit.forecast(HORIZON)


MODELS = [
    ("venlora seasonal naive", lambda: venlora.SeasonalNaiveForecaster(season_length=SEASON)),
    ("venlora ETS (fixed smoothing)", lambda: venlora.ETSForecaster(alpha=0.3, beta=0.01, gamma=0.1,
                                                                     season_length=SEASON)),
    ("venlora optimized theta", lambda: venlora.OptimizedThetaForecaster(season_length=SEASON,
                                                                         seasonality="additive")),
    ("venlora classical bank", lambda: venlora.AutoStatsBank(season_length=SEASON)),
    ("venlora lag forecaster", lambda: venlora.VenloraLagForecaster(lags=[1, 2, 52], n_estimators=200,
                                                                     learning_rate=0.05)),
]


def origins(stamps, calendar_year_ends):
    n = len(stamps)
    cuts = [n - k * HORIZON for k in range(ORIGINS, 0, -1)]
    if calendar_year_ends:
        years = [int(stamps[cut - 1][:4]) for cut in cuts]
        cuts = [max(i for i, s in enumerate(stamps) if s.startswith(str(year))) + 1
                for year in range(years[-1] - ORIGINS + 1, years[-1] + 1)]
    return cuts


def main():
    stamps, values = load()
    calendar_year_ends = "--calendar-year-ends" in sys.argv[1:]
    results = {name: ([], [], 0.0) for name, _ in MODELS + [("statsmodels Holt-Winters", None)]}
    chosen = []
    cuts = origins(stamps, calendar_year_ends)
    for cut in cuts:
        actual = values[cut:cut + HORIZON]
        scale = np.mean(np.abs(values[SEASON:cut] - values[:cut - SEASON]))
        for name, make in MODELS + [("statsmodels Holt-Winters", None)]:
            started = time.perf_counter()
            if make is None:
                forecast = holt_winters(values[:cut])
            else:
                forecast = venlora_forecast(make, stamps[:cut], values[:cut], chosen)
            maes, mases, seconds = results[name]
            mae = float(np.mean(np.abs(forecast - actual)))
            results[name] = (maes + [mae], mases + [mae / scale], seconds + time.perf_counter() - started)
    print(f"CO2 weekly, {ORIGINS} origins{' at calendar year ends' if calendar_year_ends else ''}, 52 weeks ahead")
    print(f"{'model':<32} {'MAE':>6} {'MASE':>6} {'seconds':>8}")
    for name, (maes, mases, seconds) in results.items():
        print(f"{name:<32} {np.mean(maes):6.3f} {np.mean(mases):6.3f} {seconds:8.2f}")
    print("the classical bank by origin (training end: chosen expert, MAE):")
    for cut, expert, mae in zip(cuts, chosen, results["venlora classical bank"][0]):
        print(f"  {stamps[cut - 1]}: {expert}, {mae:.3f}")


if __name__ == "__main__":
    main()
