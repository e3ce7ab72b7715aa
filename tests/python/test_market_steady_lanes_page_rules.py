"""What docs/geo_st.md says of the market calibration where steady lanes are
as many as the noisy ones, or more: each steady lane is measured against the
lanes that are not steady (those above the widest gap between the pooled
lanes' radii, when that gap is at least 3), so it takes its own rank and the
noisy lanes the rank of their own errors, as with fewer steady lanes."""

import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text())

FIVE = (10.0, 8.0, 12.0, 6.0, 14.0)
THREE = (10.0, 8.0, 12.0)
POINTS = {"x": (0.0, 0.0), "y": (1.0, 0.0), "z": (0.0, 1.0)}
ORIGINS, DESTINATIONS = ["x", "x", "y", "y", "z", "z"], ["y", "z", "z", "x", "x", "y"]


def rates(seed, levels, steady=(), move=1e-4, days=56):
    """Log noise 0.05 about each level (`default_rng(seed)`), then the steady
    lanes redrawn at level x (1 + move x N(0, 1)), in lane order."""
    rng = np.random.default_rng(seed)
    rate = np.asarray(levels) * np.exp(rng.normal(0, 0.05, (days, len(levels))))
    for k in steady:
        rate[:, k] = levels[k] * (1 + move * rng.normal(0, 1, days))
    return rate


def frame(rate, horizon=3):
    days, lanes = rate.shape
    o, d = ORIGINS[:lanes], DESTINATIONS[:lanes]
    return venlora.MarketPanelFrame([chr(97 + k) for k in range(lanes)], list(range(days)), ["rate", "volume"], rate,
                                    np.full(rate.shape, 20.0), o, d, [[*POINTS[a], *POINTS[b]] for a, b in zip(o, d)],
                                    [[]] * days, horizon=horizon)


def fitted(rate, **settings):
    model = venlora.MarketStructureForecaster(**settings)
    model.fit(frame(rate))
    return model


def rank(ratios):
    """The split-conformal 90 % rank: the ceil(9 (n + 1) / 10)-th smallest,
    the largest past n, at least 1."""
    ratios = sorted(ratios)
    k = -(-9 * (len(ratios) + 1) // 10)
    return max(ratios[min(k, len(ratios)) - 1], 1.0)


def refit_errors(rate, horizon=3):
    """Each lane's error ratios, from refits made here on the calibration's cuts,
    and the radii of the latest cut."""
    days, lanes = rate.shape
    h = max(min(days // 4, horizon), 1)
    errors = [[] for _ in range(lanes)]
    for cut in sorted({days - m * h for m in (1, 2, 3) if days - m * h >= h + 1}):
        refit = venlora.MarketStructureForecaster(calibrate_intervals=False)
        refit.fit(frame(rate[:cut], horizon=h))
        radii = json.loads(refit.to_json())["primary_interval_radii"]
        for k, row in enumerate(json.loads(refit.predict_json(h, None))):
            actual = rate[cut - 1 + row["horizon"], k % lanes]
            errors[k % lanes].append(abs(math.log(actual) - math.log(row["primary"])) / radii[k % lanes])
    return errors, radii


def multipliers(model):
    stored = json.loads(model.to_json())
    return stored["interval_calibration_multiplier"], stored.get("interval_calibration_multipliers")


# Three and four steady lanes of five, two beside one noisy lane; the two of
# five and three of six that the median of the other lanes already set apart
# follow the same rule.
CASES = [(FIVE, (0, 1, 2)), (FIVE, (0, 1, 2, 3)), (THREE, (0, 1)), (THREE, (1, 2)), (FIVE, (0, 1)),
         (FIVE + (9.0,), (0, 1, 2))]


@pytest.mark.parametrize("move", [1e-3, 1e-4])
@pytest.mark.parametrize("levels, steady", CASES)
def test_steady_lanes_leave_the_noisy_lanes_the_rank_of_their_own_errors(levels, steady, move):
    noisy = [k for k in range(len(levels)) if k not in steady]
    for seed in range(10):
        rate = rates(seed, levels, steady, move)
        pooled, per_lane = multipliers(fitted(rate))
        errors, radii = refit_errors(rate)
        # The radii fall apart between the steady lanes and the noisy ones.
        assert max(radii[k] for k in steady) * 3 <= min(radii[k] for k in noisy), (seed, radii)
        # A steady lane whose errors lift the noisy lanes' rank takes the rank
        # of its own; the noisy lanes share the rank of theirs.
        rest = [e for k in noisy for e in errors[k]]
        assert pooled == pytest.approx(rank(rest), rel=1e-12), seed
        for k in steady:
            lifts = rank(rest + errors[k]) > rank(rest)
            own = per_lane[k] if per_lane else pooled
            assert own == pytest.approx(rank(errors[k]) if lifts else pooled, rel=1e-12), (seed, k)
        assert per_lane is not None and all(per_lane[k] == pooled for k in noisy), seed
        # Those noisy lanes' own errors rank alike when every lane is noisy,
        # and a noisy lane of five or of three is banded as in that panel.
        plain_rate = rates(seed, levels)
        plain_errors, _ = refit_errors(plain_rate)
        own_plain = rank([e for k in noisy for e in plain_errors[k]])
        assert own_plain / 1.5 <= pooled <= 1.5 * own_plain, (seed, pooled, own_plain)
        if len(noisy) == 1:
            plain, _ = multipliers(fitted(plain_rate))
            assert pooled <= 1.5 * plain, (seed, pooled, plain)


@pytest.mark.parametrize("lanes", [3, 5, 6])
def test_panels_of_noisy_lanes_keep_the_one_pooled_rank(lanes):
    for seed in range(10):
        rate = rates(seed, (FIVE + (9.0,))[:lanes] if lanes > 3 else THREE)
        errors, radii = refit_errors(rate)
        gaps = np.sort(radii)[1:] / np.sort(radii)[:-1]
        assert gaps.max() < 3, (seed, radii)
        pooled, per_lane = multipliers(fitted(rate))
        assert per_lane is None, seed
        assert pooled == pytest.approx(rank([e for lane in errors for e in lane]), rel=1e-12), seed


def band(model, lane):
    row = json.loads(model.predict_json(3, None))[lane]
    return [round(row["primary_lower"], 2), round(row["primary_upper"], 2)]


def test_the_page_gives_the_steady_lane_figures():
    figures = {}
    for steady in ((), (0, 1), (0, 1, 2), (0, 1, 2, 3)):
        model = fitted(rates(0, FIVE, steady))
        pooled, per_lane = multipliers(model)
        figures[steady] = (round(pooled, 2), per_lane and [round(m, 1) for m in per_lane[:len(steady)]], band(model, 4))
    assert figures[()] == (1.76, None, [12.37, 16.05])
    assert figures[(0, 1)] == (1.77, [129.7, 29.0], [12.42, 16.14])
    assert figures[(0, 1, 2)] == (3.06, [135.4, 68.6, 95.8], [11.29, 17.77])
    assert figures[(0, 1, 2, 3)] == (1.84, [40.9, 69.6, 34.3, 63.0], [12.48, 16.38])
    # d's and e's own errors, with every lane noisy, rank at 2.94 of their radii.
    errors, _ = refit_errors(rates(0, FIVE))
    assert round(rank(errors[3] + errors[4]), 2) == 2.94
    apart, ratio = {}, {}
    for move in (1e-3, 1e-4):
        counts, shares = 0, []
        for seed in range(20):
            pooled, per_lane = multipliers(fitted(rates(seed, THREE, (0, 1), move)))
            plain, _ = multipliers(fitted(rates(seed, THREE)))
            counts += bool(per_lane) and min(per_lane[:2]) > pooled
            shares.append(pooled / plain)
        apart[move], ratio[move] = counts, (round(min(shares), 2), round(max(shares), 2))
    assert apart == {1e-3: 19, 1e-4: 20}
    assert ratio == {1e-3: (0.55, 1.63), 1e-4: (0.55, 1.62)}
    for text in ("now 3.06 (e [11.29, 17.77]; a, b and c 135.4, 68.6 and 95.8)",
                 "now 1.84 (e [12.48, 16.38])",
                 "two steady lanes of five keep 1.77 and [12.42, 16.14]",
                 "with every lane noisy, rank at 2.94 of their radii",
                 "20 of 20 seeds set both apart at move 1e-4 and 19 of 20 at 1e-3",
                 "0.55 to 1.62 times the multiplier of the same panel with every lane noisy (0.55 to 1.63 at 1e-3)"):
        assert text in PAGE, text
