"""What docs/geo_st.md says of the market calibration beside one lane much
noisier than the others, or first seen late in its group: its latest radius,
3 times or more above the rest, sits above a gap of its own, so the other lanes
are measured against it, set apart where their errors lift its rank, and its
errors alone set the shared multiplier; the bands' coverage of the next days."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from test_market_band_footing_page_rules import fitted, panel

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())
SEEDS = range(20)


def noisier_lane(seed, factor, days=56, ahead=3):
    """The page's three lanes at `uniform(5, 20)` levels with log noise 0.05
    (`default_rng(seed)`, levels drawn first), lane b's noise times `factor`,
    and the next `ahead` days drawn alike after them."""
    rng = np.random.default_rng(seed)
    levels = rng.uniform(5, 20, 3)
    noise, after = rng.normal(0, 0.05, (days, 3)), rng.normal(0, 0.05, (ahead, 3))
    noise[:, 1] *= factor
    after[:, 1] *= factor
    return levels * np.exp(noise), levels * np.exp(after)


def late_lane(seed, first, days=56, ahead=3):
    """The page's late-lane pair: a and b at 10 and 8 (log noise 0.05,
    `default_rng(seed)`), both in group g, b first observed on day `first`."""
    rng = np.random.default_rng(seed)
    rate = np.exp(np.log([10.0, 8.0]) + 0.05 * rng.normal(0, 1, (days, 2)))
    after = np.exp(np.log([10.0, 8.0]) + 0.05 * rng.normal(0, 1, (ahead, 2)))
    rate[:first, 1] = np.nan
    return rate, after


def late_frame(rate, horizon=3):
    days = rate.shape[0]
    return venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate, np.ones_like(rate),
                                    ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * days,
                                    hierarchy_groups=[["g"], ["g"]], horizon=horizon)


KINDS = {"noisier": (lambda rate, horizon=3: panel(rate, horizon=horizon), {}),
         "late": (late_frame, dict(neural_epochs=0, head_epochs=5))}


def rank(ratios):
    """The split-conformal 90 % rank, the largest past n, at least 1."""
    ratios = sorted(ratios)
    return max(ratios[min(-(-9 * (len(ratios) + 1) // 10), len(ratios)) - 1], 1.0)


def refits(kind, rate, horizon=3):
    """Each lane's error ratios on the calibration's cuts, refitted here (the
    errors of a lane a cut shows fewer than twice left out), and the latest
    cut's radii."""
    make, settings = KINDS[kind]
    days, lanes = rate.shape
    h = max(min(days // 4, horizon), 1)
    errors = [[] for _ in range(lanes)]
    for cut in sorted({days - m * h for m in (1, 2, 3) if days - m * h >= h + 1}):
        refit = fitted(make(rate[:cut], horizon=h), calibrate_intervals=False, **settings)
        radii = json.loads(refit.to_json())["primary_interval_radii"]
        for k, row in enumerate(json.loads(refit.predict_json(h, None))):
            lane = k % lanes
            if np.isfinite(rate[:cut, lane]).sum() < 2:
                continue
            actual = rate[cut - 1 + row["horizon"], lane]
            errors[lane].append(abs(math.log(actual) - math.log(row["primary"])) / radii[lane])
    return errors, radii


def fit_and_cover(kind, rate, after):
    make, settings = KINDS[kind]
    model = fitted(make(rate), **settings)
    stored = json.loads(model.to_json())
    lanes = rate.shape[1]
    hits = np.zeros(lanes)
    for k, row in enumerate(json.loads(model.predict_json(len(after), None))):
        hits[k % lanes] += row["primary_lower"] <= after[row["horizon"] - 1, k % lanes] <= row["primary_upper"]
    return stored["interval_calibration_multiplier"], stored.get("interval_calibration_multipliers"), \
        hits / len(after)


def median_rule_sets_apart(errors, radii):
    """Whether the rule of builds before this one, each lane against the lower
    median of the other lanes' radii alone, sets a lane apart: a lane steadier
    than a third of that median, or one whose median ratio passes twice both 1
    and the others' 90 % rank."""
    for k in range(len(radii)):
        others = sorted(radii[j] for j in range(len(radii)) if j != k)
        steady = radii[k] < sorted(others)[(len(others) - 1) // 2] / 3
        rest = [e for j in range(len(radii)) if j != k for e in errors[j]]
        off = len(errors[k]) >= 3 and np.median(errors[k]) > 2 * rank(rest)
        if steady or off:
            return True
    return False


def check_the_split(kind, rate, pooled, per_lane, loud):
    """Where lanes are set apart, the loud lane's latest radius is 3 times or
    more above every other's, its errors alone give the pooled rank, and each
    other lane takes its own rank where its errors lift the loud lane's."""
    errors, radii = refits(kind, rate)
    if kind == "noisier":
        # Among three lanes the loud one is never the others' median.
        assert not median_rule_sets_apart(errors, radii)
    if per_lane is None:
        assert pooled == pytest.approx(rank([e for lane in errors for e in lane]), rel=1e-12)
        return
    assert all(radii[loud] >= 3 * radii[k] for k in range(len(radii)) if k != loud), radii
    assert pooled == pytest.approx(rank(errors[loud]), rel=1e-12)
    for k in range(len(radii)):
        if k != loud:
            lifts = rank(errors[loud] + errors[k]) > rank(errors[loud])
            assert per_lane[k] == pytest.approx(rank(errors[k]) if lifts else pooled, rel=1e-12), k
    assert per_lane[loud] == pooled


def percent(values):
    low, high = f"{100 * min(values):.0f} %", f"{100 * max(values):.0f} %"
    return low if low == high else f"{low} to {high}"


def test_a_much_noisier_lane_sets_the_others_apart():
    counts, pairs, cover = [], [], []
    for factor in (4, 5, 6):
        apart, both, hits = 0, 0, []
        for seed in SEEDS:
            rate, after = noisier_lane(seed, factor)
            pooled, per_lane, hit = fit_and_cover("noisier", rate, after)
            check_the_split("noisier", rate, pooled, per_lane, loud=1)
            apart += per_lane is not None
            both += per_lane is not None and per_lane[0] != pooled and per_lane[2] != pooled
            hits.append(hit)
        counts.append(apart)
        pairs.append(both)
        cover.append(np.mean(hits, axis=0))
    cover = np.array(cover)
    stated = (f"With lane b's log noise 4, 5 or 6 times the others' (its draws times that factor, seeds 0 to 19), "
              f"{counts[0]}, {counts[1]} and {counts[2]} of 20 panels set lanes apart (a and c both in {pairs[0]}, {pairs[1]} "
              f"and {pairs[2]} of them), where the rule of the other "
              f"lanes' median alone, that of builds before this one, sets apart none of them; the bands hold "
              f"{percent(cover[:, [0, 2]].ravel())} of a's and c's next 3 days, drawn alike after the 56, and "
              f"{percent(cover[:, 1])} of b's (means over the 20 seeds)")
    assert stated in PAGE, stated
    assert min(counts) > 0


def test_a_lane_first_seen_late_sets_the_others_apart():
    counts, cover = [], []
    for first in (43, 44, 45):
        apart, hits = 0, []
        for seed in SEEDS:
            rate, after = late_lane(seed, first)
            pooled, per_lane, hit = fit_and_cover("late", rate, after)
            check_the_split("late", rate, pooled, per_lane, loud=1)
            apart += per_lane is not None
            hits.append(hit)
        counts.append(apart)
        cover.append(np.mean(hits, axis=0))
    cover = np.array(cover)
    stated = (f"b first observed on day 43, 44 or 45 sets a apart in {counts[0]}, {counts[1]} and {counts[2]} of 20 "
              f"seeds; the bands hold {percent(cover[:, 0])} of a's next 3 days and {percent(cover[:, 1])} of b's")
    assert stated in PAGE, stated
    assert sum(counts) > 0
