"""What docs/geostats.md says of how a neighbourhood is judged: each
neighbour-limited and leave-one-out system on its own sites against 2^16 of
their spread, the far cluster it mends, how far below the bound the
neighbourhoods of plots about the origin stay, and the limit just under it."""

import re
from pathlib import Path

import numpy as np
import pytest

from kriging_reference import exact_krige
from test_kriging_far_neighbourhoods import SINGULAR, five_in_survey

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
BOUND = 65536.0


def sci(x):
    """A figure as the page writes it: two digits, the exponent without padding."""
    return re.sub(r"e([+-])0*(\d)", lambda m: "e" + m.group(1).replace("+", "") + m.group(2), f"{x:.1e}")


def off(at, k):
    """(mean, |mean - the same doubles in 90 digits| / the data's range 4) of the five twin sites."""
    row, five, target = five_in_survey(at, k, 1e-10, "exponential")
    assert not isinstance(row, str), row
    return row[2], abs(row[2] - exact_krige(five, target, "exponential", 2.0 * k, 0.0, 1.5, "linear")) / 4.0


def test_the_page_says_each_neighbourhood_is_judged_on_its_own_sites():
    assert ("each neighbour-limited system and each leave-one-out system (the sites left in when one is held out, "
            "with or without a neighbour limit) is judged on its own sites. Where the mean of its x, or of its y, "
            "lies more than 2¹⁶ (65,536) times their spread from 0") in PAGE
    assert "such a system is judged on its own sites as well (below)" in PAGE


def test_the_far_five_inside_the_survey_give_the_pages_figures():
    answers = {k: off((5e5, 9e6), k) for k in (1e-3, 1.0)}
    shown = {f"{mean:.5f}" for mean, _ in answers.values()}
    assert len(shown) == 1
    worst = max(e for _, e in answers.values())
    assert (f"predict {shown.pop()} with the whole map in units of 1e-3 or 1, within {sci(worst)} of the data's range "
            f"of the same doubles solved in 90 digits, where the last release gave 0.99752 and 0.48809") in PAGE
    for k in (1e-3, 1.0):
        assert five_in_survey((5e5, 9e6), k, 1e-10, "gaussian")[0] == SINGULAR
    assert 'with the "gaussian" model they are refused, as before' in PAGE


def own_levels(count, trials=20000):
    """The larger of |mean x| and |mean y| over their spread, for the `count`
    nearest sites of one target on each of the page's plots."""
    rng = np.random.default_rng(0)
    side = 10.0
    shift = rng.integers(-5, 6, (trials, 1, 2)) * side
    sites = rng.uniform(0.0, side, (trials, 40, 2)) + shift
    targets = rng.uniform(0.0, side, (trials, 1, 2)) + shift
    d = np.hypot(*(sites - targets).transpose(2, 0, 1))
    near = np.take_along_axis(sites, np.argsort(d, axis=1, kind="stable")[:, :count, None], axis=1)
    mean = near.mean(axis=1, keepdims=True)
    distance = np.sort(np.abs(near - mean), axis=1)
    spread = distance[:, count // 2]
    spread = np.where(spread > 0.0, spread, distance[:, -1])
    return np.max(np.abs(mean[:, 0]) / spread, axis=1)


def test_the_neighbourhoods_of_plots_about_the_origin_stay_below_the_bound():
    three = own_levels(3).max()
    more = max(own_levels(c).max() for c in (4, 5, 8, 16))
    assert three < BOUND and more < BOUND
    assert (f"the 3 nearest sites of a target lie at most {sci(three)} of their spread from 0, the 4, 5, 8 or 16 "
            f"nearest at most {sci(more)}") in PAGE


@pytest.mark.parametrize("share", [0.99, 1.01])
def test_the_limit_just_under_the_bound(share):
    # The five's x lie 0.6 from their own mean with a median distance of 0.6.
    at = 0.6 * BOUND * share - 0.6
    mean, error = off((at, at), 1.0)
    if share < 1.0:
        assert (f"until their x lie 0.99 × 2¹⁶ of their spread from 0 (about {at:,.0f}), predict {mean:.5f} at (1, 1) "
                f"in units of 1, {sci(error)} of the data's range off the same doubles' answer") in PAGE
    else:
        assert f"at 1.01 × 2¹⁶ they are centred, and off by {sci(error)}" in PAGE
