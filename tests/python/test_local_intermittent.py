import json
import math
import os
import sys

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel

ForecastFrame = _native.ForecastFrame
CrostonForecaster = _native.CrostonForecaster
SbaForecaster = _native.SbaForecaster
TsbForecaster = _native.TsbForecaster
ArimaForecaster = _native.ArimaForecaster
forecast = _native.utility_intermittent_demand_forecast

ALPHA = "invalid input: alpha must be in (0, 1]"
BETA = "invalid input: beta must be in (0, 1]"


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


# Written from the recursions, independently of the native code.
def ref_croston(y, alpha):
    y = list(y)
    k = next((i for i, v in enumerate(y) if v > 0), None)
    if k is None:
        return 0.0
    z, p, q = y[k], k + 1.0, 0
    for v in y[k + 1:]:
        q += 1
        if v > 0:
            z, p, q = z + alpha * (v - z), p + alpha * (q - p), 0
    return z / p


def ref_tsb(y, alpha, beta):
    pos = [v for v in y if v > 0]
    if not pos:
        return 0.0
    z, p = pos[0], 0.0
    for v in y:
        if v > 0:
            z = z + alpha * (v - z)
        p = p + beta * ((1.0 if v > 0 else 0.0) - p)
    return z * p


def intermittent_panel(count, seed, n=60, zero_share=0.7):
    rng = np.random.default_rng(seed)
    out = {}
    for s in range(count):
        y = rng.poisson(4.0, n) + 1.0
        y[rng.random(n) < zero_share] = 0.0
        out[f"item_{s:03d}"] = y
    return out


# ---------------------------------------------------------------- module function

@pytest.mark.parametrize("args, kwargs, expected", [
    (([0, 0, 3, 0, 0, 6], 2), {"alpha": 0.5}, [1.5, 1.5]),
    (([0, 0, 3, 0, 0, 6], 2, "sba"), {"alpha": 0.5}, [1.125, 1.125]),
    (([0, 2, 0, 4], 1, "tsb", 0.5, 0.5), {}, [1.875]),
    # Demand every period: p stays 1, the forecast is the smoothed size.
    (([2, 4, 8], 3, "croston", 0.5), {}, [5.5, 5.5, 5.5]),
    (([1, 1], 1, "croston", 1.0, 1.0), {}, [1.0]),
    # Defaults alpha = beta = 0.1.
    (([0, 3, 0, 5, 0, 0, 2],), {"horizon": 1, "method": "tsb"}, [ref_tsb([0, 3, 0, 5, 0, 0, 2], 0.1, 0.1)]),
    (([0, 3, 0, 5, 0, 0, 2], 1), {}, [ref_croston([0, 3, 0, 5, 0, 0, 2], 0.1)]),
    ((np.array([0.0, -0.0, 4.0]), 1), {}, [4.0 / 3.0]),
])
def test_worked_forecasts(args, kwargs, expected):
    got = forecast(*args, **kwargs)
    assert type(got) is list and got == pytest.approx(expected, rel=1e-15, abs=0)


@pytest.mark.parametrize("args, kwargs, exc, message", [
    # The method text first, exactly, and without the prefix; before any value is read.
    (([math.nan], 0, "adida"), {}, ValueError, "unsupported intermittent demand method adida"),
    (([1.0], 1, "Croston"), {}, ValueError, "unsupported intermittent demand method Croston"),
    (([1.0], 1, "zero"), {}, ValueError, "unsupported intermittent demand method zero"),
    (([1.0, -1.0], 0), {"alpha": 5.0}, ValueError, "invalid input: intermittent demand forecast horizon must be positive"),
    (([1.0], 1), {"alpha": 0.0, "beta": 0.0}, ValueError, ALPHA),
    (([1.0], 1), {"alpha": -0.0}, ValueError, ALPHA),
    (([1.0], 1), {"alpha": 1.0000001}, ValueError, ALPHA),
    (([1.0], 1), {"alpha": math.nan}, ValueError, ALPHA),
    (([1.0], 1), {"alpha": math.inf}, ValueError, ALPHA),
    # beta is checked for every method.
    (([1.0], 1, "croston"), {"beta": 0.0}, ValueError, BETA),
    (([1.0], 1, "sba"), {"beta": 2.0}, ValueError, BETA),
    (([], 1), {}, ValueError, "invalid input: intermittent demand forecast requires at least one observation"),
    # Finiteness over all values before any sign test.
    (([1, -1, math.nan], 1), {}, ValueError, "invalid input: intermittent demand observation at index 2 must be finite"),
    (([1, 0, -math.inf], 1), {}, ValueError, "invalid input: intermittent demand observation at index 2 must be finite"),
    (([1, 0, -1, -2], 1), {}, ValueError, "invalid input: intermittent demand observation at index 2 must be non-negative"),
    (([0, 0, 0], 1), {}, ValueError, "invalid input: intermittent demand forecast requires at least one non-zero observation"),
    (([0, 0], 1, "sba"), {}, ValueError, "invalid input: intermittent demand forecast requires at least one non-zero observation"),
    (([0, -0.0], 1, "tsb"), {}, ValueError, "invalid input: TSB forecast requires at least one non-zero observation"),
    (("0123", 1), {}, TypeError, "argument 'values': "),
    (([1.0], -1), {}, OverflowError, None),
    (([1.0], 1, 3), {}, TypeError, "argument 'method': "),
    (([1.0], 1), {"alpha": None}, TypeError, "argument 'alpha': "),
])
def test_module_function_checks_in_order(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        forecast(*args, **kwargs)
    if message is not None:
        text = str(info.value)
        assert text.startswith(message) if message.endswith(": ") else text == message


# ---------------------------------------------------------------- classes

def test_signatures_and_protocol():
    assert CrostonForecaster.__text_signature__ == "(alpha=0.2)"
    assert SbaForecaster.__text_signature__ == "(alpha=0.2)"
    assert TsbForecaster.__text_signature__ == "(alpha=0.2, beta=0.2)"
    assert ArimaForecaster.__text_signature__ == "(p=1, d=0, q=0)"
    for cls in (CrostonForecaster, SbaForecaster, TsbForecaster, ArimaForecaster):
        assert [n for n in dir(cls) if not n.startswith("_")] == ["fit", "metadata_json", "predict"]
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("make, message", [
    (lambda: CrostonForecaster(1.0), None), (lambda: CrostonForecaster(1), None), (lambda: SbaForecaster(1e-300), None),
    (lambda: TsbForecaster(1, 1), None),
    (lambda: CrostonForecaster(0.0), ALPHA), (lambda: CrostonForecaster(-0.0), ALPHA), (lambda: SbaForecaster(1.5), ALPHA),
    (lambda: SbaForecaster(math.nan), ALPHA), (lambda: CrostonForecaster(math.inf), ALPHA),
    (lambda: TsbForecaster(2, 2), ALPHA), (lambda: TsbForecaster(beta=0), BETA), (lambda: TsbForecaster(0.5, math.nan), BETA),
    (lambda: ArimaForecaster(8, 2, 8), None), (lambda: ArimaForecaster(0, 0, 0), None),
    (lambda: ArimaForecaster(9), "invalid input: ARIMA p must be <= 8"),
    (lambda: ArimaForecaster(9, 3), "invalid input: ARIMA p must be <= 8"),
    (lambda: ArimaForecaster(1, 3, 9), "invalid input: ARIMA d must be <= 2"),
    (lambda: ArimaForecaster(q=9), "invalid input: ARIMA q must be <= 8"),
])
def test_constructor_checks(make, message):
    if message is None:
        make()
    else:
        with pytest.raises(ValueError) as info:
            make()
        assert str(info.value) == message


@pytest.mark.parametrize("make, exc, prefix", [
    (lambda: CrostonForecaster(None), TypeError, "argument 'alpha': "),
    (lambda: TsbForecaster(0.5, "x"), TypeError, "argument 'beta': "),
    (lambda: ArimaForecaster(None), TypeError, "argument 'p': "),
    (lambda: ArimaForecaster(1, 1.5), TypeError, "argument 'd': "),
    (lambda: ArimaForecaster(-1), OverflowError, ""),
])
def test_constructor_conversions(make, exc, prefix):
    with pytest.raises(exc) as info:
        make()
    assert str(info.value).startswith(prefix)
    if exc is OverflowError:
        assert not str(info.value).startswith("argument")


def test_metadata_before_and_after_fit():
    assert SbaForecaster().metadata_json() == '{"alpha":0.2,"model":"sba","series_count":null}'
    assert TsbForecaster(0.5).metadata_json() == '{"alpha":0.5,"beta":0.2,"model":"tsb","series_count":null}'
    assert ArimaForecaster().metadata_json() == '{"d":0,"model":"arima","p":1,"q":0}'
    m = CrostonForecaster()
    assert m.metadata_json() == '{"alpha":0.2,"model":"croston","series_count":null}'
    m.fit(frame({"a": [0, 1, 0], "b": [2, 0, 0], "c": [0, 0, 0]}))
    assert json.loads(m.metadata_json()) == {"alpha": 0.2, "model": "croston", "series_count": 3}


@pytest.mark.parametrize("cls, name", [(CrostonForecaster, "croston"), (SbaForecaster, "sba"), (TsbForecaster, "tsb")])
def test_predict_errors(cls, name):
    m = cls()
    with pytest.raises(ValueError, match=r"^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    with pytest.raises(ValueError) as info:
        m.predict(3)
    assert str(info.value) == f"invalid input: {name} forecaster must be fitted"
    m.fit(frame({"s": [0, 1]}))
    with pytest.raises(ValueError, match=r"^invalid input: forecast horizon must be positive$"):
        m.predict(0)


def test_panel_levels_match_the_recursions():
    series = intermittent_panel(25, seed=3)
    series["all_zero"] = np.zeros(12)
    series["leading_zeros"] = np.array([0, 0, 0, 0, 5.0, 0, 1.0])
    cases = [
        (CrostonForecaster(0.3), lambda y: ref_croston(y, 0.3)),
        (SbaForecaster(0.3), lambda y: (1 - 0.15) * ref_croston(y, 0.3)),
        (TsbForecaster(0.3, 0.15), lambda y: ref_tsb(y, 0.3, 0.15)),
    ]
    f = frame(series)
    for model, ref in cases:
        model.fit(f)
        rows = model.predict(3).predictions()
        assert [r[0] for r in rows] == [sid for sid in sorted(series) for _ in range(3)]
        for sid, ts, h, name, mean in rows:
            assert mean == pytest.approx(ref(series[sid]), rel=1e-13, abs=1e-300)
            assert name == json.loads(model.metadata_json())["model"]
        last = {sid: len(v) for sid, v in series.items()}
        assert rows[0][1] == f"2024-01-{last['all_zero'] + 1:02d}T00:00:00"
        assert rows[0][3] and rows[0][4] == 0.0


@pytest.mark.parametrize("cls, name", [(CrostonForecaster, "croston"), (SbaForecaster, "sba"), (TsbForecaster, "tsb")])
def test_fit_refusals_in_order_keep_the_previous_fit(cls, name):
    m = cls()
    m.fit(frame({"s": [0, 4, 0, 0]}))
    before = m.predict(2).predictions()
    nan_and_irregular = ForecastFrame(
        [("s", "2024-01-01", -1.0), ("s", "2024-01-02", math.nan), ("s", "2024-01-05", 1.0)], "D",
        allow_missing_targets=True, allow_irregular=True)
    cases = [
        (nan_and_irregular, f"{name} requires observed finite targets; drop missing target rows or use a model that "
                            "supports allow_missing_targets"),
        (frame({"s": [-1.0, 1.0]}, allow_irregular=True),
         f"{name} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history"),
        (frame({"a": [1, 2], "b": [0, 3, -0.5, -1]}), "intermittent demand target at row 4 must be non-negative"),
    ]
    for f, message in cases:
        with pytest.raises(ValueError) as info:
            m.fit(f)
        assert str(info.value) == "invalid input: " + message
        assert m.predict(2).predictions() == before


def test_a_fit_keeps_its_own_copy_and_predicts_concurrently():
    import concurrent.futures
    series = intermittent_panel(40, seed=11)
    m = TsbForecaster(0.4, 0.3)
    m.fit(frame(series))
    first = m.predict(5).predictions()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda _: m.predict(5).predictions(), range(16)))
    assert all(r == first for r in results)


# ---------------------------------------------------------------- ARIMA

@pytest.mark.parametrize("targets, order, horizon, expected, tol", [
    ([1, 2, 3], (1, 1, 1), 3, [4, 5, 6], 1e-7),
    ([1, 2, 3, 4], (0, 0, 0), 3, [2.5, 2.5, 2.5], 1e-12),
    ([1, 2, 3, 4], (0, 1, 0), 3, [5, 6, 7], 1e-12),
    ([1, 1, 1, 1, 1], (1, 0, 0), 4, [1, 1, 1, 1], 1e-8),
])
def test_arima_worked_examples(targets, order, horizon, expected, tol):
    m = ArimaForecaster(*order)
    with pytest.raises(ValueError, match=r"^invalid input: forecaster must be fitted before predict$"):
        m.predict(horizon)
    m.fit(frame({"s": targets}))
    got = [r[4] for r in m.predict(horizon).predictions()]
    assert got == pytest.approx(expected, abs=tol)
    assert {r[3] for r in m.predict(1).predictions()} == {"arima"}


def test_arima_too_short_series_fails_with_the_rows_message():
    with pytest.raises(ValueError) as info:
        ArimaForecaster(2, 1, 0).fit(frame({"s": [1, 2, 3]}))
    assert str(info.value) == ("invalid input: series s has 3 rows, which cannot support requested ARIMA(2,1,0); "
                               "maximum supported order is ARIMA(1,1,0)")


def test_results_do_not_depend_on_thread_count(thread_counts_agree):
    code = (
        "import sys; sys.path.insert(0, %r)\n"
        "from test_local_intermittent import *\n"
        "f = frame(intermittent_panel(60, seed=5))\n"
        "out = []\n"
        "for m in (CrostonForecaster(0.25), SbaForecaster(0.25), TsbForecaster(0.25, 0.1), ArimaForecaster(2, 1, 1)):\n"
        "    m.fit(f); out.append(m.predict(4).to_json())\n"
        "print(repr(out))\n" % os.path.dirname(__file__))
    assert len(thread_counts_agree(code)) > 100
