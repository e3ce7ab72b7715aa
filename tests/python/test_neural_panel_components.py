"""NeuralPanelForecaster's component tables: the message tables in order,
forecast rows that are the forecast (network slot j × Q, steps past
n_forecasts repeating the last), parts that add up, the history's network
parts against a NumPy forward pass on what the trend and features leave, and known covariates on the step grid."""
import datetime
import json

import numpy as np
import pytest

from local_reference import START, daily_rows, panel

ORIGIN = datetime.datetime.combine(START, datetime.time())
from venlora import _native

NP = _native.NeuralPanelForecaster
SERIES = panel(2, seed=3, low=24, high=30, season=7)
FRAME = _native.ForecastFrame(daily_rows(SERIES), "D")
PARTS = ("trend", "additive_total", "multiplicative_total", "ar_component", "lagged_regressor_component")


def fitted(**kwargs):
    m = NP(backend="cpu", **kwargs)
    m.fit(FRAME)
    return m


def ar_model():
    return fitted(n_lags=3, n_forecasts=2, quantiles=[0.1, 0.9], ar_layers=[5], epochs=15, weekly_fourier_order=1)


def test_message_tables_in_order():
    m = NP(backend="cpu")
    for call, message in [(lambda: m.components_json(0), "forecast horizon must be positive"),
                          (lambda: m.components_json(1), "NeuralPanelForecaster must be fit before predict"),
                          (lambda: m.history_components_json(), "NeuralPanelForecaster must be fit before predict")]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "invalid input: " + message
    f = fitted(n_lags=0)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon is too large$"):
        f.components_json(3_000_000_000)
    with pytest.raises(TypeError, match="^argument 'frame': "):
        f.components_json(1, "frame")
    assert f.components_json(2, None) == f.components_json(2)


def test_forecast_rows_are_the_forecast():
    m = ar_model()
    doc = json.loads(m.components_json(4))
    assert doc["quantile_levels"] == [0.1, 0.5, 0.9]
    quant = json.loads(m.quantiles_json(4))
    means = {(p[0], p[2]): p[4] for p in m.predict(4).predictions()}
    norm = json.loads(m.metadata_json())["normalization"]
    assert list(doc["series"]) == sorted(SERIES)
    for sid, rows in doc["series"].items():
        assert [r["horizon"] for r in rows] == [1, 2, 3, 4]
        assert list(rows[0]) == sorted(rows[0])
        for r in rows:
            # The forecast's median at the configured position 1, read from slot (h - 1) × Q of the network.
            assert r["prediction"] == means[(sid, r["horizon"])]
            assert r["quantiles"] == quant["series"][sid][r["horizon"] - 1]
            assert r["prediction"] == pytest.approx(sum(r[k] for k in PARTS), rel=1e-12, abs=1e-9)
            assert r["prediction"] == pytest.approx(norm["center"] + norm["scale"] * r["median_scaled"], rel=1e-13)
            assert r["additive_total"] == pytest.approx(sum(r["feature_contributions"]["additive"].values()), abs=1e-12)
            assert sorted(r["feature_contributions"]["additive"]) == ["seasonality:weekly:cos:1",
                                                                      "seasonality:weekly:sin:1"]
        assert rows[0]["ar_component"] != 0.0 and rows[0]["ar_component"] != rows[1]["ar_component"]
        assert rows[2]["ar_component"] == rows[3]["ar_component"] == rows[1]["ar_component"]
    assert doc["series"][sorted(SERIES)[0]][0]["timestamp"] == (
        ORIGIN + datetime.timedelta(days=len(SERIES[sorted(SERIES)[0]]))).isoformat()


def forward_f32(net, x):
    """The network in 32-bit floats, hidden layers rectified."""
    h = np.asarray(x, dtype=np.float32)
    layers = net["layers"]
    for i, layer in enumerate(layers):
        w = np.asarray(layer["weights"], dtype=np.float32)
        h = w[:, :h.size] @ h + np.asarray(layer["biases"], dtype=np.float32)
        if i + 1 < len(layers):
            h = np.maximum(h, 0)
    return h.astype(np.float64)


def test_history_rows_and_their_network_parts():
    m = ar_model()
    doc = json.loads(m.history_components_json())
    meta = json.loads(m.metadata_json())
    mean, scale = meta["normalization"]["center"], meta["normalization"]["scale"]
    net = meta["component_params"]["ar_net"]
    for sid, values in SERIES.items():
        rows = doc["series"][sid]
        assert [r["index"] for r in rows] == list(range(len(values)))
        assert [r["actual"] for r in rows] == [float(v) for v in values]
        trend = [(r["trend"] - mean) / scale for r in rows]
        # The net reads the lags less the trend and the feature terms.
        left = [(v - mean) / scale - t - (r["additive_total"] + r["multiplicative_total"]) / scale
                for v, t, r in zip(values, trend, rows)]
        for i, r in enumerate(rows):
            assert r["series_id"] == sid and r["fitted"] == r["prediction"]
            assert r["residual"] == r["actual"] - r["fitted"]
            assert r["prediction"] == pytest.approx(sum(r[k] for k in PARTS), rel=1e-12, abs=1e-9)
            assert r["lagged_regressor_component"] == 0.0
            if i < 3:
                assert r["ar_component"] == 0.0
                continue
            x = left[i - 3:i]
            assert r["ar_component"] == pytest.approx(scale * forward_f32(net, x)[0], rel=1e-5, abs=1e-6)
            q = r["quantiles"]
            assert q[0] <= q[1] == r["prediction"] <= q[2]


def test_lagged_regressor_parts_start_at_their_lags():
    rows = daily_rows(SERIES)
    covariates = [{"x": float((i * 7) % 5)} for i in range(len(rows))]
    frame = _native.ForecastFrame(rows, "D", row_covariates=covariates)
    m = NP(n_lags=3, n_forecasts=1, lagged_regressors={"x": 1}, lagged_reg_layers=[3], epochs=10, backend="cpu")
    m.fit(frame)
    history = json.loads(m.history_components_json())["series"]
    for sid, rows_ in history.items():
        assert all(r["lagged_regressor_component"] == 0.0 and r["ar_component"] == 0.0 for r in rows_[:3])
        assert any(r["lagged_regressor_component"] != 0.0 for r in rows_[3:])
    means = {(p[0], p[2]): p[4] for p in m.predict(3).predictions()}
    for sid, steps in json.loads(m.components_json(3))["series"].items():
        assert [s["prediction"] for s in steps] == [means[(sid, h)] for h in (1, 2, 3)]
        assert steps[1]["lagged_regressor_component"] == steps[0]["lagged_regressor_component"] != 0.0


def test_known_rows_on_the_step_grid():
    rows = daily_rows(SERIES)
    frame = _native.ForecastFrame(rows, "D", row_covariates=[{"p": float(i % 3)} for i in range(len(rows))])
    m = NP(n_lags=0, future_regressors={"p": "additive"}, backend="cpu")
    m.fit(frame)
    with pytest.raises(ValueError) as e:
        m.components_json(1)
    assert str(e.value) == "invalid input: future regressor 'p' requires known future covariates for prediction"
    meta = json.loads(m.metadata_json())
    scale = meta["normalization"]["scale"]
    weight = meta["component_params"]["nonstationary_feature_weights"]["p"]

    def known(off_grid):
        out = []
        for sid, values in SERIES.items():
            last = ORIGIN + datetime.timedelta(days=len(values) - 1)
            for h, p in [(1, 2.0), (2, 5.0)]:
                out.append((sid, (last + datetime.timedelta(days=h)).isoformat(), 0.0, {"p": p}))
            out.append((sid, (last + datetime.timedelta(days=1, hours=12)).isoformat(), 0.0, {"p": off_grid}))
        return _native.ForecastFrame([r[:3] for r in out], "D", row_covariates=[r[3] for r in out],
                                     allow_irregular=True)

    text = m.components_json(2, known(100.0))
    assert text == m.components_json(2, known(-7.0))
    means = {(p[0], p[2]): p[4] for p in m.predict_with_known_future(2, known(0.0)).predictions()}
    for sid, steps in json.loads(text)["series"].items():
        for step, p in zip(steps, [2.0, 5.0]):
            # A regressor is fitted and used about its mean over the fitted rows.
            centre = np.mean([i % 3 for i in range(len(rows))])
            assert step["feature_contributions"]["additive"]["p"] == pytest.approx(scale * (p - centre) * weight,
                                                                                    rel=1e-12)
            assert step["prediction"] == means[(sid, step["horizon"])]


def test_multiplicative_parts_carry_the_trend():
    m = fitted(n_lags=0, weekly_fourier_order=2, seasonality_mode="multiplicative")
    for steps in json.loads(m.components_json(5))["series"].values():
        for s in steps:
            mult = s["feature_contributions"]["multiplicative"]
            assert len(mult) == 4 and s["feature_contributions"]["additive"] == {}
            assert s["multiplicative_total"] == pytest.approx(sum(mult.values()), rel=1e-9, abs=1e-12)
            assert s["prediction"] == pytest.approx(sum(s[k] for k in PARTS), rel=1e-12)


def test_messages_of_a_state_missing_its_rows_or_tails():
    m = ar_model()
    sid = sorted(SERIES)[0]
    for member, history, forecast in [
            ("fitted_rows", f"missing fitted rows for series '{sid}'", None),
            ("target_tails", None, f"missing fitted target tail for series '{sid}'")]:
        state = json.loads(m.to_json())
        del state[member][sid]
        broken = NP.from_json(json.dumps(state))
        for call, message in [(broken.history_components_json, history), (lambda: broken.components_json(2), forecast)]:
            if message is None:
                json.loads(call())
                continue
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == "invalid input: " + message
