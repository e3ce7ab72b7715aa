"""VenloraLagForecaster's target modes on two real trending series that
statsmodels ships: the weekly Mauna Loa CO2 (59 missing weeks filled by
linear interpolation, the last 52 weeks held out) and the quarterly US real
GDP of macrodata (given as consecutive weeks, the last 12 quarters held out).
MAE of "level" (the default), "delta_from_last" and the last value.

Run after ./scripts/build, with the peer in .venv:
    .venv/bin/pip install statsmodels
    .venv/bin/python bench/compare_lag_target_modes.py
"""
import datetime

import numpy as np

import venlora


def load():
    import statsmodels.api as sm

    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate()
    gdp = sm.datasets.macrodata.load_pandas().data["realgdp"].to_numpy(dtype=float)
    weeks = [(datetime.date(1959, 1, 5) + datetime.timedelta(weeks=i)).isoformat() for i in range(len(gdp))]
    return {"co2 (52 weeks)": ([s.strftime("%Y-%m-%d") for s in co2.index], co2.to_numpy(dtype=float), 52),
            "real GDP (12 quarters)": (weeks, gdp, 12)}


def main():
    for name, (stamps, values, horizon) in load().items():
        train = venlora.ForecastFrame([("s", s, float(v)) for s, v in zip(stamps[:-horizon], values[:-horizon])], "W")
        truth = values[-horizon:]
        line = [name]
        for mode in ("level", "delta_from_last"):
            model = venlora.VenloraLagForecaster(target_mode=mode)
            model.fit(train)
            forecast = np.array([row[4] for row in model.predict(horizon).predictions()])
            line.append(f"{mode} {np.mean(np.abs(forecast - truth)):.2f} (highest {forecast.max():.1f})")
        line.append(f"last value {np.mean(np.abs(values[-horizon - 1] - truth)):.2f}")
        line.append(f"training maximum {values[:-horizon].max():.1f}")
        print(", ".join(line))


if __name__ == "__main__":
    main()
