"""Writes a fixture of neural panels with multiplicative terms fitted and
saved by the build this script is run with, beside the forecasts, component
tables and history tables that build gave them:

    PYTHONPATH=<that build>/python .venv/bin/python tests/python/golden/make_neural_panel_multiplicative_file.py <out.json>

neural_panel_multiplicative_before.json was written by the build of commit
356da448, the last that scaled a multiplicative term by the standardised
trend and fitted trend="off" as the intercept of the full piecewise line.
Its records do not say so.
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
    """Two series of 50 days at 20 and 80 with a price effect of 5 % per unit
    of price, a weekly swing of 10 % and a promotion of 20 %, all shares of
    the series' level."""
    rng = np.random.default_rng(11)
    rows, covariates = [], []
    for sid, level in (("a", 20.0), ("b", 80.0)):
        for d in range(50):
            price = 10.0 + np.sin(d / 5.0) + 0.3 * rng.standard_normal()
            promo = float(d % 9 == 0)
            share = 0.05 * (price - 10.0) + 0.1 * np.sin(2 * np.pi * d / 7) + 0.2 * promo
            rows.append((sid, day(d), float(level * (1 + share) + 0.2 * rng.standard_normal())))
            covariates.append({"price": float(price), "event:promo:1": promo})
    return rows, covariates


def future_rows():
    rows, covariates = [], []
    for sid in ("a", "b"):
        for k in range(1, 4):
            rows.append((sid, day(49 + k), 0.0))
            covariates.append({"price": 10.5 - 0.5 * k, "event:promo:1": float(k == 2)})
    return rows, covariates


def models():
    shared = dict(future_regressors={"price": "multiplicative"}, events={"promo": [1]},
                  event_mode="multiplicative", backend="cpu")
    return [
        venlora.NeuralPanelForecaster(n_lags=2, ar_layers=[3], epochs=3, n_changepoints=2, trend_mode="glocal",
                                      regressor_global_local="glocal", weekly_fourier_order=2,
                                      seasonality_mode="multiplicative", **shared),
        venlora.NeuralPanelForecaster(n_lags=1, epochs=3, trend="off", trend_mode="local", **shared),
    ]


def main(out):
    rows, covariates = panel()
    f_rows, f_covariates = future_rows()
    cases = []
    for m in models():
        m.fit(venlora.ForecastFrame(rows, "D", row_covariates=covariates))
        future = venlora.ForecastFrame(f_rows, "D", row_covariates=f_covariates)
        cases.append({"state": m.to_json(),
                      "forecasts": [list(p) for p in m.predict_with_known_future(3, future).predictions()],
                      "components": m.components_json(3, future),
                      "history": m.history_components_json()})
    doc = {"future_rows": f_rows, "future_covariates": f_covariates, "cases": cases}
    Path(out).write_text(json.dumps(doc, indent=1) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
