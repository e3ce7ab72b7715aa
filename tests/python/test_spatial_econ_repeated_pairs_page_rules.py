"""What docs/spatial_econ.md says of a (row, column) pair given in more than
one SpatialWeights triplet: the values are summed into one entry."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "spatial_econ.md").read_text(encoding="utf-8"))


@pytest.mark.parametrize("standardise,summed,single", [(True, -0.3284, -0.3325), (False, -0.1611, -0.1662)])
def test_a_repeated_pair_is_summed_into_one_entry(standardise, summed, single):
    rng = np.random.default_rng(0)
    n = 30
    x = rng.standard_normal((n, 2))
    y = x @ [1.0, -0.5] + rng.standard_normal(n)
    rows = list(range(n)) * 2
    cols = [(i + 1) % n for i in range(n)] + [(i - 1) % n for i in range(n)]

    def rho(r, c, v):
        model = venlora.SpatialLagRegressor()
        model.fit(x, y, venlora.SpatialWeights(n, n, r, c, v, row_standardize=standardise))
        return json.loads(model.diagnostics_json())["rho"]

    twice = rho(rows + [0], cols + [1], [1.0] * (2 * n + 1))
    assert twice == rho(rows, cols, [2.0] + [1.0] * (2 * n - 1))
    assert round(twice, 4) == summed and round(rho(rows, cols, [1.0] * (2 * n)), 4) == single
    assert ("the triplet (0, 1, 1.0) given twice fits the lag model's ρ of −0.3284, that of (0, 1, 2.0) once, "
            "against −0.3325 with it once (−0.1611 and −0.1662 with `row_standardize=False`)" in PAGE)
