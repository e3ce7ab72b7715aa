"""NeuralPanelForecaster: construction in its fixed order, a closed-form fit
against NumPy, a one-layer autoregressive network against a plain-Python Adam
run, the message tables, the JSON state's round trip and its refusals, and
the metadata document."""
import datetime
import json
import math
import threading
import time

import numpy as np
import pytest

from local_reference import daily_rows
from machine_backends import available_backends
from venlora import _native

NP = _native.NeuralPanelForecaster


def frame_of(series, covariates=None):
    rows = daily_rows(series)
    if covariates is None:
        return _native.ForecastFrame(rows, "D")
    return _native.ForecastFrame(rows, "D", row_covariates=[dict(covariates) for _ in rows])


SERIES = {
    "a": [10.0, 11.5, 11.0, 13.0, 14.5, 14.0, 16.0, 17.5, 17.0, 19.0],
    "b": [5.0, 4.0, 4.5, 3.0, 3.5, 2.0, 2.5, 1.0, 1.5, 0.5, 0.0, -0.5],
}


# ------------------------------------------------------------ construction

def test_defaults_and_quantile_normal_form():
    cfg = json.loads(NP(backend="cpu").metadata_json())["config"]
    assert cfg["n_lags"] == 8 and cfg["n_changepoints"] == 10 and cfg["quantiles"] == [0.5]
    assert cfg["trend"] == "PiecewiseLinear" and cfg["loss"] == "SmoothL1" and cfg["epochs"] == 80
    assert cfg["backend"]["selected"] == "cpu"
    for given, expected in [([0.9, 0.1, 0.9], [0.1, 0.5, 0.9]), ([], [0.5]), ([0.25, 0.2500000000001], [0.25, 0.5]),
                            ([0.9999999999999], [0.5, 1.0])]:
        assert json.loads(NP(quantiles=given, backend="cpu").metadata_json())["quantiles"] == expected


@pytest.mark.parametrize("kwargs, message", [
    (dict(future_regressors={"p": "Additive"}, trend="bogus"), 'unknown NeuralPanel component mode "Additive"'),
    (dict(trend="Linear"), 'unknown NeuralPanel trend mode "Linear"'),
    (dict(seasonality_mode="x", loss="y"), 'unknown NeuralPanel component mode "x"'),
    (dict(trend_mode="GLOBAL"), 'unknown NeuralPanel global/local mode "GLOBAL"'),
    (dict(loss="bogus"), 'unknown NeuralPanel loss "bogus"'),
    (dict(loss='q"'), 'unknown NeuralPanel loss "q\\""'),
    (dict(n_forecasts=0, epochs=0), "invalid argument: n_forecasts must be positive"),
    (dict(changepoints_range=0.0), "invalid argument: changepoints_range must be in (0, 1]"),
    (dict(local_l2=-1e-300), "invalid argument: local_l2 must be finite and non-negative"),
    (dict(learning_rate=0.0), "invalid argument: learning_rate must be finite and positive"),
    (dict(ar_layers=[16, 0]), "invalid argument: network layer sizes must be positive"),
    (dict(custom_seasonalities=[("weekly_peak", 0.0, 2, None)]),
     "invalid argument: custom seasonality 'weekly_peak' must have positive period and order"),
    (dict(lagged_regressors={"x": 0}), "invalid argument: lagged regressors require non-empty names and positive lags"),
    (dict(quantiles=[0.5, 1.0]), "invalid argument: quantiles must be finite values in (0, 1)"),
    # Each harmonic is two feature columns: the orders have a bound.
    (dict(daily_fourier_order=1001, weekly_fourier_order=2**40), "invalid argument: daily_fourier_order must be at most 1000"),
    (dict(weekly_fourier_order=2**40), "invalid argument: weekly_fourier_order must be at most 1000"),
    (dict(yearly_fourier_order=2**64 - 1), "invalid argument: yearly_fourier_order must be at most 1000"),
    (dict(yearly_fourier_order=1001, custom_seasonalities=[("", 7.0, 1, None)]),
     "invalid argument: yearly_fourier_order must be at most 1000"),
    (dict(custom_seasonalities=[("b", 24.0, 0, None), ("a", 7.0, 1001, None)]),
     "invalid argument: custom seasonality 'a' fourier_order must be at most 1000"),
    (dict(custom_seasonalities=[("a", 7.0, 2**40, None), ("b", -1.0, 1, None)]),
     "invalid argument: custom seasonality 'a' fourier_order must be at most 1000"),
])
def test_construction_failures_in_order(kwargs, message):
    with pytest.raises(ValueError) as e:
        NP(backend="cpu", **kwargs)
    assert str(e.value) == message


def test_construction_conversions():
    NP(trend="none", loss="huber", local_l2=-0.0, weight_decay=0.0, changepoints_range=1.0, backend="cpu")
    NP(daily_fourier_order=1000, weekly_fourier_order=1000, yearly_fourier_order=1000,
       custom_seasonalities=[("w", 7.0, 1000, None)], backend="cpu")
    with pytest.raises(TypeError, match="^argument 'trend': "):
        NP(trend=None)
    with pytest.raises(TypeError, match="^argument 'newer_sample_weight': "):
        NP(newer_sample_weight=1)
    with pytest.raises(TypeError, match="^argument 'quantiles': "):
        NP(quantiles="0.5")
    with pytest.raises(OverflowError):
        NP(events={"e": [2**31]})
    with pytest.raises(ValueError, match="^invalid argument: "):
        NP(backend="bogus")
    cfg = json.loads(NP(custom_seasonalities=[("w", 7.0, 1, "c"), ("w", 24.0, 2, None)], backend="cpu").metadata_json())
    assert cfg["config"]["custom_seasonalities"] == {"w": [24.0, 2]}
    assert cfg["config"]["custom_seasonality_conditions"] == {"w": None}


# ------------------------------------------------------------ the closed-form reference

def plain_sum(xs):
    """Left to right, as the scaler adds."""
    total = 0.0
    for x in xs:
        total += x
    return total


def standardise(series):
    values = [float(v) for sid in sorted(series) for v in series[sid]]
    mean = plain_sum(values) / len(values)
    scale = math.sqrt(plain_sum((v - mean) * (v - mean) for v in values) / len(values))
    return mean, scale if scale > 1e-12 else 1e-12


def trend_reference(series, k, r=0.8, newer=False):
    mean, scale = standardise(series)
    cps = [(i + 1) * r / (k + 1) for i in range(k)]
    X, y, w = [], [], []
    for sid in sorted(series):
        n = len(series[sid])
        for j, v in enumerate(series[sid]):
            t = j / (n - 1) if n > 1 else 0.0
            X.append([1.0, t] + [max(t - c, 0.0) for c in cps])
            y.append((v - mean) / scale)
            w.append(0.5 - 0.5 * math.cos(math.pi * j / (n - 1)) if newer and n > 1 else 1.0)
    X, y, w = np.array(X), np.array(y), np.array(w)
    A = X.T @ (w[:, None] * X) + 1e-6 * np.eye(X.shape[1])
    coef = np.linalg.solve(A, X.T @ (w * y))
    return mean, scale, cps, coef


def trend_value(coef, cps, n, p):
    t = p / (n - 1) if n > 1 else 0.0
    total = -0.0
    for c, b in zip(coef, [1.0, t] + [max(t - c, 0.0) for c in cps]):
        total += float(c) * b
    return total


def offsets(levels, residuals):
    r = np.sort(residuals)
    med = np.quantile(r, 0.5)
    out = []
    for q in levels:
        if q == 0.5:
            out.append(0.0)
            continue
        v = np.quantile(r, q) - med
        out.append(v if (q < 0.5 and v < 0) or (q > 0.5 and v > 0) else 0.0)
    return out


@pytest.mark.parametrize("newer", [False, True])
def test_closed_form_fit_matches_numpy(newer):
    levels = [0.1, 0.5, 0.9]
    m = NP(n_lags=0, n_changepoints=3, quantiles=[0.9, 0.1], newer_sample_weight=newer, backend="cpu")
    m.fit(frame_of(SERIES))
    meta = json.loads(m.metadata_json())
    mean, scale, cps, coef = trend_reference(SERIES, 3, newer=newer)
    params = meta["component_params"]
    assert meta["normalization"] == pytest.approx({"center": mean, "scale": scale}, rel=1e-12)
    assert params["trend_changepoints"] == pytest.approx(cps, rel=1e-15)
    assert params["global_trend_coefficients"] == pytest.approx(list(coef), abs=1e-6)
    assert params["ar_net"] is None and params["covar_net"] is None
    coef = np.array(params["global_trend_coefficients"])
    residuals = []
    for sid in sorted(SERIES):
        n = len(SERIES[sid])
        residuals += [(v - mean) / scale - trend_value(coef, cps, n, j) for j, v in enumerate(SERIES[sid])]
    diffs = offsets([0.5, 0.1, 0.9], residuals)
    assert params["quantile_output_order"] == [0.5, 0.1, 0.9]
    assert params["quantile_residual_diffs"] == pytest.approx(diffs, abs=1e-9)
    horizon = 4
    quant = json.loads(m.quantiles_json(horizon))
    assert quant["quantile_levels"] == levels
    preds = {(p[0], p[2]): p[4] for p in m.predict(horizon).predictions()}
    for sid in sorted(SERIES):
        n = len(SERIES[sid])
        for k in range(1, horizon + 1):
            y = trend_value(coef, cps, n, n - 1 + k) * scale + mean
            q = [y + diffs[1] * scale, y, y + diffs[2] * scale]
            assert quant["series"][sid][k - 1] == pytest.approx(q, abs=1e-9)
            assert preds[(sid, k)] == pytest.approx(y, abs=1e-9)


def joint_ridge(x, r, absolute, relative=0.0):
    """Ridge weights of the columns of x for r: each column's own sum of
    squares grows by a thousandth of itself, `relative` times itself and
    `absolute` (either per column)."""
    a = x.T @ x
    a[np.diag_indices_from(a)] += absolute + (1e-3 + np.asarray(relative)) * np.diag(a)
    return np.linalg.solve(a, x.T @ r)


@pytest.mark.parametrize("mode", ["global", "local", "glocal", "mixed"])
def test_feature_weights_are_one_joint_ridge_solve(mode):
    # Two strongly correlated regressors: fitted one at a time each would take
    # most of the same effect. A Local weight replaces the shared one, so it
    # is fitted on what the trend leaves; a Glocal one is added to it and
    # fitted on what both leave. "mixed": a shared weekly term beside Local
    # regressors, whose own fit starts from what the weekly term leaves.
    # Regressors are fitted about their means (the shared weights about the
    # mean over all rows, a series' own about its own) with a floor of 1e-6
    # of their own sums of squares; the seasonal terms raw, with 1e-6.
    rows = daily_rows(SERIES)
    price = np.array([2.0 + (i % 3) + 0.5 * (i % 5 == 0) for i in range(len(rows))])
    promo = price + np.array([0.3 * ((i * 7) % 4 - 1.5) for i in range(len(rows))])
    l2 = 0.5
    sharing = "local" if mode == "mixed" else mode
    m = NP(n_lags=0, trend="off", n_changepoints=3, future_regressors={"price": "additive", "promo": "additive"},
           regressor_global_local=sharing, local_l2=l2, weekly_fourier_order=int(mode == "mixed"), backend="cpu")
    m.fit(_native.ForecastFrame(rows, "D", row_covariates=[{"price": p, "promo": q} for p, q in zip(price, promo)]))
    state = json.loads(m.to_json())
    mean, scale = standardise(SERIES)
    # trend="off" fits the level alone: the mean of the standardised targets.
    z = (np.array([v for _, _, v in rows]) - mean) / scale
    assert state["global_trend_coefficients"] == pytest.approx([np.mean(z), 0, 0, 0, 0], abs=1e-12)
    level = state["global_trend_coefficients"][0]
    r = z - level
    # 2024-01-01 is a Monday and the rows are daily at midnight.
    day = np.array([datetime.date.fromisoformat(t).weekday() for _, t, _ in rows])
    weekly = [np.sin(2 * np.pi * day / 7), np.cos(2 * np.pi * day / 7)] if mode == "mixed" else []
    names = (["seasonality:weekly:sin:1", "seasonality:weekly:cos:1"] if mode == "mixed" else []) + ["price", "promo"]
    x = np.column_stack(weekly + [price, promo])
    regressors = slice(x.shape[1] - 2, None)
    centre = np.zeros(x.shape[1])
    centre[regressors] = x[:, regressors].mean(axis=0)
    seasonal = np.arange(x.shape[1]) < regressors.start
    shared = joint_ridge(x - centre, r, np.where(seasonal, 1e-6, 0.0), np.where(seasonal, 0.0, 1e-6))
    assert [state["feature_weights"][k] for k in names] == pytest.approx(shared, rel=1e-9)
    assert state["feature_weight_values"] == pytest.approx(shared, rel=1e-9)
    ids = np.array([sid for sid, _, _ in rows])
    future = {"a": (3.5, 3.0), "b": (1.5, 2.5)}
    dates = {"a": "2024-01-11", "b": "2024-01-13"}
    got = {p[0]: p[4] for p in m.predict_with_known_future(1, _native.ForecastFrame(
        [(k, dates[k], 0.0) for k in ("a", "b")], "D",
        row_covariates=[dict(zip(("price", "promo"), future[k])) for k in ("a", "b")])).predictions()}
    if mode == "global":
        assert state["local_feature_weights"] == {}
    for sid in SERIES:
        rs, xs = r[ids == sid], x[ids == sid]
        weight = shared.copy()
        offset = shared @ centre
        if mode != "global":
            kept = xs[:, :regressors.start] @ shared[:regressors.start]  # the shared terms the forecast keeps
            target = rs - kept if mode != "glocal" else rs - (xs - centre) @ shared
            own_centre = xs[:, regressors].mean(axis=0)
            own = joint_ridge(xs[:, regressors] - own_centre, target, l2, 1e-6)
            offset = own @ own_centre + (shared @ centre if mode == "glocal" else 0.0)
            # A shared term's own weight is never used, and is 0.
            assert [state["local_feature_weights"][sid][k] for k in names] == pytest.approx(
                [0.0] * regressors.start + list(own), rel=1e-9, abs=1e-300)
            weight[regressors] = own if mode != "glocal" else shared[regressors] + own
        step = np.array([np.sin(2 * np.pi * datetime.date.fromisoformat(dates[sid]).weekday() / 7),
                         np.cos(2 * np.pi * datetime.date.fromisoformat(dates[sid]).weekday() / 7)][:regressors.start]
                        + list(future[sid]))
        assert got[sid] == pytest.approx((level + weight @ step - offset) * scale + mean, rel=1e-12)


def test_forecast_steps_dates_and_model_name():
    m = NP(n_lags=0, backend="cpu")
    m.fit(frame_of(SERIES))
    preds = m.predict(2).predictions()
    assert [(p[0], p[1], p[2], p[3]) for p in preds] == [
        ("a", "2024-01-11T00:00:00", 1, "neural_panel"), ("a", "2024-01-12T00:00:00", 2, "neural_panel"),
        ("b", "2024-01-13T00:00:00", 1, "neural_panel"), ("b", "2024-01-14T00:00:00", 2, "neural_panel")]
    assert json.loads(m.quantiles_json(0))["series"] == {"a": [], "b": []}


# ------------------------------------------------------------ the network against plain Python

def adam_reference(samples, n_in, n_out, seed, epochs, lr, loss):
    mix = (1 << 32) ^ seed
    s = math.sqrt(2.0 / max(n_in, 1))
    W = [[((math.sin(((r * n_in + c + 1.0) * (mix + 1.0)) * 0.071) * 0.01) * s) * 100.0 for c in range(n_in)]
         for r in range(n_out)]
    b = [0.0] * n_out
    mW = [[0.0] * n_in for _ in range(n_out)]
    vW = [[0.0] * n_in for _ in range(n_out)]
    mb, vb = [0.0] * n_out, [0.0] * n_out
    t = 0.0
    for _ in range(epochs):
        for x, target, weight in samples:
            t += 1.0
            out = []
            for r in range(n_out):
                acc = -0.0
                for c in range(n_in):
                    acc += W[r][c] * x[c]
                out.append(acc + b[r])
            bc1, bc2 = 1 - 0.9 ** t, 1 - 0.999 ** t
            for r in range(n_out):
                e = out[r] - target[r]
                g = 2 * e if loss == "mse" else (e if abs(e) < 1 else math.copysign(1.0, e))
                d = g * weight / n_out
                for c in range(n_in):
                    gr = 0.0 * W[r][c] + x[c] * d
                    mW[r][c] = gr * 0.09999999999999998 + mW[r][c] * 0.9
                    vW[r][c] = (gr * 0.0010000000000000009) * gr + vW[r][c] * 0.999
                    W[r][c] = W[r][c] - ((mW[r][c] / bc1) * lr) / (math.sqrt(vW[r][c] / bc2) + 1e-8)
                mb[r] = d * 0.09999999999999998 + mb[r] * 0.9
                vb[r] = (d * 0.0010000000000000009) * d + vb[r] * 0.999
                b[r] = b[r] - ((mb[r] / bc1) * lr) / (math.sqrt(vb[r] / bc2) + 1e-8)
    return W, b


@pytest.mark.parametrize("loss", ["mse", "smooth_l1"])
def test_one_layer_autoregressive_network_matches_plain_python(loss):
    lags, epochs, seed = 3, 4, 5
    m = NP(n_lags=lags, n_changepoints=2, epochs=epochs, seed=seed, loss=loss, learning_rate=0.05, backend="cpu")
    m.fit(frame_of(SERIES))
    params = json.loads(m.metadata_json())["component_params"]
    mean, scale, cps, _ = trend_reference(SERIES, 2)
    coef = params["global_trend_coefficients"]
    samples = []
    for sid in sorted(SERIES):
        v = SERIES[sid]
        n = len(v)
        z = [(x - mean) / scale for x in v]
        for start in range(n - lags):
            x = [z[start + i] - trend_value(coef, cps, n, start + i) for i in range(lags)]
            samples.append((x, [z[start + lags] - trend_value(coef, cps, n, start + lags)], 1.0))
    W, b = adam_reference(samples, lags, 1, seed ^ 0xA71, epochs, 0.05, loss)
    layer = params["ar_net"]["layers"][0]
    assert layer["weights"] == W
    assert layer["biases"] == b


# ------------------------------------------------------------ messages

def test_prediction_messages_in_order():
    m = NP(backend="cpu")
    for call, message in [(lambda: m.predict(0), "invalid input: forecast horizon must be positive"),
                          (lambda: m.predict(1), "invalid input: NeuralPanelForecaster must be fit before predict"),
                          (lambda: m.quantiles_json(0), "invalid input: NeuralPanelForecaster must be fit before predict")]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    m = NP(n_lags=0, backend="cpu")
    m.fit(frame_of(SERIES))
    with pytest.raises(ValueError, match="^invalid input: forecast horizon is too large$"):
        m.predict(3_000_000_000)


def test_fit_failures_carry_one_prefix_chain_and_keep_the_old_state():
    m = NP(n_lags=0, backend="cpu")
    m.fit(frame_of(SERIES))
    before = m.to_json()
    with pytest.raises(ValueError) as e:
        NP(n_lags=20, backend="cpu").fit(frame_of(SERIES))
    assert str(e.value) == "invalid input: invalid argument: series 'a' needs at least 21 rows for n_lags=20 and n_forecasts=1"
    r = NP(n_lags=0, future_regressors={"price": "additive"}, backend="cpu")
    with pytest.raises(ValueError) as e:
        r.fit(frame_of(SERIES))
    assert str(e.value) == ("invalid input: invalid argument: missing required covariate 'price' for series a "
                            "at 2024-01-01 00:00:00")
    c = NP(n_lags=0, custom_seasonalities=[("wk", 168.0, 1, "on")], backend="cpu")
    with pytest.raises(ValueError) as e:
        c.fit(frame_of(SERIES))
    assert str(e.value) == ("invalid input: invalid argument: conditional seasonality 'seasonality:wk:sin:1' "
                            "requires known covariate 'on'")
    with pytest.raises(ValueError) as e:
        NP(n_lags=2, lagged_regressors={"x": 3}, backend="cpu").fit(frame_of(SERIES, {"x": 1.0}))
    assert str(e.value) == "invalid input: invalid argument: lagged regressor 'x' has 3 lags, more than n_lags=2"
    with pytest.raises(ValueError, match="non-finite"):
        NP(n_lags=2, learning_rate=1e300, loss="mse", epochs=3, ar_layers=[4], backend="cpu").fit(frame_of(SERIES))
    assert m.to_json() == before


def test_future_regressors_use_known_future_rows():
    rows = daily_rows(SERIES)
    m = NP(n_lags=0, future_regressors={"price": "additive"}, backend="cpu")
    m.fit(_native.ForecastFrame(rows, "D", row_covariates=[{"price": 2.0 + (i % 3)} for i in range(len(rows))]))
    with pytest.raises(ValueError) as e:
        m.predict(1)
    assert str(e.value) == "invalid input: future regressor 'price' requires known future covariates for prediction"
    future = _native.ForecastFrame([("a", "2024-01-11", 0.0), ("a", "2024-01-11T12:00:00", 0.0), ("b", "2024-01-13", 0.0)],
                                   "D", allow_irregular=True,
                                   row_covariates=[{"price": 9.0}, {"price": 1e9}, {"price": 9.0}])
    got = m.predict_with_known_future(1, future).predictions()
    assert len(got) == 2 and all(math.isfinite(p[4]) for p in got)
    off_grid = _native.ForecastFrame([("a", "2024-01-11T12:00:00", 0.0), ("b", "2024-01-13", 0.0)], "D",
                                     allow_irregular=True, row_covariates=[{"price": 9.0}, {"price": 9.0}])
    with pytest.raises(ValueError, match="future regressor 'price'"):
        m.predict_with_known_future(1, off_grid)


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU adapter")
def test_webgpu_fits_the_trend_in_single_precision_and_large_networks_on_the_device():
    m = NP(n_lags=0, n_changepoints=3, backend="webgpu")
    m.fit(frame_of(SERIES))
    state = json.loads(m.to_json())
    assert state["config"]["backend"]["selected"] == "webgpu"
    _, _, _, coef = trend_reference(SERIES, 3)
    got = json.loads(m.metadata_json())["component_params"]["global_trend_coefficients"]
    cpu = NP(n_lags=0, n_changepoints=3, backend="cpu")
    cpu.fit(frame_of(SERIES))
    # The Gram matrix came through single precision: near the double-precision
    # solution, but not equal to the CPU's.
    assert got == pytest.approx(list(coef), rel=1e-3, abs=1e-5)
    assert got != json.loads(cpu.metadata_json())["component_params"]["global_trend_coefficients"]
    assert NP.from_json(m.to_json()).to_json() == m.to_json()

    # 4 x 4096 + 4096 weights: past the device threshold. Adam's per-weight
    # steps make single and double precision runs part ways, so the check is
    # that the device run trains, forecasts and round-trips.
    big = NP(backend="webgpu", n_lags=4, ar_layers=[4096], epochs=2)
    big.fit(frame_of(SERIES))
    forecasts = [p[4] for p in big.predict(3).predictions()]
    assert len(forecasts) == 6 and all(math.isfinite(v) for v in forecasts)
    back = NP.from_json(big.to_json())
    assert [p[4] for p in back.predict(3).predictions()] == forecasts


def test_auto_never_picks_the_software_adapter():
    backend = json.loads(NP().to_json())["config"]["backend"]
    assert backend["requested"] == "auto" and backend["selected"] == "cpu"


# ------------------------------------------------------------ JSON state and metadata

def fitted_model(**kw):
    m = NP(n_lags=3, ar_layers=[4], epochs=3, quantiles=[0.1, 0.9], weekly_fourier_order=1,
           events={"promo": [0]}, backend="cpu", **kw)
    m.fit(frame_of(SERIES))
    return m


def test_round_trip_is_identical():
    m = fitted_model()
    text = m.to_json()
    back = NP.from_json(text)
    assert back.to_json() == text
    assert repr(back.predict(5).predictions()) == repr(m.predict(5).predictions())
    assert back.quantiles_json(5) == m.quantiles_json(5)
    unfitted = NP.from_json(NP(backend="cpu").to_json())
    with pytest.raises(ValueError, match="must be fit before predict"):
        unfitted.predict(1)
    assert list(json.loads(text)) == ["config", "scaler", "frequency", "last_rows", "fitted_rows", "series_ids",
                                      "global_level", "global_slope", "local_levels", "local_slopes", "series_lengths",
                                      "trend_changepoints", "global_trend_coefficients", "local_trend_coefficients",
                                      "target_tails", "lagged_covariate_tails", "ar_weights", "covariate_weights",
                                      "feature_weights", "local_feature_weights", "ar_net", "covar_net",
                                      "quantile_output_order", "quantile_residual_diffs", "future_regressor_weights",
                                      "feature_schema", "future_feature_specs", "feature_weight_values",
                                      "local_feature_weight_values", "static_future_covariates", "train_cutoff"]


def damaged(edit):
    doc = json.loads(fitted_model().to_json())
    edit(doc)
    return json.dumps(doc)


@pytest.mark.parametrize("edit, message", [
    (lambda d: d["config"].update(quantiles=[]), "config.quantiles must not be empty"),
    (lambda d: d["ar_net"]["layers"][0]["biases"].pop(), "ar_net layer 0 needs one bias per weight row"),
    (lambda d: d["ar_net"]["layers"][1]["weights"][0].pop(), "ar_net layer 1 weight rows must have 4 inputs"),
    (lambda d: d["ar_net"].update(output_width=7), "ar_net layers must end at output_width 7"),
    (lambda d: d["config"].update(n_forecasts=10**15),
     "ar_net output_width must be n_forecasts times the number of quantiles"),
    (lambda d: d["future_feature_specs"].pop(), "future_feature_specs must be as long as feature_schema"),
    (lambda d: d["last_rows"].pop("a"), "last_rows lacks series 'a'"),
    (lambda d: d["target_tails"].update(zz=[1.0]), "target_tails names series 'zz' that is not in series_ids"),
    (lambda d: d["config"].update(weekly_fourier_order=1001), "weekly_fourier_order must be at most 1000"),
    (lambda d: d["config"].update(custom_seasonalities={"w": [24.0, 2**40]}),
     "custom seasonality 'w' fourier_order must be at most 1000"),
])
def test_damaged_records_are_refused(edit, message):
    with pytest.raises(ValueError) as e:
        NP.from_json(damaged(edit))
    assert str(e.value) == "serialization error: " + message


@pytest.mark.parametrize("text, message", [
    ("{}", "missing field `config` at line 1 column 2"),
    ("[]", "invalid length 0, expected struct NeuralPanelForecaster with 35 elements at line 1 column 2"),
    ("null", "invalid type: null, expected struct NeuralPanelForecaster at line 1 column 4"),
])
def test_reader_messages(text, message):
    with pytest.raises(ValueError) as e:
        NP.from_json(text)
    assert str(e.value) == "serialization error: " + message


def test_array_form_and_defaults():
    doc = json.loads(fitted_model().to_json())
    values = list(doc.values())
    assert NP.from_json(json.dumps(values)).to_json() == NP.from_json(json.dumps(doc)).to_json()
    cfg = dict(doc["config"])
    for key in ("event_global_local", "regressor_global_local", "backend"):
        cfg.pop(key)
    doc2 = dict(doc, config=cfg)
    back = json.loads(NP.from_json(json.dumps(doc2)).to_json())["config"]
    assert back["event_global_local"] == "Global" and back["regressor_global_local"] == "Global"
    cfg_values = list(doc["config"].values())
    with pytest.raises(ValueError, match="invalid length 22, expected struct NeuralPanelConfig with 30 elements"):
        NP.from_json(json.dumps(dict(doc, config=cfg_values[:20])))
    NP.from_json(json.dumps(dict(doc, config=cfg_values[:29])))
    enum_objects = dict(doc, config=dict(doc["config"], loss={"Mse": None}))
    assert json.loads(NP.from_json(json.dumps(enum_objects)).to_json())["config"]["loss"] == "Mse"


def test_metadata_document():
    m = NP(backend="cpu")
    m.fit(frame_of({"a": [float(i % 5) for i in range(30)], "b": [float(i % 3) for i in range(30)]}))
    text = m.metadata_json()
    assert text.startswith('{"changepoints":10,"component_params":{"ar_net":')
    assert '"model":"neural_panel"' in text and ": " not in text and ", " not in text
    doc = json.loads(text)
    assert list(doc["config"]) == sorted(doc["config"])
    assert doc["series_id_map"] == ["a", "b"]
    assert doc["lag_config"] == {"lagged_regressors": {}, "n_lags": 8}
    assert doc["train_cutoff"] == "2024-01-30 00:00:00"
    unfitted = json.loads(NP(n_lags=0, backend="cpu").metadata_json())
    assert unfitted["normalization"] is None and unfitted["train_cutoff"] is None
    assert unfitted["component_params"]["ar_net"] is None


def test_borrows_refuse_at_once():
    long_series = {f"s{i}": [float((j * (i + 3)) % 11) for j in range(200)] for i in range(4)}
    frame = frame_of(long_series)
    m = NP(n_lags=8, ar_layers=[16], epochs=150, backend="cpu")
    done = threading.Event()
    failure = []

    def fit():
        while True:
            try:
                m.fit(frame)
                break
            except RuntimeError as exc:  # a predict of the test thread held the instance
                if str(exc) != "Already borrowed":
                    failure.append(exc)
                    break
            except BaseException as exc:
                failure.append(exc)
                break
        done.set()

    t = threading.Thread(target=fit)
    t.start()
    refusals = []
    while not done.is_set():
        try:
            m.predict(1)
        except RuntimeError as exc:
            refusals.append(str(exc))
        except ValueError:
            pass  # before the fit took the instance
        time.sleep(0.001)
    t.join()
    assert not failure
    assert refusals and set(refusals) == {"Already mutably borrowed"}


# ------------------------------------------------------------ many lags

def weekly_cycle_frame(n=700):
    # A slow trend and a yearly cycle, as weekly data.
    start = datetime.date(1990, 1, 6)
    t = np.arange(n)
    y = 340 + 0.03 * t + 3 * np.sin(2 * np.pi * t / 52.18) + 0.3 * np.sin(0.9 * t)
    rows = [("s", (start + datetime.timedelta(weeks=int(k))).isoformat(), float(v)) for k, v in zip(t, y)]
    return _native.ForecastFrame(rows, "W"), y


def test_long_lags_forecast_from_the_last_rows_and_settle_at_a_smaller_step():
    frame, y = weekly_cycle_frame()
    n = len(y)
    # The first step, recomputed from the record: the trend one row past the
    # end, and the linear net on the last 52 standardised targets de-trended
    # at their own rows.
    model = NP(n_lags=52, backend="cpu")
    model.fit(frame)
    state = json.loads(model.to_json())
    mean, scale = state["scaler"]["mean"], state["scaler"]["scale"]
    cps, coef = np.array(state["trend_changepoints"]), np.array(state["global_trend_coefficients"])

    def trend(p):
        t = p / (n - 1)
        return np.concatenate([[1.0, t], np.maximum(t - cps, 0.0)]) @ coef

    layer = state["ar_net"]["layers"][0]

    def first_step(shift):
        lags = np.array([(y[p - shift] - mean) / scale - trend(p) for p in range(n - 52, n)])
        return mean + scale * (trend(n) + lags @ np.array(layer["weights"][0]) + layer["biases"][0])

    forecast = model.predict(1).predictions()[0][4]
    assert forecast == pytest.approx(first_step(0), abs=1e-5)
    # Lags read one row early would move it far beyond that.
    assert abs(forecast - first_step(1)) > 1e-2

    # Adam moves each of the 52 weights by about the learning rate per
    # sample, so at the default 0.01 the net's output never settles and fits
    # worse than the trend alone; a tenth of it fits the cycle.
    def fit_errors(model):
        rows = json.loads(model.history_components_json())["series"]["s"][52:]
        return (np.mean([abs(r["residual"]) for r in rows]), np.mean([abs(r["actual"] - r["trend"]) for r in rows]))

    fitted, trend_only = fit_errors(model)
    assert fitted > 2 * trend_only
    small_step = NP(n_lags=52, learning_rate=0.001, backend="cpu")
    small_step.fit(frame)
    fitted, trend_only = fit_errors(small_step)
    assert fitted < 0.5 * trend_only


# ------------------------------------------------------------ constant panels

CONSTANT_LEVELS = [
    {"a:b": 30.0, "a:c": 35.0, "b:c": 40.0, "c:a": 45.0},
    {"x:y": 5.0, "y:x": 120.0, "x:z": 60.0},
]


def constant_frame(levels, regressor):
    rows = [(sid, (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat(), level)
            for sid, level in levels.items() for d in range(56)]
    first = next(iter(levels))
    columns = {
        None: lambda sid: {},
        "one-hot": lambda sid: {"r": float(sid == first)},  # one series' dummy
        "rank": lambda sid: {"r": float(sorted(levels).index(sid) + 1)},  # a static number per series
    }[regressor]
    return _native.ForecastFrame(rows, "D", row_covariates=[columns(sid) for sid, _, _ in rows])


@pytest.mark.parametrize("levels", CONSTANT_LEVELS, ids=["four lanes", "three far-apart lanes"])
@pytest.mark.parametrize("lane, regressor", [(False, "one-hot"), (False, "rank"), (True, None), (True, "one-hot"),
                                             (True, "rank")])
def test_constant_panels_forecast_their_levels(levels, lane, regressor):
    # The trend is shared, so every series' level away from the panel's mean
    # is left to the feature terms (the lane panel's static lane columns, the
    # regressor) and the network; each must take it once, not again on top of
    # the other.
    extra = {} if regressor is None else {"future_regressors": {"r": "additive"}}
    model = (_native.LaneNeuralPanelForecaster if lane else NP)(backend="cpu", **extra)
    model.fit(constant_frame(levels, regressor))
    panel = json.loads(model.quantiles_json(3))["series"]
    assert sorted(panel) == sorted(levels)
    # Within a hundredth of the levels' spread (the networks are trained, not
    # solved, and the feature ridge holds back a thousandth).
    tolerance = 0.01 * np.std(list(levels.values()))
    for sid, level in levels.items():
        assert [step[0] for step in panel[sid]] == pytest.approx([level] * 3, abs=tolerance)
    # The lane forecast adds each lane's bias to the panel's: a twentieth of
    # what the panel leaves on the lane's rows, so the levels stay where the
    # panel put them.
    for sid, _, horizon, _, mean in model.predict(3).predictions():
        assert mean == pytest.approx(levels[sid], abs=tolerance), (sid, horizon)


# ------------------------------------------------------------ frames with gaps

# A noiseless line over 140 days with the 30 days from day 60 missing.
GAP_DAYS = [d for d in range(140) if not 60 <= d < 90]


def line(day):
    return 50.0 - 0.2 * day


def gap_frame(sid="s"):
    rows = [(sid, (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat(), line(d)) for d in GAP_DAYS]
    return _native.ForecastFrame(rows, "D", allow_irregular=True)


@pytest.mark.parametrize("make, sid", [
    (lambda: NP(n_lags=0, n_changepoints=0, backend="cpu"), "s"),
    (lambda: NP(n_lags=0, backend="cpu"), "s"),  # with changepoints placed on the calendar
    (lambda: NP(n_lags=3, epochs=20, backend="cpu"), "s"),  # lags: the last three rows, across nothing
    (lambda: _native.LaneNeuralPanelForecaster(n_lags=0, n_changepoints=0, embedding_dim=2, backend="cpu"), "a:b"),
])
def test_a_line_with_a_gap_is_forecast_as_the_line(make, sid):
    model = make()
    model.fit(gap_frame(sid))
    predictions = model.predict(3).predictions()
    assert [p[1] for p in predictions] == ["2024-05-20T00:00:00", "2024-05-21T00:00:00", "2024-05-22T00:00:00"]
    assert [p[4] for p in predictions] == pytest.approx([line(140), line(141), line(142)], rel=0.01)
    # The fitted rows sit on the line too, on both sides of the gap.
    history = json.loads(model.history_components_json())["series"][sid]
    assert [r["fitted"] for r in history] == pytest.approx([line(d) for d in GAP_DAYS], rel=0.01)


def gap_trend_forecast(doc, horizon, positions):
    """The forecast of an n_lags=0 record without features: its trend at the
    position after the last row, t = position / (position of the last row)."""
    coef = doc["global_trend_coefficients"]
    cps = doc["trend_changepoints"]
    scale, mean = doc["scaler"]["scale"], doc["scaler"]["mean"]
    out = []
    for h in range(1, horizon + 1):
        t = (positions[-1] + h) / positions[-1]
        total = -0.0
        for c, b in zip(coef, [1.0, t] + [max(t - c, 0.0) for c in cps]):
            total += c * b
        out.append(total * scale + mean)
    return out


def test_a_stored_fit_of_a_frame_with_gaps_forecasts_by_the_rule_it_was_saved_with():
    model = NP(n_lags=0, n_changepoints=2, backend="cpu")
    model.fit(gap_frame())
    text = model.to_json()
    doc = json.loads(text)
    # The record says that its positions are calendar steps: the span of the
    # series, in steps of the frequency from its first row to its last.
    assert doc["series_spans"] == {"s": 139.0}
    back = NP.from_json(text)
    assert back.to_json() == text
    assert repr(back.predict(4).predictions()) == repr(model.predict(4).predictions())
    assert [p[4] for p in model.predict(4).predictions()] == pytest.approx(
        gap_trend_forecast(doc, 4, GAP_DAYS), rel=1e-12)
    # A record without the member was saved when a row's position was its row
    # number: it keeps forecasting by that rule.
    del doc["series_spans"]
    old = NP.from_json(json.dumps(doc))
    assert [p[4] for p in old.predict(4).predictions()] == pytest.approx(
        gap_trend_forecast(doc, 4, list(range(len(GAP_DAYS)))), rel=1e-12)
    assert "series_spans" not in json.loads(old.to_json())


def test_a_regular_frame_records_no_spans():
    model = NP(n_lags=2, epochs=2, backend="cpu")
    model.fit(_native.ForecastFrame(daily_rows(SERIES), "D", allow_irregular=True))
    assert "series_spans" not in json.loads(model.to_json())


@pytest.mark.parametrize("edit, message", [
    (lambda d: d["series_spans"].update(zz=3.0), "series_spans names series 'zz' that is not in series_ids"),
    (lambda d: d["series_spans"].update(s=138.0),
     "series_spans of series 's' must be the steps from its first fitted row to its last"),
    (lambda d: d["fitted_rows"].pop("s"),
     "series_spans of series 's' must be the steps from its first fitted row to its last"),
    (lambda d: d["series_lengths"].update(s=200),
     "series_spans of series 's' needs one fitted row per row of series_lengths"),
    (lambda d: d["target_tails"].update(s=[0.0] * 111), "target_tails of series 's' must be no longer than its fitted rows"),
])
def test_damaged_spans_are_refused(edit, message):
    model = NP(n_lags=2, epochs=2, backend="cpu")
    model.fit(gap_frame())
    doc = json.loads(model.to_json())
    edit(doc)
    with pytest.raises(ValueError) as e:
        NP.from_json(json.dumps(doc))
    assert str(e.value) == "serialization error: " + message
