"""What docs/geostats.md says of kriging systems solved just below the condition
bound: how far their answers lie from the exact solution, worked here in 90-digit
decimal arithmetic from the same double inputs, and how far they move with the
unit of the values."""

import re
from decimal import Decimal, localcontext
from pathlib import Path

import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
VALUES = [1.0, 3.0, -1.0, 0.5, 2.0]
UNITS = [10.0 ** p for p in range(-6, 7)]


def sites(gap):
    return [(0.0, 0.0), (gap, 0.0), (1.0, 0.0), (0.0, 2.0), (2.0, 2.0)]


def semivariance(model, h, model_range=Decimal(2), sill=Decimal("1.5")):
    if h == 0:
        return Decimal(0)
    if model == "gaussian":
        return sill * (1 - (-((h / model_range) ** 2)).exp())
    if model == "exponential":
        return sill * (1 - (-(h / model_range)).exp())
    q = h / model_range                                             # spherical
    return sill if q >= 1 else sill * (Decimal("1.5") * q - Decimal("0.5") * q ** 3)


def exact(model, gap, query=(1.0, 1.0)):
    """Ordinary kriging at the query, the system solved by Gauss-Jordan in 90 digits."""
    with localcontext() as ctx:
        ctx.prec = 90
        points = [(Decimal(x), Decimal(y)) for x, y in sites(gap)]
        target = (Decimal(query[0]), Decimal(query[1]))

        def dist(a, b):
            return ((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2).sqrt()

        n = len(points)
        rows = [[semivariance(model, dist(p, q)) for q in points] + [Decimal(1), semivariance(model, dist(p, target))]
                for p in points] + [[Decimal(1)] * n + [Decimal(0), Decimal(1)]]
        for c in range(n + 1):
            pivot = max(range(c, n + 1), key=lambda r: abs(rows[r][c]))
            rows[c], rows[pivot] = rows[pivot], rows[c]
            for r in range(n + 1):
                if r != c:
                    f = rows[r][c] / rows[c][c]
                    rows[r] = [a - f * b for a, b in zip(rows[r], rows[c])]
        weights = [rows[i][n + 1] / rows[i][i] for i in range(n)]
        return float(sum(w * Decimal(v) for w, v in zip(weights, VALUES)))


def kriged(model, gap, k=1.0):
    observations = [(x, y, v * k) for (x, y), v in zip(sites(gap), VALUES)]
    rows = venlora.utility_ordinary_kriging_predict_detailed(observations, [(1.0, 1.0)], range=2.0, sill=1.5 * k * k,
                                                            nugget=0.0, variogram_model=model)
    return rows[0][2] / k


def test_the_exact_reference_is_the_system_the_library_solves():
    # A well-conditioned system: the library and the 90-digit solve agree to rounding.
    for model in ("exponential", "spherical", "gaussian"):
        assert kriged(model, 0.5) == pytest.approx(exact(model, 0.5), rel=1e-12)


def test_the_gaussian_twins_below_the_bound_are_off_as_the_page_says():
    got, truth = kriged("gaussian", 1e-6), exact("gaussian", 1e-6)
    off = abs(got - truth) / abs(truth)
    assert (f"Twins 1e-6 apart (condition 7.7e13) are solved: {got:.2f} at (1, 1), wild, for the system's exact "
            f"solution of {truth:.2f} ({off:.1e} of it off)".replace("e-04", "e-4")) in PAGE
    assert 1e-4 < off < 1e-2


def test_the_exponential_and_spherical_twins_move_with_the_unit_as_the_page_says():
    spans, truths = [], []
    for model in ("exponential", "spherical"):
        answers = [kriged(model, 1e-12, k) for k in UNITS]
        spans.append((min(answers), max(answers)))
        truths.append(exact(model, 1e-12))
        # The bound lets rounding through: the answers leave the exact one in the fourth digit.
        assert max(abs(a - truths[-1]) for a in answers) > 1e-4 * abs(truths[-1])
        assert max(abs(a - truths[-1]) for a in answers) < 1e-2 * abs(truths[-1])
    (e_lo, e_hi), (s_lo, s_hi) = spans
    assert (f"the exponential and spherical twins 1e-12 apart predict {e_lo:.5f} to {e_hi:.5f} and {s_lo:.5f} to "
            f"{s_hi:.5f} with the values × 1e-6 … × 1e6 (each power of ten), for exact answers of {truths[0]:.5f} "
            f"and {truths[1]:.5f}") in PAGE
    assert ("The bound lets that much rounding through: an answer of a system below it may be off from the exact "
            "solution in its fourth or third digit, and move that much from one unit to another, up to a few per "
            "cent near 2⁴⁸.") in PAGE
