import json
import math
import os
import sys
import textwrap

import numpy as np
import pytest

from venlora import _native as v
from kriging_reference import krige
from local_reference import daily_rows

KrigingForecaster = v.KrigingForecaster
ForecastFrame = v.ForecastFrame
COORDS = [("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 0.0, 2.0), ("d", 3.0, 1.0)]


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


PANEL = {"a": [1.0, 2.0, 4.0], "b": [3.0, 1.0, 3.5], "c": [0.0, 0.5, -1.0], "d": [2.0, 2.0, 6.0]}


def test_signatures():
    assert KrigingForecaster.__text_signature__ == (
        "(coordinates, range=1.0, nugget=1.0e-9, sill=1.0, variogram_model=\"exponential\", drift=\"ordinary\", "
        "anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, "
        "max_distance=None, backend=\"cpu\")")
    assert [n for n in ("fit", "predict", "metadata_json", "save", "load") if hasattr(KrigingForecaster, n)] == [
        "fit", "predict", "metadata_json"]


def test_two_series_swap_their_last_values():
    model = KrigingForecaster([("a", 0.0, 0.0), ("b", 5.0, 0.0)])
    model.fit(frame({"a": [7.0, 1.0], "b": [0.0, 3.0]}))
    got = model.predict(3).predictions()
    assert got == [("a", f"2024-01-0{2 + h}T00:00:00", h, "kriging", 3.0) for h in (1, 2, 3)] + [
        ("b", f"2024-01-0{2 + h}T00:00:00", h, "kriging", 1.0) for h in (1, 2, 3)]


@pytest.mark.parametrize("kwargs", [{}, {"variogram_model": "spherical", "drift": "linear", "range": 3.0},
                                    {"nugget": 0.1, "sill": 2.0, "anisotropy_angle_degrees": 45.0,
                                     "anisotropy_scaling": 2.0, "variogram_model": "gauss"}])
def test_each_series_is_kriged_from_the_others(kwargs):
    model = KrigingForecaster(COORDS, **kwargs)
    model.fit(frame(PANEL))
    got = model.predict(2).predictions()
    assert [p[0] for p in got] == ["a", "a", "b", "b", "c", "c", "d", "d"]
    last = {k: vals[-1] for k, vals in PANEL.items()}
    obs = [(x, y, last[s]) for s, x, y in COORDS]
    for i, (sid, x, y) in enumerate(COORDS):
        others = [o for j, o in enumerate(obs) if j != i]
        means, _, _ = krige(others, [(x, y)], kwargs.get("variogram_model", "exponential").replace("gauss", "gaussian")
                            .replace("gaussianian", "gaussian"), kwargs.get("range", 1.0), kwargs.get("nugget", 1e-9),
                            kwargs.get("sill", 1.0), kwargs.get("drift", "ordinary"),
                            kwargs.get("anisotropy_angle_degrees", 0.0), kwargs.get("anisotropy_scaling", 1.0))
        assert got[2 * i][4] == got[2 * i + 1][4] == pytest.approx(means[0], abs=1e-10)


@pytest.mark.parametrize("series, kwargs, message", [
    ({"a": [1.0, 2.0]}, {}, None),
    ({"a": [1.0, 2.0], "zz": [1.0, 2.0]}, {}, "missing kriging coordinate for series zz"),
    ({"a": [1.0, 2.0], "b": [1.0, 2.0, 3.0]}, {},
     "kriging requires a common panel cutoff timestamp; series b ends at 2024-01-03 00:00:00, expected "
     "2024-01-02 00:00:00"),
    ({"a": [1.0, math.nan, 2.0], "b": [1.0, 2.0, 3.0]}, {"allow_missing_targets": True},
     "kriging requires observed finite targets; drop missing target rows or use a model that supports "
     "allow_missing_targets"),
])
def test_fit_failures(series, kwargs, message):
    model = KrigingForecaster(COORDS)
    if message is None:
        model.fit(frame(series, **kwargs))
        with pytest.raises(ValueError) as err:
            model.predict(1)
        assert str(err.value) == "invalid input: kriging leave-one-out requires at least two observations"
        return
    with pytest.raises(ValueError) as err:
        model.fit(frame(series, **kwargs))
    assert str(err.value) == "invalid input: " + message


def test_failed_refit_keeps_the_previous_state_and_unused_coordinates_count():
    model = KrigingForecaster(COORDS)
    model.fit(frame({"a": [1.0, 2.0], "b": [5.0, 3.0]}))  # c and d have no rows
    before = model.predict(2).predictions()
    assert [p[4] for p in before] == [3.0, 3.0, 2.0, 2.0]
    with pytest.raises(ValueError):
        model.fit(frame({"a": [1.0, 2.0], "q": [5.0, 3.0]}))
    assert model.predict(2).predictions() == before
    assert json.loads(model.metadata_json())["series_count"] == 4


def test_irregular_frames_and_horizons():
    rows = [("a", "2024-01-01", 1.0), ("a", "2024-01-05", 2.0), ("b", "2024-01-03", 3.0), ("b", "2024-01-05", 4.0)]
    model = KrigingForecaster(COORDS)
    model.fit(ForecastFrame(rows, "D", allow_irregular=True))
    assert model.predict(1).predictions() == [("a", "2024-01-06T00:00:00", 1, "kriging", 4.0),
                                              ("b", "2024-01-06T00:00:00", 1, "kriging", 2.0)]
    late = [(s, "9999-12-30", x) for s, x in (("a", 1.0), ("b", 2.0))]
    model.fit(ForecastFrame(late, "D"))
    assert len(model.predict(1).predictions()) == 2
    # Days from 9999-12-30 leave the 32-bit day count before 2^31 - 1 steps.
    for horizon in (2**31 - 1, 2**31):
        with pytest.raises(ValueError) as err:
            model.predict(horizon)
        assert str(err.value) == "invalid input: forecast timestamp overflow"


def test_a_horizon_that_cannot_be_held_is_refused_up_front():
    rows = [(s, f"2024-01-01 0{h}:00", float(h)) for s in ("a", "b") for h in range(2)]
    model = KrigingForecaster(COORDS)
    model.fit(ForecastFrame(rows, "H"))
    # 60 million hourly steps stay inside the calendar but not in memory.
    with pytest.raises(ValueError) as err:
        model.predict(60_000_000)
    assert str(err.value) == ("invalid input: forecast horizon 60000000 for 2 series needs more prediction rows "
                              "than can be held in memory")


def test_predict_checks_horizon_before_fitted_state():
    model = KrigingForecaster(COORDS)
    for horizon, message in ((0, "forecast horizon must be positive"), (1, "forecaster must be fitted before predict")):
        with pytest.raises(ValueError) as err:
            model.predict(horizon)
        assert str(err.value) == "invalid input: " + message
    with pytest.raises(OverflowError):
        model.predict(-1)
    with pytest.raises(TypeError, match="argument 'frame'"):
        model.fit([("a", "2024-01-01", 1.0)])


@pytest.mark.parametrize("args, kwargs, error, message", [
    ([[]], {}, ValueError, "invalid input: kriging coordinates must not be empty"),
    (["abc"], {}, TypeError, "argument 'coordinates'"),
    ([[("a", 0.0)]], {}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([[("a", math.nan, 0.0), ("b", 0.0, math.inf)]], {}, ValueError,
     "invalid input: kriging coordinate for series a must be finite"),
    ([COORDS], {"variogram_model": "cubic", "range": -1.0}, ValueError,
     "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"),
    ([COORDS], {"drift": "quadratic", "range": 0.0}, ValueError,
     "unsupported kriging drift quadratic; expected ordinary or linear"),
    ([COORDS], {"drift": "linear", "max_neighbors": 2}, ValueError,
     "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
    ([COORDS], {"min_neighbors": 5, "max_neighbors": 4}, ValueError,
     "invalid input: min_neighbors must be <= max_neighbors"),
    ([COORDS], {"max_neighbors": 0}, ValueError, "invalid input: max_neighbors must be positive when provided"),
    ([COORDS], {"nugget": math.nan}, ValueError, "invalid input: nugget must be finite and non-negative"),
    ([[]], {"range": 0.0}, ValueError, "invalid input: range must be positive and finite"),
    ([[]], {"backend": "no-such-backend"}, ValueError, "invalid input: "),
    ([COORDS], {"backend": None}, TypeError, "argument 'backend'"),
    ([COORDS], {"min_neighbors": -1}, OverflowError, ""),
])
def test_construction_checks(args, kwargs, error, message):
    with pytest.raises(error) as err:
        KrigingForecaster(*args, **kwargs)
    assert str(err.value).startswith(message)


def test_metadata():
    default = KrigingForecaster(COORDS).metadata_json()
    assert default.startswith('{"anisotropy_angle_degrees":0.0,') and " " not in default
    meta = json.loads(default)
    assert meta == {"anisotropy_angle_degrees": 0.0, "anisotropy_scaling": 1.0,
                    "backend": {"available": meta["backend"]["available"], "requested": "cpu", "selected": "cpu"},
                    "drift": "Ordinary", "max_distance": None, "max_neighbors": None, "min_neighbors": 1,
                    "model": "kriging", "nugget": 1e-9, "range": 1.0, "series_count": 4,
                    "target_policy": "leave_one_series_out", "sill": 1.0, "variogram_model": "Exponential"}
    other = json.loads(KrigingForecaster([("a", 0.0, 0.0), ("a", 1.0, 1.0)], variogram_model=" Sphere",
                                         drift="Universal-Linear", max_neighbors=3, max_distance=2.5).metadata_json())
    assert (other["variogram_model"], other["drift"], other["max_neighbors"], other["max_distance"],
            other["series_count"]) == ("Spherical", "Linear", 3, 2.5, 1)


def test_duplicate_ids_keep_the_last_coordinate():
    model = KrigingForecaster([("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 9.0, 9.0), ("c", 0.5, 0.0)])
    model.fit(frame({"a": [1.0], "b": [3.0], "c": [10.0]}))
    got = {p[0]: p[4] for p in model.predict(1).predictions()}
    means, _, _ = krige([(0.0, 0.0, 1.0), (1.0, 0.0, 3.0)], [(0.5, 0.0)], nugget=1e-9)
    assert got["c"] == pytest.approx(means[0], abs=1e-12)


THREAD_SCRIPT = textwrap.dedent(
    """
    import sys
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    from venlora import _native as v
    from local_reference import daily_rows
    rng = np.random.default_rng(5)
    ids = [f"s{i:03d}" for i in range(150)]
    coords = [(s, float(x), float(y)) for s, (x, y) in zip(ids, rng.uniform(0, 10, size=(150, 2)))]
    series = {s: list(rng.normal(size=6)) for s in ids}
    out = []
    for kwargs in ({}, {"max_neighbors": 10, "drift": "linear"}):
        m = v.KrigingForecaster(coords, range=3.0, **kwargs)
        m.fit(v.ForecastFrame(daily_rows(series), "D"))
        out.append(m.predict(4).predictions())
    print(repr(out))
    """
)


def test_results_do_not_depend_on_the_thread_count(thread_counts_agree):
    thread_counts_agree(THREAD_SCRIPT, os.path.dirname(__file__))
