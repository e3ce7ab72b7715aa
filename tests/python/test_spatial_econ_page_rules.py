"""The rules that docs/spatial_econ.md states about the weights' diagonal and
the instruments of the two-stage least squares, against NumPy."""

import json

import numpy as np
import pytest

import venlora


@pytest.mark.parametrize("rows,cols,values", [([0, 1], [0, 0], [1.0, 1.0]), ([0, 1], [1, 1], [1.0, -0.5])])
def test_a_self_loop_is_refused(rows, cols, values):
    with pytest.raises(ValueError) as caught:
        venlora.SpatialWeights(2, 2, rows, cols, values)
    assert str(caught.value) == "spatial econometric weights must have a zero diagonal"


def test_zero_diagonal_triplets_are_dropped():
    weights = venlora.SpatialWeights(2, 2, [0, 1, 1, 0], [0, 0, 1, 1], [0.0, 1.0, -0.0, 1.0])
    assert weights.n_rows == 2 and weights.isolated_rows() == []


def test_two_stage_least_squares_instruments_are_the_lagged_features():
    rng = np.random.default_rng(0)
    k = 6
    rows, cols = [], []
    for i in range(k):
        for j in range(k):
            for a, b in ((i + 1, j), (i - 1, j), (i, j + 1), (i, j - 1)):
                if 0 <= a < k and 0 <= b < k:
                    rows.append(i * k + j)
                    cols.append(a * k + b)
    n = k * k
    W = np.zeros((n, n))
    W[rows, cols] = 1.0
    W /= W.sum(axis=1, keepdims=True)                                   # row-standardised
    x = rng.standard_normal((n, 2))
    y = np.linalg.solve(np.eye(n) - 0.4 * W, 1.0 + x @ [1.0, -0.5] + 0.3 * rng.standard_normal(n))
    model = venlora.SpatialTwoStageLeastSquares()
    model.fit(x, y, venlora.SpatialWeights(n, n, rows, cols, [1.0] * len(rows)))
    H = np.column_stack([np.ones(n), x, W @ x])                         # [1, X, WX]
    Z = np.column_stack([np.ones(n), x, W @ y])
    d = np.linalg.lstsq(H @ np.linalg.lstsq(H, Z, rcond=None)[0], y, rcond=None)[0]
    assert model.intercept() == pytest.approx(d[0], abs=1e-10)
    assert model.coefficients() == pytest.approx(d[1:3], abs=1e-10)
    assert json.loads(model.diagnostics_json())["rho"] == pytest.approx(d[3], abs=1e-10)
