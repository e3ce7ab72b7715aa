"""What docs/geostats.md says of universal kriging far from the origin: the basis
a far system is solved in, what that mends of the raw basis, and the limit left
where the origin's raw test and the far system's centred one straddle the bound."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
SINGULAR = ("invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
            "variogram scale, or nugget")
AT = np.array([5e5, 9e6])
VALUES = [1.0, 3.0, -1.0, 0.5, 2.0]


def sci(x):
    """A figure as the page writes it: two digits, the exponent without padding."""
    return re.sub(r"e([+-])0*(\d)", lambda m: "e" + m.group(1).replace("+", "") + m.group(2), f"{x:.1e}")


def kriged(sites, values, targets, model, model_range):
    """The means at the targets under a linear drift at nugget 0, or None where refused."""
    obs = [(float(x), float(y), float(z)) for (x, y), z in zip(sites, values)]
    try:
        rows = venlora.utility_ordinary_kriging_predict_detailed(
            obs, [(float(x), float(y)) for x, y in targets], range=model_range, sill=1.0, nugget=0.0,
            variogram_model=model, drift="linear")
    except ValueError as err:
        assert str(err) == SINGULAR
        return None
    return np.array([r[2] for r in rows])


def five_sites(gap, offset, k):
    """The page's five sites, the twin `gap` from (0, 0), moved by offset, the whole map in units k."""
    sites = [(0.0, 0.0), (gap, 0.0), (1.0, 0.0), (0.0, 2.0), (2.0, 2.0)]
    obs = [((x + offset[0]) * k, (y + offset[1]) * k, z) for (x, y), z in zip(sites, VALUES)]
    rows = venlora.utility_ordinary_kriging_predict_detailed(
        obs, [((1.0 + offset[0]) * k, (1.0 + offset[1]) * k)], range=2.0 * k, sill=1.5, nugget=0.0,
        variogram_model="exponential", drift="linear")
    return rows[0][2]


def test_the_five_sites_far_from_the_origin_give_the_origins_answer():
    origin = {k: five_sites(1e-10, (0.0, 0.0), k) for k in (1e-6, 1e-3, 1.0)}
    far = {k: five_sites(1e-10, (5e5, 9e6), k) for k in (1e-6, 1e-3, 1.0)}
    assert all(abs(far[k] - origin[k]) <= 1e-5 * origin[k] for k in far)
    shown = {f"{a:.5f}" for a in (*far.values(), *origin.values())}
    assert len(shown) == 1
    assert (f"the whole map moved to (5e5, 9e6) in units of 1e-6, 1e-3 or 1, predict {shown.pop()} at (1, 1) in each "
            f"unit, as about the origin, where the last release gave 0.38921, 0.73054 and 0.58645") in PAGE


def random_plot(seed):
    """8 to 40 sites on a square of side 1, 10 or 100, one of three models at range
    side / 4, half of them with a near twin of the first site 1e-9 to 1e-6 of the side
    away; three targets. Returned at (5e5, 9e6), and the same doubles moved back to
    the origin (each coordinate minus the offset: exact)."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(8, 41))
    side = float(rng.choice([1.0, 10.0, 100.0]))
    model = str(rng.choice(["exponential", "gaussian", "spherical"]))
    xy = rng.uniform(0.0, side, (n, 2))
    if rng.integers(0, 2):
        gap, angle = side * 10.0 ** rng.uniform(-9.0, -6.0), rng.uniform(0.0, 2.0 * np.pi)
        xy = np.vstack([xy, xy[0] + gap * np.array([np.cos(angle), np.sin(angle)])])
    z = np.sin(3.0 * xy[:, 0] / side) + np.cos(2.0 * xy[:, 1] / side) + 0.1 * rng.standard_normal(len(xy))
    targets = rng.uniform(0.0, side, (3, 2))
    far, far_targets = xy + AT, targets + AT
    return (far, far_targets), (far - AT, far_targets - AT), z, model, side / 4.0


PLOTS = 2000


def test_random_plots_far_from_the_origin_are_answered_as_about_it_or_refused_near_the_bound():
    answered = gained = 0
    worst = {"gaussian": 0.0, "exponential": 0.0, "spherical": 0.0}
    refused = []
    for seed in range(PLOTS):
        (far, far_targets), (near, near_targets), z, model, model_range = random_plot(seed)
        about, away = kriged(near, z, near_targets, model, model_range), kriged(far, z, far_targets, model, model_range)
        if about is None:
            gained += away is not None
            continue
        answered += 1
        if away is None:
            refused.append((seed, len(z), model, model_range * 4.0, float(np.hypot(*(near[-1] - near[0]))),
                            float(about[0]), float(z.min()), float(z.max())))
        else:
            worst[model] = max(worst[model], float(np.max(np.abs(about - away)) / np.ptp(z)))
    assert gained == 0
    assert len(refused) == 1
    seed, count, model, side, gap, first, low, high = refused[0]
    assert model == "gaussian" and count == 10
    assert (f"Among {PLOTS:,} random plots (`default_rng(seed)`, seeds 0 to {PLOTS - 1:,}: 8 to 40 sites on a square "
            f"of side 1, 10 or 100, the exponential, gaussian or spherical model at range side / 4, nugget 0, half "
            f"with a near twin 1e-9 to 1e-6 of the side from the first site, three targets), the origin answers "
            f"{answered:,} and 1 of them is refused at (5e5, 9e6): seed {seed}, ten gaussian sites on a "
            f"{side:.0f}-unit plot with a twin {sci(gap)} apart, whose answers about the origin "
            f"({first:.1f} for data in [{low:.1f}, {high:.1f}]) are rounding.".replace("(-", "(−")) in PAGE
    assert (f"The others agree with the same doubles about the origin within {sci(worst['gaussian'])} of the data's "
            f"range (the gaussian plots; the exponential within {sci(worst['exponential'])} and the spherical within "
            f"{sci(worst['spherical'])}), where the last release was off by up to 96 times the range.") in PAGE


def edge_range(sites, values, targets):
    """The largest gaussian range, to about 1e-12 of it, that the origin answers, or None."""
    low, high = 0.1, 1e4
    if kriged(sites, values, targets, "gaussian", low) is None or kriged(sites, values, targets, "gaussian", high):
        return None
    for _ in range(45):
        middle = np.sqrt(low * high)
        if kriged(sites, values, targets, "gaussian", middle) is None:
            high = middle
        else:
            low = middle
    return low


def test_gaussian_plots_just_below_the_origins_edge_are_answered_far_from_it():
    answered = refused = 0
    worst = 0.0
    for seed in range(40):
        rng = np.random.default_rng(1000 + seed)
        xy = rng.uniform(0.0, 10.0, (12, 2))
        z = np.sin(xy[:, 0]) + np.cos(0.7 * xy[:, 1]) + 0.1 * rng.standard_normal(12)
        targets = rng.uniform(0.0, 10.0, (3, 2))
        far, far_targets = xy + AT, targets + AT
        near, near_targets = far - AT, far_targets - AT
        edge = edge_range(near, z, near_targets)
        assert edge is not None
        for j in range(16):
            model_range = edge * (1.0 - 0.03 * j / 16)
            about = kriged(near, z, near_targets, "gaussian", model_range)
            if about is None:
                continue
            answered += 1
            away = kriged(far, z, far_targets, "gaussian", model_range)
            if away is None:
                refused += 1
            else:
                worst = max(worst, float(np.max(np.abs(about - away)) / np.ptp(z)))
    assert refused == 0
    assert (f"each kriged at 16 ranges spaced over the 3 % below the range at which the origin first refuses it, give "
            f"{answered} systems that the origin answers and none refused at (5e5, 9e6), where they agree with the "
            f"same doubles about the origin within {sci(worst)} of the data's range") in PAGE


def test_the_page_states_the_limit_the_last_release_recorded():
    assert ("The last release recorded that a linear-drift system within about 6 % of 2⁴⁸ about the origin may be "
            "refused far from it: in 40 gaussian plots at nugget 0, 28 of 608 systems within 3 % of the origin's edge "
            "were refused at (5e5, 9e6), and among 4,000 random plots 5 of 3,606, all 1-unit plots with near-twins."
            ) in PAGE
    assert ("an accepted far system is solved in that basis alone, and one the centred test refuses is refused"
            in PAGE)


GRID = 2.0 ** -20


def thirty_sites():
    """30 sites and 3 targets drawn on the unit square by default_rng(0), put on a grid
    of 2^-20 so that every move below by a multiple of it, and every difference of the
    moved coordinates, is exact."""
    rng = np.random.default_rng(0)
    sites = np.round(rng.uniform(size=(30, 2)) / GRID) * GRID
    return sites, np.round(rng.uniform(size=(3, 2)) / GRID) * GRID


def kriged_bits(sites, targets, dx):
    moved, at = sites + [dx, 0.0], targets + [dx, 0.0]
    z = np.sin(3.0 * sites[:, 0]) + np.cos(2.0 * sites[:, 1])
    return [float(v).hex() for v in kriged(moved, z, at, "exponential", 0.5)]


def test_an_even_count_is_spread_by_the_upper_middle_distance():
    sites, targets = thirty_sites()
    distances = np.abs(sites[:, 0] - sites[:, 0].mean())
    mean_of_two, upper = np.median(distances), np.sort(distances)[len(distances) // 2]
    assert upper > mean_of_two
    ratios = {}
    for name, spread in (("mean of the two", mean_of_two), ("upper", upper)):
        dx = np.round((16.1 * spread - sites[:, 0].mean()) / GRID) * GRID
        x = sites[:, 0] + dx
        ratios[name] = (x.mean() / np.median(np.abs(x - x.mean())), x.mean() / upper)
        # The centred basis takes the mean off exactly, so a move along x by 2^-10 (which
        # keeps the survey on its side of 16) leaves its answers to the bit; the raw
        # columns [1, x, y] take the move into their last digits.
        kept = kriged_bits(sites, targets, dx) == kriged_bits(sites, targets, dx + 2.0 ** -10)
        assert kept == (name == "upper"), name
    # 16.1 by the mean of the two is 15.4 by the upper middle, below 16: the raw basis.
    assert f"{ratios['mean of the two'][0]:.1f}" == "16.1" and f"{ratios['mean of the two'][1]:.1f}" == "15.4"
    assert f"{ratios['upper'][1]:.1f}" == "16.1"
    assert ("(the spread the median distance from that mean, for an even count the upper of the two middle distances: "
            "30 sites drawn on the unit square by `default_rng(0)` and moved along x to 16.1 times the mean of the two "
            "lie 15.4 times the upper from 0 and keep the raw basis;") in PAGE
