"""The market model's mix and heads in any unit and at any level of the mix:
the mix coefficient is the least-squares slope of a lane's log residuals on
its mix about the mix's mean over the rows the lane shows; the heads read the
mix and every calendar column that is not 0/1 standardised over their
training samples; a fit whose heads, calibration or forecasts are not numbers
is refused; and models saved before read their features raw and forecast,
nowcast and explore exactly as saved."""

import importlib.util
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

DAYS = 56
GOLDEN = Path(__file__).parent / "golden"
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
DIVERGED = "invalid graph temporal frame: market fit diverged: "


def planted(mix_of, draw="normal", seen_b=None, slope=0.2):
    """Two lanes at 10 and 8 whose log rate moves `slope` per unit of m
    (m ~ N(0, 1) or a share uniform on [0, 1]); the frame's mix is mix_of(m).
    seen_b: the days lane b is observed (all when None)."""
    rng = np.random.default_rng(0)
    m = rng.normal(0, 1, (DAYS, 2)) if draw == "normal" else rng.uniform(0, 1, (DAYS, 2))
    rate = np.exp(np.log([10.0, 8.0]) + slope * m + rng.normal(0, 0.02, (DAYS, 2)))
    if seen_b is not None:
        hidden = np.ones(DAYS, bool)
        hidden[seen_b] = False
        rate[hidden, 1] = np.nan
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * DAYS,
                                     mix=mix_of(m)[:, :, None].tolist(), horizon=3)
    return frame, rate, mix_of(m)


def fitted(frame, **settings):
    model = venlora.MarketStructureForecaster(**{"neural_epochs": 0, **settings})
    model.fit(frame)
    return model


def one_step(model):
    return np.array([row["primary"] for row in json.loads(model.predict_json(1, None))])


SIXTEEN_DAYS = np.sort(np.random.default_rng(16).choice(DAYS, 16, replace=False))


@pytest.mark.parametrize("name, draw, mix_of, seen_b", [
    ("m", "normal", lambda m: m, None),
    ("share", "uniform", lambda m: m, None),
    ("percentage", "uniform", lambda m: 100 * m, None),
    ("m + 3", "normal", lambda m: m + 3, None),
    ("m + 10", "normal", lambda m: m + 10, None),
    ("m + 1e9", "normal", lambda m: m + 1e9, None),
    ("m - 1e9", "normal", lambda m: m - 1e9, None),
    ("m x 1e-9", "normal", lambda m: m * 1e-9, None),
    ("b seen 16 of 56 days", "normal", lambda m: m, SIXTEEN_DAYS),
])
def test_the_mix_coefficient_is_the_slope_about_the_mean_on_the_observed_rows(name, draw, mix_of, seen_b):
    frame, rate, mix = planted(mix_of, draw, seen_b)
    state = json.loads(fitted(frame, head_epochs=5, calibrate_intervals=False).to_json())
    unit = 1e-9 if name == "m x 1e-9" else 100.0 if name == "percentage" else 1.0
    for lane in range(2):
        seen = ~np.isnan(rate[:, lane])
        y, x = np.log(rate[seen, lane]), mix[seen, lane]
        # NumPy's least-squares line through the observed rows.
        slope = np.polyfit(x - x.mean(), y, 1)[0]
        assert state["mix_coefficients"][lane] == pytest.approx(slope, rel=1e-6, abs=1e-12)
        assert state["mix_means"][lane] == pytest.approx(x.mean(), rel=1e-12)
        assert state["mix_coefficients"][lane] * unit == pytest.approx(0.2, abs=0.02)


def test_the_page_gives_what_the_slope_through_the_origin_made_of_a_planted_slope():
    # The rule of the builds before, in NumPy: residuals about the lane means
    # on the raw mix, over every row.
    found = []
    for draw, mix_of in (("uniform", lambda m: m), ("normal", lambda m: m + 10)):
        _, rate, mix = planted(mix_of, draw)
        r = np.log(rate) - np.log(rate).mean(axis=0)
        found.append(np.round((r * mix).sum(axis=0) / (mix * mix).sum(axis=0), 4).tolist())
    assert found == [[0.0457, 0.0497], [0.0018, 0.0018]]
    assert ("(0.2 planted came out 0.046 and 0.050 for a share on [0, 1], 0.0018 for a mix near 10, on the two lanes "
            "of `tests/python/test_market_mix_and_heads.py`)") in PAGE
    assert ("a share written as a percentage, or a mix a billion from 0, the same slope; a mix that does not vary "
            "over the lane's observed rows gives 0.") in PAGE


def test_a_mix_that_does_not_vary_where_the_lane_is_seen_gets_no_coefficient():
    # Lane b's mix is 1e9 + 5 on the days it is seen and varies elsewhere.
    rng = np.random.default_rng(1)
    mix = rng.normal(0, 1, (DAYS, 2)) + 1e9
    frame, rate, _ = planted(lambda m: mix, seen_b=SIXTEEN_DAYS)
    mix[SIXTEEN_DAYS, 1] = 1e9 + 5
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(DAYS)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * DAYS,
                                     mix=mix[:, :, None].tolist(), horizon=3)
    state = json.loads(fitted(frame, head_epochs=5, calibrate_intervals=False).to_json())
    assert state["mix_coefficients"][1] == 0.0 and state["mix_means"][1] == 1e9 + 5
    assert state["mix_coefficients"][0] != 0.0


def test_the_nowcast_takes_the_mix_term_about_the_mean():
    base = json.loads(fitted(planted(lambda m: m)[0], head_epochs=5).nowcast_json())
    for mix_of in (lambda m: m + 10, lambda m: 1e3 * m - 1e9):
        model = fitted(planted(mix_of)[0], head_epochs=5)
        state = json.loads(model.to_json())
        for lane, (row, ref) in enumerate(zip(json.loads(model.nowcast_json()), base)):
            term = state["mix_coefficients"][lane] * (state["last_mix"][lane] - state["mix_means"][lane])
            assert row["residual_component"] == pytest.approx(row["local_or_mix_component"] - term, abs=1e-12)
            assert row["residual_component"] == pytest.approx(ref["residual_component"], rel=1e-6, abs=1e-9)


@pytest.mark.parametrize("name, draw, mix_of, against", [
    ("m x 10", "normal", lambda m: 10 * m, "m"),
    ("m x 100", "normal", lambda m: 100 * m, "m"),
    ("m x 1e3", "normal", lambda m: 1e3 * m, "m"),
    ("m + 10", "normal", lambda m: m + 10, "m"),
    ("m + 1e6", "normal", lambda m: m + 1e6, "m"),
    ("m x 1e-9", "normal", lambda m: 1e-9 * m, "m"),
    ("percentage", "uniform", lambda m: 100 * m, "share"),
])
def test_the_heads_train_alike_on_a_mix_in_any_unit_and_at_any_level(name, draw, mix_of, against):
    reference = one_step(fitted(planted(lambda m: m, draw)[0]))
    model = fitted(planted(mix_of, draw)[0])
    forecast = one_step(model)
    assert np.all(np.isfinite(forecast))
    np.testing.assert_allclose(forecast, reference, rtol=0.05)
    # The mix (feature 6) is read about its mean over the samples and over
    # its deviation there.
    heads = json.loads(model.to_json())["joint_heads"]
    assert heads["feature_scales"][5] > 0 and heads["feature_means"][:5] == [0.0] * 5
    assert heads["feature_scales"][:5] == [1.0] * 5
    json.loads(model.to_json())  # and it saves


def test_the_heads_read_calendar_columns_that_are_not_0_or_1_standardised():
    rng = np.random.default_rng(2)
    days = 63
    t = np.arange(days + 3)
    warmth = 15 + 8 * np.sin(2 * np.pi * t / 30)
    holiday = (t % 11 == 4).astype(float)
    calendar = [[float(holiday[d]), float(warmth[d]), 3.0] for d in t]
    rate = np.exp(np.log([10.0, 8.0]) + 0.01 * (warmth[:days, None] - 15) + rng.normal(0, 0.03, (days, 2)))
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], calendar[:days],
                                     horizon=3)
    model = fitted(frame, calibrate_intervals=False)
    heads = json.loads(model.to_json())["joint_heads"]
    # Samples are the steps 1 .. 62 of both lanes: the holiday column is 0/1
    # and read as given, the constant column about its mean alone.
    samples = np.array(warmth[1:days])
    assert heads["feature_means"] == pytest.approx([0, 0, 0, 0, 0, 0, 0, samples.mean(), 3.0], abs=1e-12)
    assert heads["feature_scales"] == pytest.approx([1, 1, 1, 1, 1, 1, 1, samples.std(), 1.0], rel=1e-12)
    rows = json.loads(model.predict_json(3, calendar[days:]))
    assert all(5 < r["primary"] < 15 for r in rows)


FORECASTS_DIVERGED = DIVERGED + "its forecasts are not finite (try a lower head_learning_rate)"


@pytest.mark.parametrize("calibrate", [False, True])
def test_a_fit_whose_heads_diverge_is_refused_and_nothing_is_stored(calibrate):
    # Steps of 50 make the heads swing far past the data: their forecasts
    # overflow. Calibrated, the first refit is refused with the same words.
    frame = planted(lambda m: m)[0]
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_learning_rate=50.0, calibrate_intervals=calibrate)
    with pytest.raises(ValueError) as e:
        model.fit(frame)
    assert str(e.value) == FORECASTS_DIVERGED
    with pytest.raises(ValueError, match="model must be fit before prediction"):
        model.predict_json(1, None)
    # A model fitted before keeps its state.
    text = fitted(frame, head_epochs=5).to_json().replace('"head_learning_rate":0.02', '"head_learning_rate":50.0')
    again = venlora.MarketStructureForecaster.from_json(text)
    with pytest.raises(ValueError, match=re.escape(FORECASTS_DIVERGED)):
        again.fit(frame)
    assert again.to_json() == text
    assert f'refused with "{FORECASTS_DIVERGED}"' in PAGE


def golden():
    return {f["name"]: f for f in json.loads((GOLDEN / "market_mix_weekday_raw_features.json")
                                              .read_text(encoding="utf-8"))["files"]}


@pytest.mark.parametrize("name", ["mixed_pair", "seasonal_panel", "weekday_trio"])
def test_a_model_saved_before_forecasts_nowcasts_and_explores_as_saved(tmp_path, name):
    f = golden()[name]
    path = tmp_path / "model.json"
    path.write_text(f["model"], encoding="utf-8")
    for m in (venlora.MarketStructureForecaster.from_json(f["model"]), venlora.MarketStructureForecaster.load(str(path))):
        assert m.predict_json(f["horizon"], f["future_calendar"]) == f["forecast"]
        assert m.nowcast_json() == f["nowcast"]
        assert m.explorer_json(f["horizon"]) == f["explorer"]
        assert m.weekly_rollups_json(f["horizon"], f["future_calendar"]) == f["weekly"]
        assert m.to_json() == f["model"]
    stored = json.loads(f["model"])
    for member in ("mix_means", "carried_deviation"):
        assert member not in stored
    assert "feature_means" not in stored["joint_heads"]


def test_the_stored_members_each_hold_their_own_rule():
    # Each new member alone changes what a saved model forecasts or nowcasts:
    # the mix means the nowcast's mix term, the heads' scales the features
    # they read, the carried rule the deviations.
    f = golden()["seasonal_panel"]
    stored = json.loads(f["model"])
    base_forecast, base_nowcast = f["forecast"], f["nowcast"]

    def read(record):
        return venlora.MarketStructureForecaster.from_json(json.dumps(record, separators=(",", ":")))

    lanes = len(stored["lane_ids"])
    means = dict(stored, mix_means=[0.5] * lanes)
    assert read(means).predict_json(f["horizon"], f["future_calendar"]) == base_forecast
    now = json.loads(read(means).nowcast_json())
    assert now != json.loads(base_nowcast)
    for lane, row in enumerate(now):
        term = stored["mix_coefficients"][lane] * (stored["last_mix"][lane] - 0.5)
        assert row["local_or_mix_component"] - row["residual_component"] == pytest.approx(term, abs=1e-12)
    width = len(stored["joint_heads"]["primary_huber"])
    heads = dict(stored, joint_heads=dict(stored["joint_heads"], feature_means=[0.0] * width,
                                          feature_scales=[1.0] * width))
    assert read(heads).predict_json(f["horizon"], f["future_calendar"]) == base_forecast
    heads["joint_heads"]["feature_scales"] = [1.0] * 7 + [2.0] * (width - 7)
    assert read(heads).predict_json(f["horizon"], f["future_calendar"]) != base_forecast
    net = dict(stored, carried_deviation="net_of_season")
    assert read(net).predict_json(f["horizon"], f["future_calendar"]) != base_forecast
    assert read(dict(stored, carried_deviation="with_season")).predict_json(
        f["horizon"], f["future_calendar"]) == base_forecast


def test_the_fixture_script_builds_the_saved_frames():
    spec = importlib.util.spec_from_file_location("make_market_mix_weekday_files",
                                                  GOLDEN / "make_market_mix_weekday_files.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    for name, make in module.PANELS.items():
        frame, settings, horizon, future = make()
        stored = json.loads(golden()[name]["model"])
        model = venlora.MarketStructureForecaster(**settings)
        model.fit(frame)
        state = json.loads(model.to_json())
        # The same frame: history, levels and profiles as saved; this build's
        # fit holds the new members and forecasts finite values.
        for member in ("primary_history", "primary_observed", "secondary_history", "primary_means", "weekly_primary"):
            assert state[member] == stored[member], member
        assert state["carried_deviation"] == "net_of_season"
        rows = json.loads(model.predict_json(horizon, future))
        assert all(math.isfinite(r["primary"]) and r["primary"] > 0 for r in rows)
