"""WeightedEnsembleForecaster: member kinds and their copies, weight checks
and normalisation, combined forecasts, the failed-fit guarantee, thread
binding."""

import json
import math
import functools
import threading

import pytest

from venlora import _native
from local_reference import daily_rows

Ensemble = _native.WeightedEnsembleForecaster
ForecastFrame = _native.ForecastFrame
NOT_NATIVE = "WeightedEnsembleForecaster members must be native forecasting models"
NOT_FITTED = "invalid input: forecaster must be fitted before predict"

SERIES = {"a": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], "b": [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8]}


def frame(series=SERIES):
    return ForecastFrame(daily_rows(series), "D")


def fitted(model, data=SERIES):
    model.fit(frame(data))
    return model


def means(result):
    return [row[4] for row in result.predictions()]


def weights(ensemble):
    return json.loads(ensemble.metadata_json())["weights"]


# One factory per accepted class, in the order in which members are tried.
MEMBER_KINDS = [
    lambda: _native.NaiveForecaster(),
    lambda: _native.SeasonalNaiveForecaster(3),
    lambda: _native.ThetaForecaster(),
    lambda: _native.OptimizedThetaForecaster(),
    lambda: _native.PiecewiseLinearSeasonalForecaster(changepoints=2),
    lambda: _native.ETSForecaster(),
    lambda: _native.ArimaForecaster(),
    lambda: _native.AutoARIMAForecaster(),
    lambda: _native.KalmanForecaster(),
]


@pytest.mark.parametrize("make", MEMBER_KINDS)
def test_every_member_kind_forecasts_as_its_source(make):
    source = fitted(make())
    ensemble = Ensemble([("only", source, 1.0)])
    combined = ensemble.predict(3)
    own = source.predict(3).predictions()
    assert [row[:3] for row in combined.predictions()] == [row[:3] for row in own]
    assert {row[3] for row in combined.predictions()} == {"weighted_ensemble"}
    assert means(combined) == [row[4] for row in own]
    # The member is a copy: refitting the source on other data changes nothing.
    source.fit(frame({"a": [50.0 + i for i in range(12)], "b": [7.0] * 12}))
    assert means(ensemble.predict(3)) == [row[4] for row in own]
    # An unfitted source gives an unfitted member, fitted by the ensemble.
    fresh = Ensemble([("only", make(), 1.0)])
    with pytest.raises(ValueError):
        fresh.predict(1)
    fresh.fit(frame())
    assert means(fresh.predict(3)) == [row[4] for row in own]


def test_a_lag_forecaster_member_keeps_its_fitted_model():
    long = {"a": [float(i % 7 + i // 7) for i in range(60)], "b": [float((3 * i) % 11) for i in range(60)]}
    source = fitted(_native.VenloraLagForecaster(lags=[1, 2], n_estimators=5, min_samples_leaf=2), long)
    ensemble = Ensemble([("lag", source, 1.0)])
    assert means(ensemble.predict(3)) == means(source.predict(3))
    ensemble.fit(frame(long))
    assert means(ensemble.predict(3)) == means(source.predict(3))


@pytest.mark.parametrize("cls, name", [(_native.VenloraDirectForecaster, "direct forecaster"),
                                       (_native.RectifiedRecursiveForecaster, "rectified recursive forecaster")])
def test_horizon_members_forecast_their_copied_horizons_until_refitted_for_one(cls, name):
    source = fitted(cls(fit_horizon=3, lags=[1, 2], n_estimators=5, min_samples_leaf=2))
    ensemble = Ensemble([("h", source, 1.0)])
    assert means(ensemble.predict(3)) == means(source.predict(3))
    ensemble.fit(frame())
    one_step = means(ensemble.predict(1))
    assert len(one_step) == 2
    if cls is _native.VenloraDirectForecaster:  # one model per horizon: the first is the same
        assert one_step == means(source.predict(3))[0::3]
    with pytest.raises(ValueError) as info:
        ensemble.predict(3)
    assert str(info.value) == f"invalid input: {name} was fitted for 1 horizons but 3 were requested"
    # The source keeps its own horizon.
    assert len(source.predict(3).predictions()) == 6


@pytest.mark.parametrize(
    "member, message",
    [
        (lambda: _native.AutoStatsBank(2), "AutoStatsBank cannot be cloned into WeightedEnsembleForecaster"),
        (lambda: _native.LocalLevelKalmanForecaster(), NOT_NATIVE),
        (lambda: _native.AutoKalmanForecaster(), NOT_NATIVE),
        (lambda: _native.CrostonForecaster(), NOT_NATIVE),
        (lambda: Ensemble([("x", _native.NaiveForecaster(), 1.0)]), NOT_NATIVE),
        (lambda: object(), NOT_NATIVE),
        (lambda: None, NOT_NATIVE),
    ],
)
def test_refused_members(member, message):
    # The refused object is the second of three: the first converted fine.
    members = [("a", _native.NaiveForecaster(), 1.0), ("b", member(), 1.0), ("c", _native.NaiveForecaster(), 1.0)]
    with pytest.raises(ValueError) as info:
        Ensemble(members)
    assert type(info.value) is ValueError and str(info.value) == message


@pytest.mark.parametrize(
    "members, normalised",
    [
        ([("a", 2.0), ("b", 1.0), ("c", 1.0)], {"a": 0.5, "b": 0.25, "c": 0.25}),
        ([("a", 2.0), ("b", 2.0)], {"a": 0.5, "b": 0.5}),
        ([("a", 0.0), ("b", 3.0)], {"a": 0.0, "b": 1.0}),
        ([("a", 1e308), ("b", 1e308)], {"a": 0.5, "b": 0.5}),
        ([(" a", 1.0), ("a", 3)], {" a": 0.25, "a": 0.75}),
        ([("a ", 1.0), ("a", 1.0)], {"a": 0.5, "a ": 0.5}),
        ([("a", -0.0), ("b", 1.0)], {"a": 0.0, "b": 1.0}),
    ],
)
def test_weights_are_normalised(members, normalised):
    ensemble = Ensemble([(name, _native.NaiveForecaster(), w) for name, w in members])
    meta = ensemble.metadata_json()
    assert weights(ensemble) == normalised
    assert list(json.loads(meta)) == ["backend", "model", "weights"]
    assert list(weights(ensemble)) == sorted(normalised)
    assert json.loads(meta)["model"] == "weighted_ensemble"
    assert list(json.loads(meta)["backend"]) == ["available", "requested", "selected"]
    assert " " not in meta.replace(" a", "").replace("a ", "")


@pytest.mark.parametrize(
    "members, backend, exc, message",
    [
        ([], "cpu", ValueError, "invalid input: weighted ensemble requires at least one member"),
        ([], "nope", ValueError,
         "invalid input: unknown compute backend nope; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
        ([("a", 1.0), ("a", 1.0)], "cpu", ValueError, "invalid input: duplicate weighted ensemble member name 'a'"),
        ([("   ", 1.0)], "cpu", ValueError, "invalid input: weighted ensemble member names must be non-empty"),
        ([("a", -1.0)], "cpu", ValueError, "invalid input: weighted ensemble weights must be finite and non-negative"),
        ([("a", math.nan)], "cpu", ValueError, "invalid input: weighted ensemble weights must be finite and non-negative"),
        ([("a", math.inf)], "cpu", ValueError, "invalid input: weighted ensemble weights must be finite and non-negative"),
        ([("a", 0.0), ("b", 0.0)], "cpu", ValueError, "invalid input: weighted ensemble requires at least one positive weight"),
    ],
)
def test_member_checks(members, backend, exc, message):
    with pytest.raises(exc) as info:
        Ensemble([(name, _native.NaiveForecaster(), w) for name, w in members], backend)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "members, kwargs, message",
    [
        ("abc", {}, "argument 'members': a str is not accepted where a list is expected"),
        ([["a", None, 1.0]], {}, "argument 'members': 'list' object cannot be converted to 'tuple'"),
        ([("a", None, "x")], {}, "argument 'members': "),
        ([(1, None, 1.0)], {}, "argument 'members': "),
        ([], {"backend": None}, "argument 'backend': "),
    ],
)
def test_conversion_errors(members, kwargs, message):
    with pytest.raises(TypeError) as info:
        Ensemble(members, **kwargs)
    assert str(info.value).startswith(message)
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        Ensemble([("a", _native.NaiveForecaster())])


def test_combined_mean_is_the_member_order_double_sum():
    sources = [fitted(_native.NaiveForecaster()), fitted(_native.SeasonalNaiveForecaster(3)), fitted(_native.ThetaForecaster())]
    raw = [0.7, 0.2, 0.1]
    ensemble = Ensemble([(f"m{i}", s, w) for i, (s, w) in enumerate(zip(sources, raw))])
    w = [weights(ensemble)[f"m{i}"] for i in range(3)]
    expected = [0.0] * 8
    for source, wi in zip(sources, w):
        expected = [e + m * wi for e, m in zip(expected, means(source.predict(4)))]
    assert means(ensemble.predict(4)) == expected
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        ensemble.predict(0)
    with pytest.raises(OverflowError):
        ensemble.predict(-1)


def test_zero_weight_member_is_never_fitted_nor_asked():
    # A seasonal naive member that cannot fit this frame, at weight 0.
    ensemble = Ensemble([("idle", _native.SeasonalNaiveForecaster(50), 0.0), ("naive", _native.NaiveForecaster(), 3.0)])
    ensemble.fit(frame())
    assert means(ensemble.predict(2)) == [12.0, 12.0, 8.0, 8.0]
    assert weights(ensemble) == {"idle": 0.0, "naive": 1.0}


def test_members_forecasting_different_keys_fail_with_the_second_name():
    ensemble = Ensemble([("first", fitted(_native.NaiveForecaster()), 1.0),
                         ("second", fitted(_native.NaiveForecaster(), {"c": SERIES["a"]}), 1.0)])
    with pytest.raises(ValueError) as info:
        ensemble.predict(1)
    assert str(info.value) == "invalid input: ensemble member 'second' produced a mismatched forecast index"


def test_unfitted_member_fails_with_its_own_error():
    ensemble = Ensemble([("a", fitted(_native.NaiveForecaster()), 1.0), ("b", _native.ThetaForecaster(), 1.0)])
    with pytest.raises(ValueError) as info:
        ensemble.predict(1)
    assert str(info.value) == NOT_FITTED


def test_failed_fit_leaves_earlier_forecasts_unchanged():
    # The naive member fits any frame; the seasonal one needs 5 rows a series.
    ensemble = Ensemble([("naive", _native.NaiveForecaster(), 1.0), ("seasonal", _native.SeasonalNaiveForecaster(5), 1.0)])
    ensemble.fit(frame())
    before = means(ensemble.predict(3))
    short = {"a": [40.0, 41.0, 42.0], "b": [1.0, 2.0, 3.0]}
    with pytest.raises(ValueError):
        _native.SeasonalNaiveForecaster(5).fit(frame(short))
    with pytest.raises(ValueError):
        ensemble.fit(frame(short))
    assert means(ensemble.predict(3)) == before
    ensemble.fit(frame())
    assert means(ensemble.predict(3)) == before


def test_same_object_twice_gives_independent_copies():
    source = _native.NaiveForecaster()
    ensemble = Ensemble([("x", source, 1.0), ("y", source, 1.0)])
    ensemble.fit(frame())
    with pytest.raises(ValueError, match="must be fitted"):
        source.predict(1)
    assert means(ensemble.predict(1)) == [12.0, 8.0]


def run_in_thread(fn):
    out = {}

    def target():
        try:
            out["value"] = fn()
        except BaseException as e:  # noqa: BLE001
            out["error"] = e.with_traceback(None)

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return out


def test_bound_to_the_creating_thread():
    ensemble = Ensemble([("a", fitted(_native.NaiveForecaster()), 1.0)])
    # Partials, not lambdas: a function on the free-threaded interpreter is
    # freed only by the collector, which may run on any thread and would then
    # drop the ensemble there.
    for call in (functools.partial(ensemble.predict, 1), ensemble.metadata_json,
                 functools.partial(ensemble.fit, frame())):
        out = run_in_thread(call)
        err = out["error"]
        assert type(err).__name__ == "NativeInternalError"
        assert "_native::NativeWeightedEnsembleForecaster is unsendable, but sent to another thread" in str(err)
    assert means(ensemble.predict(1)) == [12.0, 8.0]


def test_class_shape():
    assert Ensemble.__text_signature__ == '(members, backend="cpu")'
    assert Ensemble.fit.__text_signature__ == "($self, frame)"
    assert Ensemble.predict.__text_signature__ == "($self, horizon)"
    assert Ensemble.metadata_json.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        type("Sub", (Ensemble,), {})
