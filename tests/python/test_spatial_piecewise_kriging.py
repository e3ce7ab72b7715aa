import json
import math
import os
import sys
import textwrap

import numpy as np
import pytest

from venlora import _native as v
from kriging_reference import krige
from piecewise_reference import changepoint_rows, days, design, ridge, solve

SP = v.SpatialPiecewiseKrigingForecaster
ForecastFrame = v.ForecastFrame
N = 21
T = np.arange(N, dtype=float)
COORDS = [("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 0.0, 2.0), ("d", 3.0, 1.0)]
XY = {s: (x, y) for s, x, y in COORDS}


def series_values(seed):
    rng = np.random.default_rng(seed)
    return 10.0 + rng.uniform(-1, 1) * T + 3.0 * np.sin(T * 0.9 + seed) + rng.normal(0, 1.0, N)


PANEL = {s: series_values(i) for i, s in enumerate("abcd")}


def rows_of(panel, covariate=None):
    rows, covs = [], []
    for s, y in panel.items():
        for i, (t, value) in enumerate(zip(days("2024-01-01", len(y)), y)):
            rows.append((s, t, float(value)))
            if covariate is not None:
                covs.append({name: float(vals[s][i]) for name, vals in covariate.items()})
    return rows, covs


def frame(panel=PANEL, covariate=None, **kw):
    rows, covs = rows_of(panel, covariate)
    if covariate is not None:
        kw["row_covariates"] = covs
    return ForecastFrame(rows, "D", **kw)


def base_fit(y, regressors=()):
    """Coefficients and residuals of the default piecewise model of one series."""
    t = np.arange(len(y), dtype=float)
    cps = [float(t[k]) for k in changepoint_rows(len(y), 25)]
    x = design(t, cps, weekly=3, regressors=regressors)
    beta, _ = solve(x, y, ridge(len(cps), weekly=3, n_regressors=len(regressors)))
    return cps, beta, y - x @ beta


def base_forecast(y, horizon):
    cps, beta, resid = base_fit(y)
    tf = np.arange(len(y), len(y) + horizon, dtype=float)
    return design(tf, cps, weekly=3) @ beta, resid[-1]


def held_out(levels, coords, **kw):
    """(mean, variance) of each series' level kriged from all the others."""
    ids = sorted(levels)
    out = {}
    for s in ids:
        obs = [(*coords[o], levels[o]) for o in ids if o != s]
        means, variances, _ = krige(obs, [coords[s]], kw.get("model", "exponential"), kw.get("range", 1.0),
                                    kw.get("nugget", 1e-6), kw.get("sill", 1.0), kw.get("drift", "ordinary"))
        out[s] = (means[0], variances[0])
    return out


def records(result):
    return json.loads(result.to_json())["records"]


def test_signature_and_methods():
    assert SP.__text_signature__ == (
        "(coordinates, mode=\"residual_kriging\", spatial_regressors=None, range=1.0, nugget=1.0e-6, sill=1.0, "
        "variogram_model=\"exponential\", drift=\"ordinary\", anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, "
        "max_neighbors=None, min_neighbors=1, max_distance=None, residual_shrinkage=1.0, "
        "allow_neighbor_fallback=False, piecewise_config_json=None, backend=\"cpu\")")
    assert [n for n in ("fit", "predict", "metadata_json", "to_json", "save") if hasattr(SP, n)] == [
        "fit", "predict", "metadata_json"]


NAN = float("nan")
CONSTRUCTION_ERRORS = [
    # An invalid kriging setting comes before any coordinate problem.
    (dict(coordinates=[("a", NAN, 0.0)], range=0.0), ValueError, "invalid input: range must be positive and finite"),
    (dict(coordinates=[]), ValueError, "invalid input: spatial piecewise kriging coordinates must not be empty"),
    (dict(coordinates=[("", 0.0, 0.0)]), ValueError,
     "invalid input: spatial piecewise kriging series ids must not be empty"),
    # Ids are visited in ascending order: a before b.
    (dict(coordinates=[("b", 0.0, math.inf), ("a", NAN, 0.0)]), ValueError,
     "invalid input: spatial piecewise kriging coordinate for series a must be finite"),
    (dict(coordinates=[("a", 0.0, -math.inf)]), ValueError,
     "invalid input: spatial piecewise kriging coordinate for series a must be finite"),
    (dict(residual_shrinkage=1.0000001), ValueError, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
    (dict(residual_shrinkage=-0.5), ValueError, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
    (dict(residual_shrinkage=NAN), ValueError, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
    (dict(mode="kriged_regressors"), ValueError,
     "invalid input: kriged_regressors and hybrid modes require at least one spatial_regressor"),
    (dict(mode="hybrid", spatial_regressors=[]), ValueError,
     "invalid input: kriged_regressors and hybrid modes require at least one spatial_regressor"),
    (dict(spatial_regressors=["x", "y", "x"]), ValueError,
     "invalid input: spatial_regressors must not contain duplicates"),
    (dict(spatial_regressors=["x", ""]), ValueError, "invalid input: spatial_regressors must not contain empty names"),
    (dict(spatial_regressors=["", ""]), ValueError, "invalid input: spatial_regressors must not contain duplicates"),
    (dict(mode=" Residual-Krige "), ValueError,
     "unsupported spatial piecewise kriging mode residual_krige; expected kriged_regressors, residual_kriging, or hybrid"),
    (dict(variogram_model="cubic"), ValueError,
     "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"),
    (dict(drift="quadratic"), ValueError, "unsupported kriging drift quadratic; expected ordinary or linear"),
    (dict(drift="linear", max_neighbors=2), ValueError,
     "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
    (dict(max_neighbors=2, min_neighbors=3), ValueError, "invalid input: min_neighbors must be <= max_neighbors"),
    (dict(backend="no_such_backend"), ValueError, None),
    (dict(spatial_regressors="x"), TypeError, "argument 'spatial_regressors'"),
    (dict(range=None), TypeError, "argument 'range'"),
    (dict(allow_neighbor_fallback=None), TypeError, "argument 'allow_neighbor_fallback'"),
    (dict(min_neighbors=-1), OverflowError, None),
    (dict(coordinates="abc"), TypeError, "argument 'coordinates'"),
    (dict(coordinates=[("a", 0.0)]), ValueError, None),
    (dict(coordinates=[["a", 0.0, 1.0]]), TypeError, "argument 'coordinates'"),
]


@pytest.mark.parametrize("kwargs,exc,text", CONSTRUCTION_ERRORS)
def test_construction_checks_in_order(kwargs, exc, text):
    kwargs = dict(kwargs)
    coords = kwargs.pop("coordinates", COORDS)
    with pytest.raises(exc) as err:
        SP(coords, **kwargs)
    if text is not None:
        assert str(err.value).startswith(text), str(err.value)


@pytest.mark.parametrize("kwargs,mode", [
    (dict(residual_shrinkage=0.0), "residual_kriging"),
    (dict(residual_shrinkage=1.0), "residual_kriging"),
    (dict(residual_shrinkage=-0.0), "residual_kriging"),
    (dict(mode="residual"), "residual_kriging"),
    (dict(mode=" Regressors", spatial_regressors=["x"]), "kriged_regressors"),
    (dict(mode="HYBRID", spatial_regressors=["x"]), "hybrid"),
    (dict(spatial_regressors=("x", "y")), "residual_kriging"),
])
def test_accepted_settings(kwargs, mode):
    meta = json.loads(SP(COORDS, **kwargs).metadata_json())
    assert meta["mode"] == mode


def test_piecewise_configuration_comes_from_a_forecaster_artifact():
    base = v.PiecewiseLinearSeasonalForecaster(changepoints=4, weekly_fourier_order=2, growth="flat")
    # A fitted artifact works too: only its configuration is kept.
    base.fit(frame())
    for text in (v.PiecewiseLinearSeasonalForecaster(changepoints=4, weekly_fourier_order=2, growth="flat").to_json(),
                 base.to_json()):
        meta = json.loads(SP(COORDS, piecewise_config_json=text).metadata_json())
        assert (meta["piecewise"]["changepoints"], meta["piecewise"]["weekly_fourier_order"],
                meta["piecewise"]["growth"]) == (4, 2, "flat")
    # The spatial forecaster fitted on that configuration forecasts like it.
    model = SP(COORDS, piecewise_config_json=base.to_json(), residual_shrinkage=0.0)
    model.fit(frame())
    assert len(records(model.predict(2))) == 2 * len(COORDS)
    for text, message in [("{}", "invalid input: "), ("not json", "invalid input: "),
                          (json.dumps({"kind": "other", "schema_version": 1, "model": {}}), "invalid input: ")]:
        with pytest.raises(ValueError) as info:
            SP(COORDS, piecewise_config_json=text)
        assert str(info.value).startswith(message)


@pytest.mark.parametrize("shrinkage", [1.0, 0.5, 0.0])
def test_residual_kriging_corrects_each_series_by_the_others_levels(shrinkage):
    horizon = 3
    model = SP(COORDS, residual_shrinkage=shrinkage, range=2.0, sill=3.0)
    model.fit(frame())
    got = records(model.predict(horizon))
    base, levels = {}, {}
    for s, y in PANEL.items():
        base[s], levels[s] = base_forecast(y, horizon)
    kriged = held_out(levels, XY, range=2.0, sill=3.0)
    assert [(r["series_id"], r["horizon"]) for r in got] == [(s, h) for s in "abcd" for h in (1, 2, 3)]
    for r in got:
        s, h = r["series_id"], r["horizon"]
        mean, variance = kriged[s]
        factor = shrinkage ** (h - 1)
        assert r["model"] == "spatial_piecewise_kriging"
        assert r["base_mean"] == pytest.approx(base[s][h - 1], rel=1e-9)
        assert r["spatial_correction"] == pytest.approx(factor * mean, rel=1e-9, abs=1e-12)
        assert r["prediction"] == pytest.approx(base[s][h - 1] + factor * mean, rel=1e-9)
        assert r["kriging_variance"] == pytest.approx(variance, rel=1e-9)
        assert r["selected_neighbors"] == [o for o in "abcd" if o != s]
        meta = r["metadata"]
        assert list(meta) == sorted(meta)
        assert meta["neighbor_fallback"] is False and meta["neighbor_count"] == 3
        assert meta["correction_magnitude"] == pytest.approx(abs(factor * mean), rel=1e-9, abs=1e-12)
        assert meta["mode"] == "residual_kriging" and meta["residual_shrinkage"] == shrinkage
        assert meta["cutoff"] == "2024-01-21T00:00:00"
        assert isinstance(meta["fit_runtime_seconds"], float) and meta["fit_runtime_seconds"] >= 0
    if shrinkage == 0.0:
        assert all(r["spatial_correction"] == 0.0 for r in got if r["horizon"] > 1)


def test_two_series_each_use_the_other_only():
    panel = {"a": PANEL["a"], "b": PANEL["b"]}
    model = SP([("a", 0.0, 0.0), ("b", 0.5, 0.0)], nugget=0.0)
    model.fit(frame(panel))
    got = records(model.predict(1))
    levels = {s: base_forecast(y, 1)[1] for s, y in panel.items()}
    # One observation: the ordinary-kriging estimate is that observation.
    assert [r["selected_neighbors"] for r in got] == [["b"], ["a"]]
    assert got[0]["spatial_correction"] == pytest.approx(levels["b"], rel=1e-9)
    assert got[1]["spatial_correction"] == pytest.approx(levels["a"], rel=1e-9)


def test_one_series_cannot_be_held_out_but_kriged_regressors_predict():
    panel = {"a": PANEL["a"]}
    model = SP(COORDS)
    model.fit(frame(panel))
    with pytest.raises(ValueError, match="^invalid input: residual kriging requires at least two spatial series so "
                                         "each target can be held out$"):
        model.predict(1)
    x = {"a": np.linspace(0.0, 2.0, N)}
    model = SP(COORDS, mode="kriged_regressors", spatial_regressors=["x"])
    model.fit(frame(panel, {"x": x}))
    assert len(model.predict(2).predictions()) == 2


def test_predict_checks_horizon_before_fit():
    model = SP(COORDS)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
    with pytest.raises(OverflowError):
        model.predict(-1)


def test_fallback_without_neighbours():
    # Every other series is farther than max_distance.
    kwargs = dict(max_distance=0.1, min_neighbors=1)
    strict = SP(COORDS, **kwargs)
    strict.fit(frame())
    with pytest.raises(ValueError, match="neighbors"):
        strict.predict(2)
    lenient = SP(COORDS, allow_neighbor_fallback=True, **kwargs)
    lenient.fit(frame())
    levels = np.array([base_forecast(y, 1)[1] for y in PANEL.values()])
    got = records(lenient.predict(2))
    for r in got:
        assert r["spatial_correction"] == 0.0 and r["prediction"] == r["base_mean"]
        assert r.get("selected_neighbors", []) == []
        assert r["kriging_variance"] == pytest.approx(np.mean((levels - levels.mean()) ** 2), rel=1e-9)
        assert r["metadata"]["neighbor_fallback"] is True and r["metadata"]["neighbor_count"] == 0


def test_singular_system_is_not_a_fallback():
    # b and c share a point: holding out a leaves a singular system.
    coords = [("a", 0.0, 0.0), ("b", 1.0, 1.0), ("c", 1.0, 1.0)]
    model = SP(coords, nugget=0.0, allow_neighbor_fallback=True)
    model.fit(frame({s: PANEL[s] for s in "abc"}))
    with pytest.raises(ValueError, match="^invalid input: kriging system is singular"):
        model.predict(1)


def kriged_covariate(values, coords, **kw):
    """Each timestamp's covariate kriged across the series at every series' point."""
    ids = list(values)
    out = {s: np.empty(N) for s in ids}
    for i in range(N):
        obs = [(*coords[s], values[s][i]) for s in ids]
        means, _, _ = krige(obs, [coords[s] for s in ids], "exponential", kw.get("range", 1.0), kw.get("nugget", 1e-6),
                            1.0, "ordinary")
        for s, m in zip(ids, means):
            out[s][i] = m
    return out


@pytest.mark.parametrize("mode", ["kriged_regressors", "hybrid"])
def test_kriged_regressors_equal_a_piecewise_fit_on_the_kriged_covariate(mode):
    rng = np.random.default_rng(3)
    x = {s: rng.normal(0, 1, N) for s in "abcd"}
    panel = {s: PANEL[s] + 2.0 * x[s] for s in "abcd"}
    model = SP(COORDS, mode=mode, spatial_regressors=["x"], nugget=0.5, range=2.0)
    model.fit(frame(panel, {"x": x}))
    got = records(model.predict(2))
    kx = kriged_covariate(x, XY, nugget=0.5, range=2.0)
    # The base model is the piecewise class on the kriged covariate, held at
    # its last kriged value over the horizon.
    rows, covs = rows_of(panel, {"x": kx})
    reference = v.PiecewiseLinearSeasonalForecaster(
        extra_regressors=["x"], future_regressors_by_series={s: {"x": [kx[s][-1]] * 2} for s in "abcd"})
    reference.fit(ForecastFrame(rows, "D", row_covariates=covs, known_future_covariates=["x"]))
    base = {(p[0], p[2]): p[4] for p in reference.predict(2).predictions()}
    for r in got:
        assert r["base_mean"] == pytest.approx(base[(r["series_id"], r["horizon"])], rel=1e-9)
        if mode == "kriged_regressors":
            assert r["prediction"] == r["base_mean"]
            assert r.get("spatial_correction") is None and r.get("kriging_variance") is None
            assert r.get("selected_neighbors", []) == []
            meta = r["metadata"]
            assert (meta["neighbor_count"], meta["neighbor_fallback"], meta["correction_magnitude"],
                    meta["kriging_variance"]) == (0, False, None, None)
        else:
            assert r["selected_neighbors"] == [o for o in "abcd" if o != r["series_id"]]
    meta = json.loads(model.metadata_json())
    assert meta["piecewise"]["extra_regressors"] == ["x"]


def test_kriged_regressor_missing_at_a_timestamp():
    x = {s: np.arange(N, dtype=float) for s in "abcd"}
    rows, covs = rows_of(PANEL, {"x": x})
    for i, row in enumerate(rows):
        if row[1] == "2024-01-05T00:00:00":
            covs[i] = {}
    f = ForecastFrame(rows, "D", row_covariates=covs, allow_missing_covariates=True)
    model = SP(COORDS, mode="kriged_regressors", spatial_regressors=["x"])
    with pytest.raises(ValueError, match="^invalid input: spatial regressor x has no observed cutoff-safe values$"):
        model.fit(f)


def test_fit_checks_in_order():
    model = SP(COORDS[:2])
    rows, _ = rows_of({"a": PANEL["a"], "z": PANEL["b"]})
    rows[3] = (rows[3][0], rows[3][1], NAN)
    with pytest.raises(ValueError, match="^invalid input: spatial_piecewise_kriging requires observed finite targets; "
                                         "drop missing target rows or use a model that supports allow_missing_targets$"):
        model.fit(ForecastFrame(rows, "D", allow_missing_targets=True))
    short = {"a": PANEL["a"], "z": PANEL["b"][:-1]}
    with pytest.raises(ValueError, match="^invalid input: spatial_piecewise_kriging requires a common panel cutoff "
                                         "timestamp; series z ends at 2024-01-20 00:00:00, expected 2024-01-21 00:00:00$"):
        model.fit(frame(short))
    with pytest.raises(ValueError, match="^invalid input: missing spatial piecewise kriging coordinate for series z$"):
        model.fit(frame({"a": PANEL["a"], "z": PANEL["b"]}))


def test_failed_refit_keeps_the_previous_state():
    model = SP(COORDS)
    model.fit(frame())
    before = model.predict(2).to_json()
    meta_before = json.loads(model.metadata_json())["fit"]
    with pytest.raises(ValueError):
        model.fit(frame({"a": PANEL["a"], "z": PANEL["b"]}))
    assert model.predict(2).to_json() == before
    assert json.loads(model.metadata_json())["fit"] == meta_before


def test_metadata_before_and_after_fit():
    model = SP(COORDS + [("far", 9.0, 9.0)], mode="hybrid", spatial_regressors=["w", "x"], range=2.5,
               variogram_model="Gauss", drift="universal")
    text = model.metadata_json()
    assert text.startswith('{"allow_neighbor_fallback":')
    meta = json.loads(text)
    assert meta == {
        "allow_neighbor_fallback": False,
        "backend": {"available": meta["backend"]["available"], "requested": "cpu", "selected": "cpu"},
        "fit": {},
        "mode": "hybrid",
        "model": "spatial_piecewise_kriging",
        "piecewise": {"changepoints": 25, "component_mode": "additive", "daily_fourier_order": 0,
                      "extra_regressors": ["w", "x"], "growth": "linear", "weekly_fourier_order": 3,
                      "yearly_fourier_order": 0},
        "residual_shrinkage": 1.0,
        "series_count": 5,
        "spatial_regressors": ["w", "x"],
        "variogram": {"anisotropy_angle_degrees": 0.0, "anisotropy_scaling": 1.0, "drift": "linear",
                      "max_distance": None, "max_neighbors": None, "min_neighbors": 1, "nugget": 1e-6, "range": 2.5,
                      "sill": 1.0, "variogram_model": "gaussian"},
    }
    residual = json.loads(SP(COORDS, spatial_regressors=["w", "x"]).metadata_json())
    assert residual["spatial_regressors"] == ["w", "x"] and residual["piecewise"]["extra_regressors"] == []

    model = SP(COORDS + [("far", 9.0, 9.0)])
    model.fit(frame())
    fit = json.loads(model.metadata_json())["fit"]
    assert list(fit) == ["cutoffs", "residual_rmse", "runtime_seconds"]
    assert fit["cutoffs"] == {s: "2024-01-21T00:00:00" for s in "abcd"}
    resid = np.concatenate([base_fit(y)[2] for y in PANEL.values()])
    assert fit["residual_rmse"] == pytest.approx(math.sqrt(np.mean(resid ** 2)), rel=1e-9)
    assert isinstance(fit["runtime_seconds"], float) and fit["runtime_seconds"] >= 0.0


THREAD_SCRIPT = textwrap.dedent(
    """
    import json, sys
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    from venlora import _native as v
    from piecewise_reference import days
    rng = np.random.default_rng(11)
    ids = [f"s{i:02d}" for i in range(40)]
    coords = [(s, float(x), float(y)) for s, (x, y) in zip(ids, rng.uniform(0, 10, size=(40, 2)))]
    rows, covs = [], []
    for s in ids:
        y = rng.normal(20, 3, 30)
        for t, value in zip(days("2024-01-01", 30), y):
            rows.append((s, t, float(value)))
            covs.append({"x": float(rng.normal())})
    frame = v.ForecastFrame(rows, "D", row_covariates=covs)
    out = []
    for kwargs in ({}, {"mode": "hybrid", "spatial_regressors": ["x"], "max_neighbors": 8, "range": 3.0}):
        m = v.SpatialPiecewiseKrigingForecaster(coords, **kwargs)
        m.fit(frame)
        result = json.loads(m.predict(5).to_json())
        for r in result["records"]:
            r["metadata"]["fit_runtime_seconds"] = None
        meta = json.loads(m.metadata_json())
        meta["fit"]["runtime_seconds"] = None
        out.append([result, meta])
    print(json.dumps(out))
    """
)


def test_results_do_not_depend_on_the_thread_count(thread_counts_agree):
    thread_counts_agree(THREAD_SCRIPT, os.path.dirname(__file__))


@pytest.mark.parametrize("horizon,message", [
    (70_000_000, "^invalid input: forecast horizon 70000000 needs more memory than is available$"),
    (10 ** 12, "^invalid input: forecast timestamp overflow$"),
    (2 ** 64 - 1, "^invalid input: forecast timestamp overflow$"),
])
def test_horizons_that_cannot_be_held_fail_before_any_path_is_built(horizon, message):
    import datetime as dt
    start = dt.datetime(2024, 1, 1)
    ids = [f"s{i:02d}" for i in range(40)]
    rows, covs = [], []
    for k, s in enumerate(ids):
        for i in range(30):
            rows.append((s, (start + dt.timedelta(hours=i)).isoformat(), float((i + k) % 5)))
            covs.append({"x": float((i * k) % 3)})
    model = SP([(s, float(k % 7), float(k // 7)) for k, s in enumerate(ids)], mode="hybrid", spatial_regressors=["x"])
    model.fit(ForecastFrame(rows, "H", row_covariates=covs))
    with pytest.raises(ValueError, match=message):
        model.predict(horizon)
