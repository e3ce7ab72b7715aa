"""The lag, error and Durbin likelihood fits solve a well-posed problem whatever the
unit and level of its features, and still refuse a singular one (docs/spatial_econ.md,
Classes): a concentrated regression that the plain solve refuses is solved again on
centred columns scaled to a unit diagonal, as the two-stage fit's stages are."""

import functools
import json

import numpy as np
import pytest

from spatial_econ_fixtures import nearest_neighbour_weights
from venlora import _native

SINGULAR = "linear system is singular or ill-conditioned"
MODELS = {
    "lag": (_native.SpatialLagRegressor, "rho"),
    "error": (_native.SpatialErrorRegressor, "lambda"),
    "durbin": (_native.SpatialDurbinRegressor, "rho"),
}


@functools.cache
def knn_problem(seed=10, n=150, k=5, isolated=0):
    """Points uniform on [0, 10]^2, five nearest neighbours (row-standardised; the
    first `isolated` rows left without neighbours), y = 3 + 1.5 x1 - 2 x2 + noise."""
    rng = np.random.default_rng(seed)
    rows, cols, w = nearest_neighbour_weights(rng.uniform(0, 10, size=(n, 2)), k, isolated)
    x = rng.normal(size=(n, 2))
    y = 3.0 + x @ np.array([1.5, -2.0]) + rng.normal(size=n)
    return x, y, w, _native.SpatialWeights(n, n, rows.tolist(), cols.tolist(), [1.0 / k] * len(rows))


def fit(name, x, y, weights):
    model = MODELS[name][0]()
    model.fit(x, y, weights)
    return model


def parameter(name, model):
    return json.loads(model.diagnostics_json())[MODELS[name][1]]


def numpy_slopes(name, parameter_value, x, y, w):
    """The concentrated regression's coefficients at the fitted parameter, by NumPy at unit 1."""
    d = np.hstack([np.ones((len(y), 1)), x] + ([w @ x] if name == "durbin" else []))
    target = y - parameter_value * (w @ y)
    if name == "error":
        d = d - parameter_value * (w @ d)
    return np.linalg.lstsq(d, target, rcond=None)[0][1:]


def slopes_of(model):
    return np.array(model.coefficients() + model.durbin_coefficients())


# Features far from zero and in small units, then neighbours: other levels and units, a level below
# zero, isolated rows (whose transformed intercept column in the error model is not
# constant) and another seed.
CASES = [(1.0, 1e6, 10, 0), (1.0, 1e7, 10, 0), (1e-8, 0.0, 10, 0),
         (1.0, 1e5, 10, 0), (1.0, 1e9, 10, 0), (1e-9, 0.0, 10, 0), (1e9, 0.0, 10, 0), (1.0, -1e6, 10, 0),
         (1e-3, 1e4, 10, 0), (1.0, 1e7, 10, 12), (1e-8, 0.0, 10, 12), (1.0, 1e7, 4, 0)]
# With isolated rows a level L enters the Durbin model's lagged features as L times the
# row sums, a column the intercept does not absorb: that fit is another model's.
FITS = [(name, *case) for name in MODELS for case in CASES
        if not (name == "durbin" and case[3] and case[1])]


@pytest.mark.parametrize("name, x_scale, x_level, seed, isolated", FITS)
def test_features_in_any_unit_or_level_give_unit_ones_fit(name, x_scale, x_level, seed, isolated):
    x, y, w, weights = knn_problem(seed=seed, isolated=isolated)
    base = fit(name, x, y, weights)
    moved_x = x * x_scale + x_level
    moved = fit(name, moved_x, y, weights)
    assert parameter(name, moved) == pytest.approx(parameter(name, base), abs=1e-5)
    slopes = slopes_of(moved) * x_scale
    # Relative to the largest slope: the Durbin slopes of this target are near zero.
    tolerance = 1e-5 * np.abs(slopes_of(base)).max()
    np.testing.assert_allclose(slopes, slopes_of(base), rtol=1e-5, atol=tolerance)
    np.testing.assert_allclose(slopes, numpy_slopes(name, parameter(name, moved), x, y, w), rtol=1e-5, atol=tolerance)
    # The intercept takes the level back: the fitted means are unit 1's.
    np.testing.assert_allclose(moved.predict(moved_x, weights), base.predict(x, weights), rtol=0, atol=1e-5)


@pytest.mark.parametrize("name", MODELS)
@pytest.mark.parametrize("extra", ["constant", "repeat", "combination"])
@pytest.mark.parametrize("x_scale, x_level", [(1.0, 0.0), (1.0, 1e7), (1e-8, 0.0)])
def test_singular_designs_are_still_refused(name, extra, x_scale, x_level):
    x, y, _, weights = knn_problem()
    x = x * x_scale + x_level
    column = {"constant": np.full(len(y), 0.1 * x_scale + x_level), "repeat": x[:, 0],
              "combination": 3 * x[:, 0] - x[:, 1] + 2 * x_scale}[extra]
    with pytest.raises(ValueError, match=f"^{SINGULAR}$"):
        fit(name, np.column_stack([x, column]), y, weights)


@pytest.mark.parametrize("name", MODELS)
def test_a_fit_far_from_zero_saves_and_predicts_as_fitted(tmp_path, name):
    x, y, _, weights = knn_problem()
    model = fit(name, x + 1e7, y, weights)
    path = tmp_path / f"{name}.json"
    model.save(str(path))
    loaded = MODELS[name][0].load(str(path))
    assert loaded.intercept() == model.intercept() and loaded.coefficients() == model.coefficients()
    assert np.array_equal(loaded.predict(x + 1e7, weights), model.predict(x + 1e7, weights))


def page_text(name):
    from pathlib import Path
    return " ".join((Path(__file__).resolve().parents[2] / "docs" / name).read_text().split())


def test_the_page_figures():
    """docs/spatial_econ.md: unit 1's rho or lambda to 1e-7 and its slopes to 1e-7 of the
    largest at x + 1e6, x + 1e7 and x x 1e-8; docs/errors.md: the refusal's meaning."""
    assert "unit 1's ρ or λ to 1e-7 and its slopes, brought back to unit 1's features, to 1e-7 of the largest" \
        in page_text("spatial_econ.md")
    assert "at x + 1e7 or x × 1e-8 the fits are unit 1's" in page_text("errors.md")
    x, y, _, weights = knn_problem()
    for name in MODELS:
        base = fit(name, x, y, weights)
        largest = np.abs(slopes_of(base)).max()
        for scale, level in ((1.0, 1e6), (1.0, 1e7), (1e-8, 0.0)):
            moved = fit(name, x * scale + level, y, weights)
            assert abs(parameter(name, moved) - parameter(name, base)) <= 1e-7
            assert np.abs(slopes_of(moved) * scale - slopes_of(base)).max() <= 1e-7 * largest


def test_isolated_rows_make_a_shifted_durbin_fit_another_model():
    """docs/spatial_econ.md: with isolated rows the level L enters the lagged features as
    L times the row sums, so the Durbin fit at x + L is not unit 1's (NumPy: the column
    spaces of [1, X, WX] at 0 and at L differ)."""
    x, y, w, weights = knn_problem(isolated=12)
    ones = np.ones((len(y), 1))
    design = lambda xx: np.hstack([ones, xx, w @ xx])
    projector = lambda d: d @ np.linalg.pinv(d)
    assert np.abs(projector(design(x)) - projector(design(x + 1e3))).max() > 1e-2
    base, moved = fit("durbin", x, y, weights), fit("durbin", x + 1e7, y, weights)
    assert abs(parameter("durbin", moved) - parameter("durbin", base)) > 1e-3


def test_a_target_far_from_zero_moves_the_parameter_as_the_page_says():
    """docs/spatial_econ.md: y + 1e6 moves rho or lambda by 4.3e-6 at most, y + 1e9 by 2.6e-4."""
    assert "y + 1e6 moves ρ or λ by 4.3e-6 at most and y + 1e9 by 2.6e-4" in page_text("spatial_econ.md")
    x, y, _, weights = knn_problem()
    base = {name: parameter(name, fit(name, x, y, weights)) for name in MODELS}
    for level, figure in ((1e6, 4.3e-6), (1e9, 2.6e-4)):
        moved = max(abs(parameter(name, fit(name, x, y + level, weights)) - base[name]) for name in MODELS)
        assert float(f"{moved:.1e}") == figure


def test_retried_fits_do_not_depend_on_the_thread_count(thread_counts_agree):
    """The error model at x + 1e7: every evaluation of its search is retried."""
    script = (
        "import sys; sys.path.insert(0, %r)\n"
        "from test_spatial_econ_likelihood_scale import fit, knn_problem\n"
        "x, y, _, weights = knn_problem()\n"
        "m = fit('error', x + 1e7, y, weights)\n"
        "print(repr([m.intercept(), m.coefficients(), m.diagnostics_json()]))\n"
    ) % str(__import__("pathlib").Path(__file__).parent)
    thread_counts_agree(script)
