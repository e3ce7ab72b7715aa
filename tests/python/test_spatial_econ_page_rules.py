"""The rules that docs/spatial_econ.md states about the weights' diagonal and
the instruments of the two-stage least squares, against NumPy."""

import json

import numpy as np
import pytest

import venlora


def rook_lattice(k):
    rows, cols = [], []
    for i in range(k):
        for j in range(k):
            for a, b in ((i + 1, j), (i - 1, j), (i, j + 1), (i, j - 1)):
                if 0 <= a < k and 0 <= b < k:
                    rows.append(i * k + j)
                    cols.append(a * k + b)
    n = k * k
    dense = np.zeros((n, n))
    dense[rows, cols] = 1.0
    return venlora.SpatialWeights(n, n, rows, cols, [1.0] * len(rows)), dense / dense.sum(axis=1, keepdims=True)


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
    weights, W = rook_lattice(6)                                         # W row-standardised
    n = W.shape[0]
    x = rng.standard_normal((n, 2))
    y = np.linalg.solve(np.eye(n) - 0.4 * W, 1.0 + x @ [1.0, -0.5] + 0.3 * rng.standard_normal(n))
    model = venlora.SpatialTwoStageLeastSquares()
    model.fit(x, y, weights)
    H = np.column_stack([np.ones(n), x, W @ x])                         # [1, X, WX]
    Z = np.column_stack([np.ones(n), x, W @ y])
    d = np.linalg.lstsq(H @ np.linalg.lstsq(H, Z, rcond=None)[0], y, rcond=None)[0]
    assert model.intercept() == pytest.approx(d[0], abs=1e-10)
    assert model.coefficients() == pytest.approx(d[1:3], abs=1e-10)
    assert json.loads(model.diagnostics_json())["rho"] == pytest.approx(d[3], abs=1e-10)



@pytest.mark.parametrize("cls", [venlora.SpatialLagRegressor, venlora.SpatialDurbinRegressor,
                                 venlora.SpatialTwoStageLeastSquares])
def test_effects_are_the_average_diagonal_and_row_sum_of_the_multiplier(cls):
    weights, W = rook_lattice(6)
    n = W.shape[0]
    rng = np.random.default_rng(2)
    x = rng.standard_normal((n, 2))
    y = np.linalg.solve(np.eye(n) - 0.5 * W, 1.0 + x @ [1.0, -0.5] + (W @ x) @ [0.7, 0.4]
                        + 0.3 * rng.standard_normal(n))
    model = cls()
    model.fit(x, y, weights)
    d = json.loads(model.diagnostics_json())
    S = np.linalg.inv(np.eye(n) - d["rho"] * W)
    theta = model.durbin_coefficients() or [0.0, 0.0]
    for k, beta in enumerate(model.coefficients()):
        M = S @ (beta * np.eye(n) + theta[k] * W)
        direct, total = np.trace(M) / n, M.sum() / n
        assert d["direct_effects"][k] == pytest.approx(direct, abs=1e-10)
        assert d["total_effects"][k] == pytest.approx(total, abs=1e-10)
        assert d["indirect_effects"][k] == pytest.approx(total - direct, abs=1e-10)
    error = venlora.SpatialErrorRegressor()
    error.fit(x, y, weights)
    effects = json.loads(error.diagnostics_json())
    assert effects["direct_effects"] is None and effects["total_effects"] is None


def test_durbin_direct_effect_keeps_the_lagged_share_that_spreg_calls_indirect():
    spreg = pytest.importorskip("spreg")
    libpysal = pytest.importorskip("libpysal")
    from libpysal.examples import get_path
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        db = libpysal.io.open(get_path("columbus.dbf"))
        w = libpysal.weights.Queen.from_shapefile(get_path("columbus.shp"))
    y = np.array(db.by_col("CRIME"), float)
    x = np.column_stack([db.by_col("INC"), db.by_col("HOVAL")]).astype(float)
    w.transform = "r"
    pairs = [(i, j) for i, around in w.neighbors.items() for j in around]
    weights = venlora.SpatialWeights(w.n, w.n, [i for i, _ in pairs], [j for _, j in pairs], [1.0] * len(pairs))
    model = venlora.SpatialDurbinRegressor()
    model.fit(x, y, weights)
    d = json.loads(model.diagnostics_json())
    peer = spreg.ML_Lag(y[:, None], x, w=w, slx_lags=1, spat_impacts="full")
    assert d["direct_effects"][0] == pytest.approx(-1.025, abs=5e-4)      # the page's figures
    assert d["indirect_effects"][0] == pytest.approx(-1.496, abs=5e-4)
    assert d["total_effects"][0] == pytest.approx(-2.521, abs=5e-4)
    text = peer.summary
    assert "-0.9607" in text and "-2.5209" in text                        # spreg's direct and equal total


def test_two_stage_refuses_an_unstable_rho():
    weights, _ = rook_lattice(4)
    rng = np.random.default_rng(4)
    x, y = rng.standard_normal((16, 1)), rng.standard_normal(16)
    with pytest.raises(ValueError) as caught:
        venlora.SpatialTwoStageLeastSquares().fit(x, y, weights)
    assert str(caught.value) == "rho=-2.5452964997861436 is outside the admissible interval (-1, 1)"


@pytest.mark.parametrize("cls", [venlora.SpatialLagRegressor, venlora.SpatialErrorRegressor,
                                 venlora.SpatialDurbinRegressor])
def test_likelihood_fits_refuse_an_optimum_on_the_stability_boundary(cls):
    weights, W = rook_lattice(4)
    rng = np.random.default_rng(1)
    x = rng.standard_normal((16, 1))
    y = np.linalg.solve(np.eye(16) + 0.999 * W, rng.standard_normal(16))   # strongly negative dependence
    with pytest.raises(ValueError) as caught:
        cls().fit(x, y, weights)
    assert str(caught.value) == "spatial likelihood optimum reached the admissible stability boundary"
