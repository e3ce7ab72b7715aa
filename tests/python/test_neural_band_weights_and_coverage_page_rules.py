"""What docs/neural.md says of the weights the quantile rule counts against the
training windows (one bias per network) and of a single series' band long after
that line, rerun with the page's figures."""

import datetime
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "neural.md").read_text())
START = datetime.date(2024, 1, 1)


def frame_with(regressors, series=3, rows=9, seed=0):
    rng = np.random.default_rng(seed)
    data, covariates = [], []
    for k in range(series):
        for d in range(rows):
            data.append((f"s{k}", (START + datetime.timedelta(days=d)).isoformat(), float(20 + rng.normal())))
            covariates.append({name: float(rng.normal()) for name in regressors})
    return venlora.ForecastFrame(data, "D", row_covariates=covariates)


def counted(series=3, **settings):
    names = list(settings.get("lagged_regressors", {}))
    try:
        venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu", **settings).fit(frame_with(names, series))
    except ValueError as error:
        found = re.search(r"more training windows than the (\d+) weights the networks fit to each step, the fit has "
                          r"(\d+);", str(error))
        assert found, str(error)
        return int(found[1])
    return None


@pytest.mark.parametrize("settings,weights", [
    ({}, 9),                                                   # 8 lags and a bias
    ({"lagged_regressors": {"x": 8}, "n_lags": 8}, 18),        # 8 + 1 for each network
    ({"lagged_regressors": {"x": 3}}, 13),                     # 8 + 1, and 3 + 1
    ({"lagged_regressors": {"x": 8, "z": 4}}, 22),             # the regressors' lags together: 12 + 1
    ({"lagged_regressors": {"x": 8}, "ar_layers": [4]}, 14),   # the last width of ar_layers: 4 + 1, and 8 + 1
    ({"lagged_regressors": {"x": 8}, "lagged_reg_layers": [3]}, 13),
    ({"lagged_regressors": {"x": 8}, "ar_layers": [4], "lagged_reg_layers": [3]}, 9),
])
def test_the_rule_counts_a_bias_for_each_network(settings, weights):
    assert counted(**settings) == weights


def test_the_page_gives_both_counts_and_the_line_falls_where_they_say():
    assert ("and one bias per network: 9 at the defaults (8 lags and a bias), 18 with `lagged_regressors={\"x\": 8}` "
            "at `n_lags=8` (8 and a bias for each network)") in PAGE
    # Eighteen weights: 18 windows are refused, 19 fit.
    settings = dict(lagged_regressors={"x": 8}, n_lags=8)
    assert counted(18, **settings) == 18 and counted(19, **settings) is None


def normal_cdf(x):
    return 0.5 * (1.0 + math.erf(x / math.sqrt(2.0)))


def truth(t):
    return 10 + 0.1 * t + 2 * np.sin(2 * np.pi * t / 7)


def next_value_in_band(n_lags, rows, seed):
    # The chance that the next value lands in the 80 % band, from the normal
    # distribution's own function about the noiseless next value.
    y = truth(np.arange(rows)) + np.random.default_rng(seed).normal(size=rows)
    frame = venlora.ForecastFrame([("s", (START + datetime.timedelta(days=d)).isoformat(), float(y[d]))
                                   for d in range(rows)], "D")
    model = venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], n_lags=n_lags, backend="cpu")
    model.fit(frame)
    lower, _, upper = json.loads(model.quantiles_json(1))["series"]["s"][0]
    return normal_cdf(upper - truth(rows)) - normal_cdf(lower - truth(rows))


def test_a_single_series_band_long_after_the_line_covers_what_the_page_says():
    held = {n_lags: [f"{np.mean([next_value_in_band(n_lags, rows, seed) for seed in range(40)]):.2f}"
                     for rows in (120, 240, 360)] for n_lags in (28, 14, 8)}
    a, b, c = held[28], held[14], held[8]
    assert (f"the 80 % band (`quantiles=[0.1, 0.9]`) holds the next value with probability {a[0]} at 120 rows, "
            f"{a[1]} at 240 and {a[2]} at 360 with `n_lags=28`, {b[0]}, {b[1]} and {b[2]} with `n_lags=14`, and "
            f"{c[0]}, {c[1]} and {c[2]} at the default `n_lags=8` (the mean over seeds 0 … 39)") in PAGE, held
    # Well short of 80 % throughout, and shorter with more lags at a given length.
    assert max(float(v) for v in a + b + c) < 0.78
    assert float(a[0]) < float(b[0]) < float(c[0])
