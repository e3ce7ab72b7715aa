"""What docs/geo_causal.md says of the representation report's units: its ridge
and sums of squares are in the features' own units, and the outcomes' unit and
level do not matter."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text(encoding="utf-8"))


def panel():
    rng = np.random.default_rng(13)
    regions = [f"r{i % 4}" for i in range(60)]
    x = rng.normal(size=(60, 2)) + np.array([[int(r[1]) - 1.0, 0.5 * int(r[1])] for r in regions])
    return x, 2.0 * x[:, 0] - x[:, 1] + 0.3 * rng.normal(size=60), regions


def raw_rmse(x, y, regions):
    out = json.loads(venlora.geo_causal_representation_report_value(x.tolist(), y.tolist(), regions, "r3", "cpu"))
    return out["raw_rmse"]


def held_out_least_squares_rmse(x, y, regions):
    train = np.array([r != "r3" for r in regions])
    design = np.column_stack([np.ones(len(x)), x])
    coef = np.linalg.solve(design[train].T @ design[train] + np.diag([0.0, 1e-6, 1e-6]), design[train].T @ y[train])
    return float(np.sqrt(np.mean((design[~train] @ coef - y[~train]) ** 2)))


def test_the_features_units_reach_the_raw_fit_and_the_outcomes_do_not():
    x, y, regions = panel()
    unit = raw_rmse(x, y, regions)
    assert unit == pytest.approx(held_out_least_squares_rmse(x, y, regions), rel=1e-9)
    small = raw_rmse(x * 1e-6, y, regions)
    assert small == pytest.approx(held_out_least_squares_rmse(x * 1e-6, y, regions), rel=1e-6)
    far = raw_rmse(x + 1e6, y, regions)
    # The raw sums lost digits at + 1e6 (0.3607); about the means they keep them.
    assert far == pytest.approx(unit, rel=1e-7)
    assert (round(unit, 3), round(small, 3), round(far, 4)) == (0.361, 3.626, 0.3610)
    for scale, shift in ((1e-6, 0.0), (1e6, 0.0), (1.0, 1e6)):
        assert raw_rmse(x, y * scale + shift, regions) / scale == pytest.approx(unit, rel=1e-6)
    assert ("the raw RMSE is 0.361, with the features × 1e-6 it is 3.626 (the ridge outweighs their squares and the "
            "slopes are lost), and with the features + 1e6 it is 0.3610 as at + 0 (see below); the outcomes' unit "
            "and level do not matter") in PAGE
