"""What docs/geo_core.md says of the units of the overlay's rounding: the
`precision` places are those of the score's own unit."""

import re
from pathlib import Path

import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_core.md").read_text(encoding="utf-8"))
ZONE = {"features": [{"id": "z", "geometry": {"type": "Polygon",
                                             "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]]}}]}


def score(value, **options):
    points = {"features": [{"id": "a", "geometry": {"type": "Point", "coordinates": [1.0, 2.0]},
                            "properties": {"v": value}}]}
    return venlora.weighted_overlay(points, ZONE, {"v": 1.0}, **options)["features"][0]["boost_score"]


@pytest.mark.parametrize("unit, precision, expected", [
    (1.0, 6, 1.234567), (1e-6, 6, 1e-06), (1e-6, 12, 1.234567e-06), (1e6, 6, 1234567.0)])
def test_the_overlay_rounds_in_the_scores_own_unit(unit, precision, expected):
    assert score(1.234567 * unit, precision=precision) == pytest.approx(expected, rel=1e-15)
    assert ("a score of 1.234567 keeps every digit at the default 6, and the same point with its properties × 1e-6 "
            "scores 1e-06, so give small scores a larger `precision` (12 keeps 1.234567e-06)") in PAGE
