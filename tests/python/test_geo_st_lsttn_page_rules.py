"""What docs/geo_st.md says of long_short_fusion's masked pretraining under
weight decay: it leaves the blocks it does not read as drawn, so a default fit
forecasts each node near its own level, on the page's four nodes at two noise
levels and on a noiseless daily cycle; the figures without the decay, without
pretraining and at a lower learning rate; and what it says of the losses
taken on the normalised residual: the fit's scale floor and the other
profiles' long fits in two units (the six nodes' own figures are held in
test_geo_st_lsttn.py, beside the fits in other units)."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

from transformer_fits import shared_fit
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
LEVELS = np.array([10.0, 13.0, 16.0, 19.0])
SETTINGS = dict(lookback=12, hidden_size=8, attention_heads=2, periodicity=1, epochs=30)
IDENTITY = json.dumps({"backbone_id": "backbone", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "reg-1", "graph_cutoff": "2024-01-01",
                       "shard_policy_fingerprint": "policy", "epoch": 1})


def level_target(noise=0.1, seed=1):
    return LEVELS + noise * np.random.default_rng(seed).standard_normal((60, 4))


def level_frame(noise=0.1, seed=1):
    return Frame.from_numpy(["a", "b", "c", "d"], list(range(60)), level_target(noise, seed), [0, 1, 2, 3, 4],
                            [1, 2, 3, 0], [1.0] * 4, 1, "hourly")


def spread(model):
    """The largest difference between two nodes' one-step fits in any row."""
    fits = np.array(model.historical_fits()[1])
    return float((fits.max(axis=1) - fits.min(axis=1)).max())


def fitted(frame=None, **changes):
    model = Model("long_short_fusion", **{**SETTINGS, **changes})
    model.fit(frame or level_frame())
    return model


# The fits of the four levels that more than one test reads (the default fit
# of the first draw, and the same without the decay, which
# test_geo_st_lsttn.py records too) are made once from a fresh model and only
# read; their tests share a worker.
SHARES_THE_LEVEL_FITS = pytest.mark.xdist_group("long/short fusion: the four levels' fits")


def level_fit_and_losses(noise=0.1, seed=1, **changes):
    model, printed = shared_fit("long_short_fusion", {**SETTINGS, **changes}, ("level_frame", noise, seed),
                                lambda: level_frame(noise, seed))
    return model, re.findall(r"supervised epoch \d+/\d+ batch \d+/\d+ .* loss=(\S+)", printed)


def level_fit(**changes):
    return level_fit_and_losses(**changes)[0]


def rmse(a, b):
    return float(np.sqrt(np.mean((np.asarray(a) - np.asarray(b)) ** 2)))


@SHARES_THE_LEVEL_FITS
def test_the_default_fit_learns_the_four_levels():
    model, losses = level_fit_and_losses()
    # Two batches an epoch; the losses move from epoch to epoch.
    assert len(losses) == 60 and losses != losses[:2] * 30
    assert np.allclose(model.predict(1)[0], [10.63, 13.06, 15.61, 18.53], atol=0.005)
    assert spread(model) > 5.0


@pytest.mark.parametrize("noise, seed", [
    pytest.param(noise, seed, marks=SHARES_THE_LEVEL_FITS) if (noise, seed) == (0.1, 1) else (noise, seed)
    for noise in (0.1, 0.5) for seed in range(8)])
def test_each_node_is_forecast_nearest_its_own_level(noise, seed):
    target = level_target(noise, seed)
    model, _ = level_fit_and_losses(noise, seed)
    forecast = np.array(model.predict(1)[0])
    first, fits = model.historical_fits()
    fits = np.array(fits)
    # The nodes' one-step fits differ in every row.
    assert (fits.max(axis=1) - fits.min(axis=1)).min() > 1.0
    assert spread(model) > 3.0
    last_value = rmse(target[-1], LEVELS)
    nearest = np.abs(forecast[:, None] - LEVELS[None, :]).argmin(axis=1)
    assert nearest.tolist() == [0, 1, 2, 3]
    assert np.diff(np.sort(forecast)).min() > 0.1
    # The page's ranges over the draws.
    error = rmse(forecast, LEVELS)
    if noise == 0.1:
        assert 0.015 <= error <= 0.445 and 0.055 <= last_value <= 0.195
    else:
        assert 0.105 <= error <= 0.515 and 0.275 <= last_value <= 0.975


@pytest.mark.parametrize("noise, seed", [(noise, seed) for noise in (0.1, 0.5) for seed in range(8)])
def test_at_frame_horizon_two_each_node_stays_nearest_its_own_level(noise, seed):
    target = level_target(noise, seed)
    frame = Frame.from_numpy(["a", "b", "c", "d"], list(range(60)), target, [0, 1, 2, 3, 4], [1, 2, 3, 0], [1.0] * 4, 2,
                             "hourly")
    model = fitted(frame=frame)
    forecast = np.array(model.predict(2))
    for step, (low, high) in enumerate([(0.085, 0.415), (0.045, 0.425)]):
        nearest = np.abs(forecast[step][:, None] - LEVELS[None, :]).argmin(axis=1)
        assert nearest.tolist() == [0, 1, 2, 3]
        assert low <= rmse(forecast[step], LEVELS) <= high


def test_a_noiseless_daily_cycle_is_forecast_node_by_node():
    nodes, steps, horizon = 6, 96, 2
    t = np.arange(steps + horizon)
    target = np.column_stack([10 + 2 * k + 3 * np.sin(2 * np.pi * (t + 4 * k) / 24) for k in range(nodes)])
    frame = Frame.from_numpy([f"s{i}" for i in range(nodes)], list(range(steps)), target[:steps],
                             list(range(nodes + 1)), [(i + 1) % nodes for i in range(nodes)], [1.0] * nodes, horizon,
                             "hourly")
    actual = target[steps:]
    assert rmse(target[steps - 24:steps - 24 + horizon], actual) < 1e-12  # the same hour of the previous day
    assert round(rmse(target[steps - 1], actual), 2) == 0.87  # the last value
    scores = {}
    for decay in (None, 0.0):
        model = Model("long_short_fusion", **SETTINGS, **({} if decay is None else dict(weight_decay=decay)))
        model.fit(frame)
        forecast = np.array(model.predict(horizon))
        scores[decay] = rmse(forecast, actual)
        assert len(np.unique(np.round(forecast[0], 2))) == nodes
        if decay is None:
            assert round(forecast.min(), 1) == 10.2 and round(forecast.max(), 1) == 17.6
            assert spread(model) > 5.0
    assert round(scores[None], 2) == 0.30 and round(scores[0.0], 2) == 0.24


@SHARES_THE_LEVEL_FITS
def test_without_the_decay_without_pretraining_and_at_a_lower_rate(tmp_path):
    plain = level_fit(weight_decay=0.0)
    assert np.allclose(plain.predict(1)[0], [10.06, 13.09, 15.87, 18.63], atol=0.005)
    assert spread(plain) > 3.0
    supervised = Model("long_short_fusion", **SETTINGS)
    supervised.fit_shard_round(level_frame(), str(tmp_path / "shared.json"), str(tmp_path / "checkpoint.json"),
                               IDENTITY, 1.0, phase="supervised")
    assert np.allclose(supervised.predict(1)[0], [9.73, 12.92, 16.02, 19.33], atol=0.005)
    # Too few epochs for that rate, with or without the decay.
    for changes, expected in ((dict(learning_rate=0.001), [11.58, 12.72, 16.41, 16.57]),
                              (dict(learning_rate=0.001, weight_decay=0.0), [11.58, 12.72, 16.39, 16.58])):
        forecast = fitted(**changes).predict(1)[0]
        assert np.allclose(forecast, expected, atol=0.005)


@pytest.mark.xdist_group("long/short fusion: six levels at unit one")
def test_below_1e_6_of_spread_and_the_other_profiles_in_two_units():
    from test_geo_st_lsttn import SIX, six_fit_at_unit_one, six_levels
    fits = []
    for unit in (1.0, 1e-9):
        # The fit at unit one is the one test_geo_st_lsttn.py compares with.
        if unit == 1.0:
            m = six_fit_at_unit_one()
        else:
            m = Model("long_short_fusion", **SIX)
            m.fit(six_levels(unit))
        fits.append(np.array(m.predict(1)[0]) / unit)
    assert np.round(fits[1], 2).tolist() == [9.73, 13.18, 15.18, 18.80, 21.77, 25.22]
    assert np.abs(fits[1] / fits[0] - 1).max() < 1e-5
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
    assert ("the six nodes times 1e-9 are forecast 9.73, 13.18, 15.18, 18.80, 21.77 and 25.22 × 1e-9, "
            "within 0.001 % of the first") in page
    forecasts = []
    for unit in (1.0, 1e-6):
        m = Model("efficient_high_order", lookback=12, hidden_size=8, attention_heads=2, epochs=30)
        m.fit(six_levels(unit))
        forecasts.append(np.array(m.predict(1)[0]) / unit)
    assert round(100 * np.abs(forecasts[1] / forecasts[0] - 1).max(), 2) == 0.04
