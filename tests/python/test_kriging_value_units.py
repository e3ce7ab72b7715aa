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


def grid_reference(bins):
    """The default grid fit of the returned bins, in plain Python: the candidates from the bins as they
    are (no floor), scored bin by bin in order, the first smallest score winning."""
    u = max(b["mean_distance"] for b in bins)
    w = max(b["semivariance"] for b in bins)
    s0 = max(bins[0]["semivariance"], 0.0)
    shapes = {"exponential": lambda h: 1 - np.exp(-h), "gaussian": lambda h: 1 - np.exp(-h * h),
              "spherical": lambda h: 1.5 * h - 0.5 * h ** 3 if h < 1 else 1.0, "linear": lambda h: h}
    best = None
    for model, shape in shapes.items():
        for r in (0.25 * u, 0.5 * u, u, 1.5 * u, 2.0 * u):
            for g in (0.0, 0.25 * s0, 0.5 * s0):
                for s in (0.5 * w, w, 1.5 * w, 2.0 * w):
                    score = 0.0
                    for b in bins:
                        e = b["semivariance"] - (g + s * float(shape(b["mean_distance"] / r)))
                        score += b["pair_count"] * (e * e)
                    if best is None or score < best[0]:
                        best = (score, model, r, g, s)
    return best


@pytest.mark.parametrize("unit", [1.0, 1e-8, 1e-9, 1e-12, 1e9])
def test_the_default_grid_follows_a_field_in_any_unit(unit):
    # Below a largest semivariance of 2^-52 the grid still takes its sills from the bins, so the
    # field fits unit 1's model and kriges to unit 1's predictions.
    fit = json.loads(v.utility_fit_ordinary_kriging_variogram(observations(unit)))
    config, bins = fit["config"], fit["bins"]
    score, model, range_, nugget, sill = grid_reference(bins)
    assert (config["variogram_model"], config["range"], config["nugget"], config["sill"]) == (model, range_, nugget,
                                                                                               sill)
    one = fitted_settings(1.0)
    assert config["variogram_model"] == one["variogram_model"] == "exponential"
    assert config["range"] == pytest.approx(one["range"], rel=1e-9)
    assert config["sill"] / unit ** 2 == pytest.approx(one["sill"], rel=1e-9)
    assert config["nugget"] / unit ** 2 == pytest.approx(one["nugget"], rel=1e-9, abs=0.0)
    got = detailed(observations(unit), TARGETS, variogram_model=config["variogram_model"], range=config["range"],
                   sill=config["sill"], nugget=config["nugget"])
    base = detailed(observations(1.0), TARGETS, **one)
    np.testing.assert_allclose([r[2] / unit for r in got], [r[2] for r in base], rtol=0,
                               atol=1e-9 * max(abs(r[2]) for r in base))
    np.testing.assert_allclose([r[3] / unit ** 2 for r in got], [r[3] for r in base], rtol=0,
                               atol=1e-9 * max(r[3] for r in base))


@pytest.mark.parametrize("unit", [1e-18, 1e-20])
def test_the_default_ranges_follow_tiny_coordinates(unit):
    # The range grid takes its scale from the bins' distances however small they are.
    tiny = [(x * unit, y * unit, z) for x, y, z in observations(1.0)]
    config = json.loads(v.utility_fit_ordinary_kriging_variogram(tiny))["config"]
    one = fitted_settings(1.0)
    assert config["variogram_model"] == one["variogram_model"]
    assert config["range"] / unit == pytest.approx(one["range"], rel=1e-9)
    assert config["sill"] == pytest.approx(one["sill"], rel=1e-9)


@pytest.mark.parametrize("values", [[2.5] * 20, [0.0, -0.0] * 10, [-3e-300] * 20])
def test_a_constant_field_keeps_the_floor_of_its_grid(values):
    rng = np.random.default_rng(1)
    field = [(float(x), float(y), z) for (x, y), z in zip(rng.uniform(0, 10, size=(20, 2)), values)]
    config = json.loads(v.utility_fit_ordinary_kriging_variogram(field))["config"]
    assert config["sill"] == 0.5 * 2.0 ** -52 and config["nugget"] == 0.0


# A field simulated with its true exponential covariance (range 10, nugget 0.1) at 300 sites.
_loo_rng = np.random.default_rng(7)
_loo_sites = _loo_rng.uniform(0, 60, size=(300, 2))
_loo_field = np.linalg.cholesky(np.exp(-np.linalg.norm(_loo_sites[:, None] - _loo_sites[None], axis=2) / 10.0)
                                + 0.1 * np.eye(300)) @ _loo_rng.standard_normal(300)


def loo_run(unit):
    obs = [(float(x), float(y), float(z * unit)) for (x, y), z in zip(_loo_sites, _loo_field)]
    out = json.loads(diagnostics(obs, range=10.0, sill=unit ** 2, nugget=0.1 * unit ** 2))
    return obs, out["predictions"], out["diagnostics"]


def standardised(obs, predictions, floor=0.0):
    errors = np.array([o[2] - p["mean"] for o, p in zip(obs, predictions)])
    return errors / np.sqrt(np.maximum([p["variance"] for p in predictions], floor))


@pytest.mark.parametrize("unit", [1e-8, 1e-9, 1e-12, 1e9])
def test_leave_one_out_standardised_errors_in_any_unit(unit):
    obs1, _, one = loo_run(1.0)
    obs, predictions, got = loo_run(unit)
    z = standardised(obs, predictions)
    assert got["rmse_standardized_error"] == pytest.approx(np.sqrt(np.mean(z ** 2)), rel=1e-12)
    assert got["max_abs_standardized_error"] == pytest.approx(np.max(np.abs(z)), rel=1e-12)
    for key in ("mean_standardized_error", "rmse_standardized_error", "max_abs_standardized_error"):
        assert got[key] == pytest.approx(one[key], rel=1e-9), key
    assert got["interval_coverage_95"] == one["interval_coverage_95"] == np.mean(np.abs(z) <= 1.959963984540054)
    assert got["rmse"] / unit == pytest.approx(one["rmse"], rel=1e-9)


def test_leave_one_out_at_unit_one_keeps_its_floor_of_2_to_the_minus_52():
    obs, predictions, got = loo_run(1.0)
    z = standardised(obs, predictions, floor=2.0 ** -52)
    # Summed in row order as the diagnostics sum: NumPy's pairwise mean may
    # differ from that in its last bit, by the array's alignment.
    total = 0.0
    for v in z:
        total += float(v) * float(v)
    assert got["rmse_standardized_error"] == np.sqrt(total / len(z))
    assert got["max_abs_standardized_error"] == np.max(np.abs(z))
    assert abs(got["rmse_standardized_error"] - 1.0) < 0.01 and abs(got["interval_coverage_95"] - 0.95) < 0.01


@pytest.mark.parametrize("unit", [1.0, -1.0, 1e-9, 1e6])
def test_an_exact_leave_one_out_fit_is_read_against_the_sill(unit):
    # Nugget 0 and one neighbour: the two observations at (0, 0) predict each other with variance 0,
    # read as 2^-52 x the sill, so z is the error over 2^-26 in units of the sill's root.
    twice = [(0.0, 0.0, 1.0 * unit), (0.0, 0.0, 3.0 * unit), (2.0, 1.0, -1.0 * unit), (-1.0, 2.0, 0.5 * unit)]
    out = json.loads(diagnostics(twice, range=2.0, sill=unit ** 2, nugget=0.0, max_neighbors=1))
    assert [p["variance"] for p in out["predictions"][:2]] == [0.0, 0.0]
    assert out["diagnostics"]["max_abs_standardized_error"] == pytest.approx(2.0 * 2.0 ** 26, rel=1e-12)
    assert out["diagnostics"]["interval_coverage_95"] == 0.5


def _page():
    return re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text())


def test_the_page_quotes_the_default_grid_in_small_units():
    page = _page()
    one = fitted_settings(1.0)
    assert (one["variogram_model"], round(one["range"], 2), round(one["sill"], 3)) == ("exponential", 29.94, 1.051)
    for unit in (1e-8, 1e-9, 1e-12):
        small = fitted_settings(unit)
        assert small["variogram_model"] == "exponential" and small["range"] == pytest.approx(one["range"], rel=1e-12)
        assert small["sill"] / unit ** 2 == pytest.approx(one["sill"], rel=1e-9)
    # What a floor of 2^-52 under every field fits: its sill candidates 0.5 ... 2 x 2^-52.
    floored = {unit: json.loads(v.utility_fit_ordinary_kriging_variogram(
        observations(unit), sill_candidates=[f * 2.0 ** -52 for f in (0.5, 1.0, 1.5, 2.0)]))["config"]
        for unit in (1e-8, 1e-9)}
    assert round(floored[1e-8]["sill"] / 1e-16, 2) == 1.11
    assert floored[1e-9]["variogram_model"] == "gaussian" and round(floored[1e-9]["range"], 1) == 239.5
    assert round(floored[1e-9]["sill"] / 1e-18) == 111
    with pytest.raises(ValueError) as err:
        detailed(observations(1e-9), TARGETS, **{k: floored[1e-9][k] for k in ("variogram_model", "range", "sill",
                                                                                 "nugget")})
    assert str(err.value) == SINGULAR
    assert ("fits the exponential of range 29.94 and sill 1.051 at unit 1, and the same range and model with the "
            "sill × 1e-16, × 1e-18 or × 1e-24 at the values × 1e-8, × 1e-9 or × 1e-12") in page
    assert ("a sill of 1.11 b² for b = 1e-8 and, for b = 1e-9, a Gaussian of range 239.5 and sill 111 b², with which "
            "kriging is refused") in page


def test_the_page_quotes_the_leave_one_out_figures():
    for unit in (1.0, 1e-8, 1e-9):
        _, _, d = loo_run(unit)
        assert (round(d["rmse_standardized_error"], 3), round(d["interval_coverage_95"], 3)) == (1.001, 0.953)
    assert ("gives an RMS z of 1.001 and a coverage of 0.953 at unit 1 and alike at the values × 1e-8 or × 1e-9"
            in _page())
    assert "is read as 2⁻⁵² × (sill + nugget), 2⁻⁵² at a unit sill" in _page()


def test_the_page_quotes_the_plain_calls_nugget_as_a_share_of_its_unit_sill():
    rng = np.random.default_rng(7)
    sites = rng.uniform(0, 50, size=(200, 2))
    range_, sill, nugget = 10.0, 2.0, 0.2
    covariance = sill * np.exp(-np.linalg.norm(sites[:, None] - sites[None], axis=2) / range_) + nugget * np.eye(200)
    values = np.linalg.cholesky(covariance) @ rng.standard_normal(200)
    targets = [tuple(map(float, t)) for t in rng.uniform(0, 50, size=(40, 2))]

    def obs(unit):
        return [(float(x), float(y), float(z * unit)) for (x, y), z in zip(sites, values)]

    def plain(unit, given):
        return np.array([r[2] for r in v.utility_ordinary_kriging_predict(obs(unit), targets, range=range_,
                                                                         nugget=given)]) / unit

    rows = detailed(obs(1.0), targets, range=range_, sill=sill, nugget=nugget)
    means, sd = np.array([r[2] for r in rows]), np.sqrt([r[3] for r in rows])
    for unit in (1.0, 1e3, 1e-6):
        rows_unit = detailed(obs(unit), targets, range=range_, sill=sill * unit ** 2, nugget=nugget * unit ** 2)
        np.testing.assert_allclose(plain(unit, nugget / sill), [r[2] / unit for r in rows_unit], rtol=0, atol=1e-12)
    gaps = [round(float(np.max(np.abs(plain(unit, nugget * unit ** 2) - means) / sd)), 3) for unit in (1.0, 1e3)]
    assert gaps == [0.205, 3.378]
    assert ("the means at 40 targets land up to 0.205 kriging standard deviations from the right ones at unit 1, "
            "and up to 3.378 at the values × 1e3, where that nugget is 2e5") in _page()
    summaries = (Path(__file__).resolve().parents[2] / "interface" / "geostats.toml").read_text()
    assert "sill 1 and the given nugget, a share of that unit sill (pass nugget / sill)" in summaries


def test_the_page_quotes_the_default_nugget_in_small_units():
    truth = _field[150:]
    rmse = {}
    for unit, given in ((1.0, True), (1e-3, True), (1e-3, False)):
        settings = fitted_settings(unit)
        if not given:
            settings.pop("nugget")
        means = np.array([r[2] for r in detailed(observations(unit), TARGETS, **settings)]) / unit
        rmse[unit, given] = round(float(np.sqrt(np.mean((means - truth) ** 2))), 3)
    assert fitted_settings(1e-3)["nugget"] == 0.0 and round(fitted_settings(1e-3)["sill"] * 1e6, 2) == 1.05
    assert rmse == {(1.0, True): 0.124, (1e-3, True): 0.124, (1e-3, False): 0.389}
    assert ("at the values × 1e-3, where the sill is 1.05e-6, a nugget left at its default raises the RMSE at the "
            "50 held-out sites from 0.124 to 0.389") in _page()
