"""What docs/forecasting.md says of the spatial piecewise kriging forecaster's
intervals, its correction columns and its neighbour fallback."""

import datetime
import json
from statistics import NormalDist

import numpy as np
import pytest

import venlora

START = datetime.date(2024, 1, 1)
GRID = [(s, float(x), float(y)) for s, x, y in zip("abcdef", [0, 1, 2, 0, 1, 2], [0, 0, 0, 1, 1, 1])]
LEVELS = venlora.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.95]).to_json()


def small_frame(sites, rng):
    return venlora.ForecastFrame([(s, (START + datetime.timedelta(days=d)).isoformat(),
                                   1 + 0.01 * k + 0.01 * np.sin(d) + rng.normal(0, 0.01))
                                  for k, (s, _, _) in enumerate(sites) for d in range(60)], "D")


def records(model, frame, horizon=3):
    model.fit(frame)
    return json.loads(model.predict(horizon).to_json())["records"]


@pytest.mark.parametrize("settings,width", [({}, 3.61), ({"sill": 1e-4}, 0.052), ({"residual_shrinkage": 0.5}, 3.61)])
def test_interval_ends_add_the_shrunk_kriging_term_in_quadrature(settings, width):
    frame = small_frame(GRID, np.random.default_rng(0))
    base = records(venlora.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.95]), frame)
    rows = records(venlora.SpatialPiecewiseKrigingForecaster(GRID, piecewise_config_json=LEVELS, **settings), frame)
    z = NormalDist().inv_cdf(0.975)
    shrinkage = settings.get("residual_shrinkage", 1.0)
    for row, plain in zip(rows, base):
        assert (row["series_id"], row["horizon"]) == (plain["series_id"], plain["horizon"])
        factor = shrinkage ** (row["horizon"] - 1)
        g = factor * z * np.sqrt(row["kriging_variance"])
        lower = row["prediction"] - np.hypot(plain["prediction"] - plain["prediction_lower_p95"], g)
        upper = row["prediction"] + np.hypot(plain["prediction_upper_p95"] - plain["prediction"], g)
        assert row["prediction_lower_p95"] == pytest.approx(lower, abs=1e-7)
        assert row["prediction_upper_p95"] == pytest.approx(upper, abs=1e-7)
        assert row["spatial_correction"] == pytest.approx(row["prediction"] - row["base_mean"], abs=1e-15)
    first = [r for r in rows if r["series_id"] == "a"]
    assert round(first[0]["prediction_upper_p95"] - first[0]["prediction_lower_p95"], 3 if width < 1 else 2) == width
    assert len({r["kriging_variance"] for r in first}) == 1              # unshrunk, the same at every step
    assert first[1]["spatial_correction"] == pytest.approx(shrinkage * first[0]["spatial_correction"], rel=1e-12)
    plain_first = base[0]
    assert round(plain_first["prediction_upper_p95"] - plain_first["prediction_lower_p95"], 3) == 0.037


def test_a_series_without_neighbours_falls_back_to_the_residual_variance():
    sites = GRID + [("g", 50.0, 50.0)]
    frame = small_frame(sites, np.random.default_rng(1))
    settings = dict(piecewise_config_json=LEVELS, max_distance=5.0)
    strict = venlora.SpatialPiecewiseKrigingForecaster(sites, **settings)
    strict.fit(frame)                                                      # the refusal comes with the forecast
    with pytest.raises(ValueError) as caught:
        strict.predict(1)
    assert str(caught.value) == "invalid input: kriging found 0 neighbors, but min_neighbors is 1"
    rows = records(venlora.SpatialPiecewiseKrigingForecaster(sites, allow_neighbor_fallback=True, **settings), frame, 1)
    far = next(r for r in rows if r["series_id"] == "g")
    assert far["spatial_correction"] == 0.0 and far["metadata"]["neighbor_fallback"] is True
    base = venlora.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.95])
    base.fit(frame)
    fitted = json.loads(base.to_json())["model"]["fitted"]["series"]
    last = np.array([fitted[s]["residuals"][-1] for s, _, _ in sites])
    assert far["kriging_variance"] == pytest.approx(last.var(), rel=1e-12)
