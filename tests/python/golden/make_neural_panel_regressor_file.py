"""Writes a fixture of a neural panel fitted and saved by the build this
script is run with, beside the forecasts that build gave it:

    PYTHONPATH=<that build>/python .venv/bin/python tests/python/golden/make_neural_panel_regressor_file.py <out.json>

neural_panel_raw_regressors.json was written by the build of commit
2ee99a81, the last that fitted future regressors and events on their raw
columns, fed the lagged-regressor network raw values and shrank the
per-series trend correction on a time axis starting at each series' first
row. Its records do not say so.
"""

import datetime
import json
import sys
from pathlib import Path

import numpy as np

import venlora

START = datetime.date(2024, 1, 1)


def day(d):
    return (START + datetime.timedelta(days=d)).isoformat()


def panel():
    """Two series of 40 days with a price near 10, a temperature near 25 and a
    promotion event; the price is additive and per series, the temperature
    multiplicative."""
    rng = np.random.default_rng(3)
    rows, covariates = [], []
    for sid, level in (("a", 40.0), ("b", 90.0)):
        for d in range(40):
            price = 10.0 + np.sin(d / 4.0) + 0.3 * rng.standard_normal()
            temp = 25.0 + 3.0 * np.cos(d / 6.0)
            promo = float(d % 9 == 0)
            y = level + 0.2 * d - 2.0 * (price - 10.0) + 0.5 * (temp - 25.0) + 3.0 * promo + 0.2 * rng.standard_normal()
            rows.append((sid, day(d), float(y)))
            covariates.append({"price": float(price), "temp": float(temp), "event:promo:1": promo})
    return rows, covariates


def future():
    rows, covariates = [], []
    for sid in ("a", "b"):
        for k in range(1, 4):
            rows.append((sid, day(39 + k), 0.0))
            covariates.append({"price": 10.5 - 0.5 * k, "temp": 24.0 + k, "event:promo:1": float(k == 2)})
    return venlora.ForecastFrame(rows, "D", row_covariates=covariates)


def model():
    return venlora.NeuralPanelForecaster(
        n_lags=2, ar_layers=[3], epochs=3, n_changepoints=2, trend_mode="glocal", local_l2=2.0,
        future_regressors={"price": "additive", "temp": "multiplicative"}, regressor_global_local="glocal",
        events={"promo": [1]}, weekly_fourier_order=1, backend="cpu")


def lagged_model():
    return venlora.NeuralPanelForecaster(
        n_lags=3, ar_layers=[3], lagged_regressors={"price": 2, "temp": 1}, lagged_reg_layers=[4], epochs=5,
        n_changepoints=1, future_regressors={"price": "additive"}, backend="cpu")


def main(out):
    rows, covariates = panel()
    m = model()
    m.fit(venlora.ForecastFrame(rows, "D", row_covariates=covariates))
    lagged = lagged_model()
    lagged.fit(venlora.ForecastFrame(rows, "D", row_covariates=covariates))
    doc = {"state": m.to_json(),
           "forecasts": [list(p) for p in m.predict_with_known_future(3, future()).predictions()],
           "components": m.components_json(3, future()),
           "lagged_state": lagged.to_json(),
           "lagged_forecasts": [list(p) for p in lagged.predict_with_known_future(3, future()).predictions()],
           "lagged_history": lagged.history_components_json()}
    Path(out).write_text(json.dumps(doc, indent=1) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
