"""What docs/booster.md says of the merges that stay absolute in a column's
unit (the Gaussian discs' centres, the periodic values) and of the l1 loss,
whose split gain is in the target's unit, not its square."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "booster.md").read_text(encoding="utf-8"))
PYI_TEXT = (ROOT / "python" / "venlora" / "_native.pyi").read_text()


def saved(model, tmp_path):
    path = tmp_path / "model.json"
    model.save(str(path))
    return json.loads(path.read_text())


@pytest.mark.parametrize("scale, kind, rmse", [
    (1.0, "Gaussian2D", 0.076), (1e-9, "Gaussian2D", 0.076), (3e-12, "Gaussian2D", 0.076),
    (1e-12, "Axis", 0.239), (1e-13, "Axis", 0.239),
])
def test_disc_centres_closer_than_1e_12_are_one(scale, kind, rmse, tmp_path):
    """The page's disc of radius 0.3 at (0.5, 0.3) in 800 points over [-1, 1]^2, noise 0.02."""
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, (800, 2))
    inside = (x[:, 0] - 0.5) ** 2 + (x[:, 1] - 0.3) ** 2 < 0.3 ** 2
    y = inside + 0.02 * rng.standard_normal(800)
    coordinates = np.ascontiguousarray(x * scale)
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, splitters=["axis", "gaussian_2d"],
                                     min_samples_leaf=1)
    model.fit_arrays(coordinates, y)
    assert list(saved(model, tmp_path)["trees"][0]["root"]["Branch"]["split"]) == [kind]
    assert round(float(np.sqrt(np.mean((np.array(model.predict_arrays(coordinates)) - inside) ** 2))), 3) == rmse
    if kind == "Gaussian2D":
        # The disc found is the planted one, in the coordinates' unit.
        split = saved(model, tmp_path)["trees"][0]["root"]["Branch"]["split"]["Gaussian2D"]
        assert abs(split["center_x"] / scale - 0.5) < 0.05 and abs(split["center_y"] / scale - 0.3) < 0.05


def night_split(scale, tmp_path):
    """The page's hours in tenths, night from 22:00 to 02:00, x scale with periodic:(24 x scale);
    the interval in hours and the training RMSE."""
    hour = np.tile(np.round(np.arange(0, 24, 0.1), 1), 3)
    night = np.where((hour >= 22.0) | (hour < 2.0), 1.0, 0.0)
    column = np.ascontiguousarray(hour[:, None] * scale)
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0,
                                     splitters=[f"periodic:{24 * scale!r}"])
    model.fit_arrays(column, night)
    split = saved(model, tmp_path)["trees"][0]["root"]["Branch"]["split"]["PeriodicInterval"]
    rmse = float(np.sqrt(np.mean((np.array(model.predict_arrays(column)) - night) ** 2)))
    return (round(split["start"] / scale, 1), round(split["end"] / scale, 1)), round(rmse, 3)


@pytest.mark.parametrize("scale, interval, rmse", [
    (1.0, (22.0, 1.9), 0.0), (1e-6, (22.0, 1.9), 0.0), (1e-11, (22.0, 1.9), 0.0),
    (5e-12, (21.9, 1.6), 0.128), (1e-13, (0.0, 10.1), 0.372),
])
def test_periodic_values_within_1e_12_are_merged_in_the_columns_unit(scale, interval, rmse, tmp_path):
    assert night_split(scale, tmp_path) == (interval, rmse)


def test_the_page_states_the_absolute_merges():
    for text in ("give the night band [22.0, 1.9] down to s = 1e-11 (P = 2.4e-10), but at s = 5e-12 (tenths 5e-13 "
                 "apart) the split is [21.9, 1.6] in hours, a training RMSE of 0.128 against 0, and at s = 1e-13 the "
                 "band is lost (0.372)",
                 "the same 800 points with sd 0.02 and the coordinates × 3e-12 still find the disc (0.076), but "
                 "× 1e-12 the tree takes the axis split (0.239)"):
        assert text in PAGE, text
    assert "gaussian_2d's disc centres and periodic values within 1e-12 of each other are merged" in PYI_TEXT


def sine_rows():
    """The min_gain paragraph's 2,000 rows of sin(x0) + 0.5 x1."""
    rng = np.random.default_rng(0)
    x = rng.standard_normal((2000, 2))
    return x, np.sin(x[:, 0]) + 0.5 * x[:, 1]


def test_an_l1_split_gain_is_the_drop_in_absolute_error(tmp_path):
    x, y = sine_rows()
    gains = []
    for unit in (1.0, 10.0):
        model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, loss="l1", splitters=["axis"])
        model.fit(x, y * unit)
        doc = saved(model, tmp_path)
        branch = doc["trees"][0]["root"]["Branch"]
        split = branch["split"]["Axis"]
        residual = y * unit - doc["init_prediction"]
        left = x[:, split["feature"]] <= split["threshold"]

        def absolute(rows):
            return np.sum(np.abs(residual[rows] - np.median(residual[rows])))

        assert branch["gain"] == pytest.approx(absolute(np.ones(2000, bool)) - absolute(left) - absolute(~left),
                                               rel=1e-9)
        gains.append(branch["gain"])
    assert gains[1] == pytest.approx(10 * gains[0], rel=1e-12)  # the target's unit, not its square


def l1_error(unit, **settings):
    x, y = sine_rows()
    model = venlora.VenloraRegressor(loss="l1", **settings)
    model.fit(x, y * unit)
    return round(float(np.sqrt(np.mean((np.asarray(model.predict(x)) / unit - y) ** 2))), 3)


@pytest.mark.parametrize("unit, settings, rmse", [
    (1.0, {}, 0.060), (1e-7, {}, 0.060), (1e-8, {}, 0.063), (1e-10, {}, 0.444), (1e-11, {}, 0.820),
    (1e-12, {"min_gain": 0.0}, 0.064),
])
def test_small_targets_lose_l1_splits_with_the_unit_itself(unit, settings, rmse):
    assert l1_error(unit, **settings) == rmse


def test_the_page_states_the_l1_gain_units():
    assert ("on those rows `l1` keeps its training RMSE of 0.060 down to × 1e-7 at the default, has 0.063 at × 1e-8, "
            "0.444 at × 1e-10 and no split at all (0.820) at × 1e-11, and with `min_gain=0` 0.064 at × 1e-12") in PAGE
    assert "A split's gain is the drop in the residuals' absolute error, in the target's unit, not its square" in PAGE
    assert "under loss l1 the drop in absolute error, in the target's unit" in PYI_TEXT
