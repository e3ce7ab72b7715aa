"""What docs/geo_st.md says of the market band where a lane has little spread
to measure: a lane seen once takes its group's spread and radius; the
calibration scores each forecast row against the lane at its position, and a
flat lane, or one whose every error lies past what the others' errors reach,
is widened by its own errors without widening the others; below five
observations the radius is the largest residual, and the band holds less."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())


def panel(rate, ids=None, groups=None, horizon=3):
    days, lanes = rate.shape
    ids = ids or [chr(97 + k) for k in range(lanes)]
    return venlora.MarketPanelFrame(ids, list(range(days)), ["rate", "volume"], rate, np.full(rate.shape, 5.0),
                                    ["o%d" % k for k in range(lanes)], ["d"] * lanes,
                                    [[k, 0, k + 1, 1] for k in range(lanes)], [[]] * days,
                                    hierarchy_groups=groups, horizon=horizon)


def fitted(frame, **settings):
    model = venlora.MarketStructureForecaster(**settings)
    model.fit(frame)
    return model


def first_step(model, horizon=3):
    return json.loads(model.predict_json(horizon, None))[:len(json.loads(model.to_json())["lane_ids"])]


def log_width(row):
    return math.log(row["primary_upper"] / row["primary_lower"])


LEVELS_ONCE = np.log([10.0, 8.0, 8.6])


def seen_once(seed, days=30):
    """Lanes a and b every day, c on the last day only, all in group g; the
    day after, drawn alike, is returned apart."""
    rng = np.random.default_rng(seed)
    rate = np.exp(LEVELS_ONCE + rng.normal(0, 0.05, (days + 1, 3)))
    fresh = rate[-1].copy()
    rate = rate[:-1]
    rate[:-1, 2] = np.nan
    return rate, fresh


def test_a_lane_seen_once_takes_its_groups_spread_and_radius():
    hits = 0
    for seed in range(20):
        rate, fresh = seen_once(seed)
        # The median level alone: no quantile head widens the radius's band.
        model = fitted(panel(rate, groups=[["g"]] * 3), neural_epochs=0, calibrate_intervals=False,
                       quantile_levels=[0.5])
        stored = json.loads(model.to_json())
        pool = np.log(rate[~np.isnan(rate)])  # the group's pool: every observed value
        deviation = math.sqrt(((pool - pool.mean()) ** 2).mean())
        assert stored["primary_scales"][2] == pytest.approx(deviation, rel=1e-12)
        assert stored["primary_interval_radii"][2] == pytest.approx(1.28155 * deviation, rel=1e-12)
        row = first_step(model, 1)[2]
        hits += row["primary_lower"] <= fresh[2] <= row["primary_upper"]
    assert hits >= 10
    assert (f"one of them seen on the last day only (`quantile_levels=[0.5]`, the radius alone): its band held the "
            f"next day, drawn alike, in {hits} of 20 fits") in PAGE
    # Lanes seen every day keep their own 80 % rank (the 25th of 30 |residuals|).
    residuals = np.abs(np.log(rate[:, 0]) - stored["primary_means"][0])
    assert stored["primary_interval_radii"][0] == np.sort(residuals)[24]
    # Without a group there is no spread to take: the fit says so.
    with pytest.raises(ValueError, match="lane 'c' has a single observed primary value and no hierarchy group to "
                                         "measure its spread"):
        fitted(panel(rate), neural_epochs=0, calibrate_intervals=False)


def steady_panel(move, lanes=(10.0, 8.0, 12.0)):
    """Log noise 0.05 on every lane but b, which moves by `move` of its level
    (None: b as noisy as the others)."""
    noise = np.random.default_rng(0).normal(0, 0.05, (56, len(lanes)))
    if move is not None:
        noise[:, 1] *= move / 0.05
    return np.exp(np.log(lanes) + noise)


@pytest.mark.parametrize("lanes, move", [((10.0, 8.0, 12.0), 1e-4), ((10.0, 8.0, 12.0), 0.0),
                                         ((10.0, 8.0, 12.0, 9.0), 0.0), ((10.0, 8.0, 12.0, 9.0), 1e-5)])
def test_a_steady_or_constant_lane_does_not_widen_the_others(lanes, move):
    noisy = [k for k in range(len(lanes)) if k != 1]
    plain = first_step(fitted(panel(steady_panel(None, lanes))))
    model = fitted(panel(steady_panel(move, lanes)))  # the defaults, calibrated: not refused
    rows = first_step(model)
    for k in noisy:
        assert log_width(rows[k]) <= 3 * log_width(plain[k]), (k, rows[k], plain[k])
    stored = json.loads(model.to_json())
    # b alone is widened by its own errors; the others share the pooled rank.
    per_lane = stored["interval_calibration_multipliers"]
    assert all(per_lane[k] == stored["interval_calibration_multiplier"] for k in noisy)
    assert per_lane[1] > 10 * stored["interval_calibration_multiplier"]
    if move == 0.0:
        assert rows[1]["primary_lower"] <= lanes[1] <= rows[1]["primary_upper"]


def test_a_repeated_lane_id_is_scored_at_its_own_position():
    rate = np.exp(np.log([10.0, 8.0, 30.0]) + np.random.default_rng(0).normal(0, 0.05, (56, 3)))
    distinct = first_step(fitted(panel(rate, ids=["a", "b", "c"])))
    repeated = first_step(fitted(panel(rate, ids=["a", "b", "a"])))
    assert log_width(repeated[1]) == pytest.approx(log_width(distinct[1]), rel=0.10)
    assert log_width(repeated[2]) == pytest.approx(log_width(distinct[2]), rel=0.10)


def held_by_few(days, repeats=200):
    hits = 0
    for seed in range(repeats):
        rate = np.exp(math.log(10.0) + np.random.default_rng(seed).normal(0, 0.05, (days + 1, 1)))
        model = fitted(panel(rate[:-1], horizon=1), neural_epochs=0, calibrate_intervals=False)
        row = first_step(model, 1)[0]
        hits += row["primary_lower"] <= rate[-1, 0] <= row["primary_upper"]
    return round(100 * hits / repeats)


def test_below_five_observations_the_band_holds_less():
    assert [held_by_few(days) for days in (2, 3, 4, 5)] == [36, 50, 64, 74]
    assert ("one lane of 10 × exp(N(0, 0.05)) over 2, 3, 4 and 5 days holds the next day, drawn alike, "
            "36 %, 50 %, 64 % and 74 % of the time (200 draws, uncalibrated)") in PAGE


def test_the_page_gives_the_calibration_figures():
    def first(move, lanes=(10.0, 8.0, 12.0), ids=None, rate=None):
        model = fitted(panel(steady_panel(move, lanes) if rate is None else rate, ids=ids))
        stored = json.loads(model.to_json())
        rows = first_step(model)
        return (stored["interval_calibration_multiplier"], stored.get("interval_calibration_multipliers"),
                [[round(r["primary_lower"], 2), round(r["primary_upper"], 2)] for r in rows])
    multiplier, per_lane, bands = first(None)
    assert (round(multiplier, 2), per_lane, bands[0]) == (1.81, None, [8.53, 11.28])
    multiplier, per_lane, bands = first(1e-4)
    assert (round(multiplier, 2), round(per_lane[1], 2), bands[0]) == (1.9, 99.97, [8.44, 11.32])
    assert first(0.0)[2][0] == [8.43, 11.32]
    rate = np.exp(np.log([10.0, 8.0, 30.0]) + np.random.default_rng(0).normal(0, 0.05, (56, 3)))
    assert first(None, ids=["a", "b", "c"], rate=rate)[2][1] == [7.14, 8.81]
    assert first(None, ids=["a", "b", "a"], rate=rate)[2][1] == [7.2, 8.87]
    for text in ("now a and c take 1.90 (a [8.44, 11.32]) and b 99.97; with b constant the fit was refused as "
                 "diverged, and now a gets [8.43, 11.32]",
                 "calibrate to 1.81, lane a's first band [8.53, 11.28]",
                 "where distinct ids give [7.14, 8.81]; now [7.20, 8.87]"):
        assert text in PAGE


def once_beside(levels, seed, days=30):
    """Lanes at `levels` (log noise 0.05), the last seen on the last day only,
    all in group g; the day after, drawn alike, is returned apart."""
    rate = np.exp(np.log(levels) + np.random.default_rng(seed).normal(0, 0.05, (days + 1, len(levels))))
    fresh = rate[-1].copy()
    rate = rate[:-1]
    rate[:-1, -1] = np.nan
    return rate, fresh


@pytest.mark.parametrize("levels, least", [((10.0, 10.0, 12.0), 10), ((10.0, 8.0, 12.0), 10),
                                           ((10.0, 10.0, 8.0), 0), ((10.0, 10.0, 10.0), 10)])
def test_a_lane_seen_once_reaches_its_one_value_from_its_shrunk_level(levels, least):
    hits = 0
    for seed in range(20):
        rate, fresh = once_beside(levels, seed)
        model = fitted(panel(rate, groups=[["g"]] * 3), calibrate_intervals=False, quantile_levels=[0.2, 0.5, 0.8])
        stored = json.loads(model.to_json())
        pool = np.log(rate[~np.isnan(rate)])
        level = (8 * pool.mean() + math.log(rate[-1, 2])) / 9
        floor = 1.28155 * math.sqrt(((pool - pool.mean()) ** 2).mean())
        assert stored["primary_means"][2] == pytest.approx(level, rel=1e-12)
        assert stored["primary_interval_radii"][2] == pytest.approx(max(floor, abs(math.log(rate[-1, 2]) - level)),
                                                                    rel=1e-12)
        row = first_step(model, 1)[2]
        hits += row["primary_lower"] <= fresh[2] <= row["primary_upper"]
    assert hits >= least
    if levels == (10.0, 10.0, 12.0):
        assert ("`calibrate_intervals=False`, `quantile_levels=[0.2, 0.5, 0.8]`) held c's next value in "
                f"{hits} of 20 fits") in PAGE


def late_pair(seed, first=None, groups=(["g"], ["g"])):
    """The page's lanes a and b at 10 and 8 over 56 days, b first observed on
    day `first` (None: b left out)."""
    rate = np.exp(np.log([10.0, 8.0]) + 0.05 * np.random.default_rng(seed).normal(0, 1, (56, 2)))
    if first is None:
        rate, groups = rate[:, :1], groups[:1]
    else:
        rate[:first, 1] = np.nan
    lanes = rate.shape[1]
    return venlora.MarketPanelFrame(["a", "b"][:lanes], list(range(56)), ["rate", "volume"], rate, np.ones_like(rate),
                                    ["x", "y"][:lanes], ["y", "x"][:lanes], [[0, 0, 1, 1], [1, 1, 0, 0]][:lanes],
                                    [[]] * 56, hierarchy_groups=list(groups), horizon=3)


def multiplier(frame):
    return json.loads(fitted(frame, neural_epochs=0, head_epochs=5).to_json())["interval_calibration_multiplier"]


def test_a_lane_first_seen_late_leaves_the_others_multiplier():
    figures = []
    for seed in range(10):
        alone, late = multiplier(late_pair(seed)), multiplier(late_pair(seed, 46))
        assert late <= 1.25 * alone, (seed, alone, late)
        figures.append(late / alone)
    assert (f"now {multiplier(late_pair(0, 46)):.2f}, and {min(figures):.2f} to {max(figures):.2f} times the "
            "multiplier without b over ten seeds") in PAGE
    # The pooled rank is that of the refits' errors, b's left out on the cut
    # that shows it once (47 rows: b seen on day 46 alone).
    frame_rate = np.exp(np.log([10.0, 8.0]) + 0.05 * np.random.default_rng(0).normal(0, 1, (56, 2)))
    frame_rate[:46, 1] = np.nan
    ratios = []
    for cut in (47, 50, 53):
        rate = frame_rate[:cut]
        refit = fitted(venlora.MarketPanelFrame(["a", "b"], list(range(cut)), ["rate", "volume"], rate,
                                                np.ones_like(rate), ["x", "y"], ["y", "x"],
                                                [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * cut,
                                                hierarchy_groups=[["g"], ["g"]], horizon=3),
                       neural_epochs=0, head_epochs=5, calibrate_intervals=False)
        radii = json.loads(refit.to_json())["primary_interval_radii"]
        for k, row in enumerate(json.loads(refit.predict_json(3, None))):
            lane = k % 2
            if lane == 1 and np.isfinite(rate[:, 1]).sum() < 2:
                continue
            actual = frame_rate[cut - 1 + row["horizon"], lane]
            ratios.append(abs(math.log(actual) - math.log(row["primary"])) / radii[lane])
    rank = sorted(ratios)[min(-(-9 * (len(ratios) + 1) // 10), len(ratios)) - 1]
    assert multiplier(late_pair(0, 46)) == pytest.approx(max(rank, 1.0), rel=1e-12)
    # b alone in its group: on the 47-row cut its radius is the floor, and its
    # errors, millions of radii, no longer widen every band past the double range.
    assert math.isfinite(multiplier(late_pair(0, 46, groups=(["g"], ["h"]))))


def uniform_panel(seed, move, lanes=3, days=56):
    """Lanes at uniform(5, 20) levels with log noise 0.05; lane 1 (when `move`
    is given) at 8 x (1 + move x N(0, 1)) instead."""
    rng = np.random.default_rng(seed)
    levels = rng.uniform(5, 20, lanes)
    rate = levels * np.exp(rng.normal(0, 0.05, (days, lanes)))
    if move is not None:
        rate[:, 1] = 8.0 * (1 + move * rng.normal(0, 1, days))
    return rate


def pooled_rank_of_refits(rate, horizon=3):
    """The calibration's pooled 90 % rank, from refits made here on the cuts."""
    days, lanes = rate.shape
    h = max(min(days // 4, horizon), 1)
    ratios = []
    for cut in sorted({days - m * h for m in (1, 2, 3) if days - m * h >= h + 1}):
        refit = fitted(panel(rate[:cut], horizon=h), calibrate_intervals=False)
        radii = json.loads(refit.to_json())["primary_interval_radii"]
        for k, row in enumerate(json.loads(refit.predict_json(h, None))):
            actual = rate[cut - 1 + row["horizon"], k % lanes]
            ratios.append(abs(math.log(actual) - math.log(row["primary"])) / radii[k % lanes])
    ratios.sort()
    return max(ratios[min(-(-9 * (len(ratios) + 1) // 10), len(ratios)) - 1], 1.0)


@pytest.mark.parametrize("move", [1e-4, 1e-3])
def test_a_nearly_steady_lane_widens_no_other_lane(move):
    worst = []
    for seed in range(10):
        plain = first_step(fitted(panel(uniform_panel(seed, None))))
        model = fitted(panel(uniform_panel(seed, move)))
        rows, stored = first_step(model), json.loads(model.to_json())
        worst.append(max(log_width(rows[k]) / log_width(plain[k]) for k in (0, 2)))
        # The steady lane is widened by its own errors alone.
        per_lane = stored["interval_calibration_multipliers"]
        assert per_lane[0] == per_lane[2] == stored["interval_calibration_multiplier"] < per_lane[1]
    assert max(worst) <= 2.0, worst
    assert (f"with move {move:g}, {min(worst):.2f} to {max(worst):.2f} times their width when every lane is noisy"
            in PAGE), worst


def test_panels_of_noisy_lanes_pool_every_lane():
    for seed in range(40):
        rate = uniform_panel(seed, None)
        stored = json.loads(fitted(panel(rate)).to_json())
        assert "interval_calibration_multipliers" not in stored, seed
        assert stored["interval_calibration_multiplier"] == pytest.approx(pooled_rank_of_refits(rate), rel=1e-12)
