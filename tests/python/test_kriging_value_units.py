import json
import re
from pathlib import Path

import numpy as np
import pytest

from venlora import _native as v
from kriging_reference import krige

detailed = v.utility_ordinary_kriging_predict_detailed
diagnostics = v.utility_ordinary_kriging_leave_one_out_diagnostics
SINGULAR = ("invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
            "variogram scale, or nugget")

# sin(x / 10) + cos(y / 15) at 150 of 200 random sites of a 100 x 100 square, kriged at the other 50.
_rng = np.random.default_rng(1)
_sites = _rng.uniform(0, 100, size=(200, 2))
_field = np.sin(_sites[:, 0] / 10) + np.cos(_sites[:, 1] / 15)
SITES = [(float(x), float(y)) for x, y in _sites]
VALUES = _field[:150]
TARGETS = SITES[150:]


def observations(unit):
    return [(x, y, float(z * unit)) for (x, y), z in zip(SITES[:150], VALUES)]


def fitted_settings(unit):
    config = json.loads(v.utility_fit_ordinary_kriging_variogram(observations(unit)))["config"]
    return dict(variogram_model=config["variogram_model"], range=config["range"], sill=config["sill"],
                nugget=config["nugget"])


def predicted(unit, **settings):
    rows = detailed(observations(unit), TARGETS, **settings)
    loo = json.loads(diagnostics(observations(unit), **settings))["predictions"]
    return (np.array([r[2] for r in rows]), np.array([r[3] for r in rows]), np.array([r[4] for r in rows]),
            np.array([p["mean"] for p in loo]), np.array([p["variance"] for p in loo]))


def assert_same_in_unit(got, base, unit, rtol):
    means, variances, weights, loo_means, loo_variances = got
    np.testing.assert_allclose(means / unit, base[0], rtol=0, atol=rtol * np.max(np.abs(base[0])))
    np.testing.assert_allclose(variances / unit ** 2, base[1], rtol=0, atol=rtol * np.max(base[1]))
    np.testing.assert_allclose(weights, base[2], rtol=0, atol=rtol)
    np.testing.assert_allclose(loo_means / unit, base[3], rtol=0, atol=rtol * np.max(np.abs(base[3])))
    np.testing.assert_allclose(loo_variances / unit ** 2, base[4], rtol=0, atol=rtol * np.max(base[4]))


def test_a_field_in_small_units_kriges_as_in_its_own():
    # The variogram fit scales with the values, nugget 0 included; the system solves in the values' unit too.
    one, small = fitted_settings(1.0), fitted_settings(1e-7)
    assert one["variogram_model"] == small["variogram_model"] == "exponential"
    assert small["nugget"] == one["nugget"] == 0.0
    assert small["sill"] == pytest.approx(one["sill"] * 1e-14, rel=1e-12)
    base = predicted(1.0, **one)
    assert_same_in_unit(predicted(1e-7, **small), base, 1e-7, 1e-9)
    means, variances, weights = krige(observations(1e-7), TARGETS, small["variogram_model"], small["range"], 0.0,
                                      small["sill"])
    got = predicted(1e-7, **small)
    np.testing.assert_allclose(got[0], means, rtol=0, atol=1e-9 * np.max(np.abs(means)))
    np.testing.assert_allclose(got[1], variances, rtol=0, atol=1e-9 * np.max(variances))
    np.testing.assert_allclose(got[2], weights, rtol=0, atol=1e-9)


def test_the_page_quotes_these_units():
    page = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text())
    assert "at the values × 1e-12, × 1e-7 or × 1e10 (the sill × 1e-24, × 1e-14 or × 1e20)" in page
    assert "with a linear drift, 12 neighbours or in leave-one-out alike" in page


@pytest.mark.parametrize("unit", [1e-7, 1e-12, 1e10])
@pytest.mark.parametrize("extra", [dict(), dict(drift="linear"), dict(max_neighbors=12),
                                   dict(variogram_model="spherical", range=40.0)])
def test_units_of_the_values_leave_the_weights(unit, extra):
    one = dict(fitted_settings(1.0), **extra)
    base = predicted(1.0, **one)
    assert_same_in_unit(predicted(unit, **dict(one, sill=one["sill"] * unit ** 2)), base, unit, 1e-9)


@pytest.mark.parametrize("unit", [1.0, 1e-7, 1e10])
def test_singular_systems_stay_refused_in_every_unit(unit):
    twice = [(0.0, 0.0, unit), (0.0, 0.0, 2 * unit), (3.0, 1.0, -unit)]
    with pytest.raises(ValueError) as err:
        detailed(twice, [(1.0, 1.0)], nugget=0.0, sill=unit ** 2)
    assert str(err.value) == SINGULAR
    with pytest.raises(ValueError) as err:
        diagnostics(twice[1:], drift="linear", nugget=0.0, sill=unit ** 2)
    assert str(err.value) == SINGULAR
