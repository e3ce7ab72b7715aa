"""PiecewiseLinearSeasonalForecaster: its JSON artifact (to_json / from_json),
the component, history, sample and quantile documents, and the borrow rule."""
import json
import threading
import time

import numpy as np
import pytest

from venlora import ForecastFrame, PiecewiseLinearSeasonalForecaster as P
from piecewise_reference import days

IV = "invalid input: "
PARSE = IV + "failed to parse piecewise linear seasonal artifact: "


def frame(n=80, series=("a", "b"), missing_tail=0, covariates=False, start="2024-01-01"):
    rng = np.random.default_rng(5)
    rows, covs = [], []
    for k, sid in enumerate(series):
        for i, ts in enumerate(days(start, n)):
            y = 20 + (0.1 + 0.05 * k) * i + 2 * np.sin(i / 3) + rng.normal(0, 0.3)
            if i >= n - missing_tail:
                y = float("nan")
            rows.append((sid, ts, float(y)))
            covs.append({"price": float("nan") if i == 5 else 1.0 + (i % 7), "cap": 200.0})
    kw = dict(allow_missing_targets=missing_tail > 0)
    if covariates:
        kw.update(row_covariates=covs, known_future_covariates=["price", "cap"], allow_missing_covariates=True)
    return ForecastFrame(rows, "D", **kw)


VARIANTS = {
    "linear": dict(changepoints=5),
    "flat": dict(growth="flat"),
    "logistic": dict(growth="logistic", cap=80.0, floor=1.0),
    "events_and_customs": dict(events=[("promo", "2024-01-20", -1, 1), ("promo", "2024-02-15", 0, 2)],
                               custom_seasonalities=[("monthly", 30.5, 2, "multiplicative", None, 0.5)], prediction_interval_levels=[0.8]),
    "explicit_changepoints": dict(changepoint_timestamps=["2024-01-25", "2024-02-20"], trend_adjustments={2: 1.2, 10: 0.9},
                                  trend_adjustments_by_series={"b": {1: 1.1}}, uncertainty_samples=30,
                                  prediction_interval_levels=[0.5, 0.9]),
}


def fitted(variant="linear", **kw):
    m = P(**VARIANTS[variant], **kw)
    m.fit(frame())
    return m


@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_round_trip_predicts_bit_identically_and_rewrites_the_same_text(variant):
    m = fitted(variant)
    text = m.to_json()
    back = P.from_json(text)
    assert back.to_json() == text
    assert back.predict(12).to_json() == m.predict(12).to_json()
    assert back.metadata_json() == m.metadata_json()
    assert text.startswith('{"kind":"venlora_piecewise_linear_seasonal","schema_version":1,"model":{"config":{"growth":')
    assert " " not in text.replace('" "', "")


def test_round_trip_with_missing_targets_covariates_and_regressors():
    m = P(extra_regressors=["price"], cap_regressor="cap", growth="logistic",
          future_regressors={"price": [1.0, 2.0, 3.0]}, regressor_modes={"price": "multiplicative"})
    f = frame(missing_tail=3, covariates=True)
    with pytest.raises(ValueError):  # the NaN price of a training row
        m.fit(f)
    m = P(changepoints=4)
    m.fit(f)  # the covariates stay in the kept frames, NaN included
    text = m.to_json()
    assert '"target":null' in text and '"price":null' in text
    back = P.from_json(text)
    assert back.to_json() == text
    assert back.predict(3).to_json() == m.predict(3).to_json()
    assert back.history_components_json() == m.history_components_json()


def test_round_trip_with_extra_regressors():
    rng = np.random.default_rng(2)
    rows = [(s, ts, 5 + 0.2 * i + rng.normal(0, 0.1)) for s in ("x", "y") for i, ts in enumerate(days("2024-01-01", 50))]
    covs = [{"price": float(i % 4)} for s in ("x", "y") for i in range(50)]
    f = ForecastFrame(rows, "D", row_covariates=covs, known_future_covariates=["price"])
    m = P(extra_regressors=["price"], future_regressors={"price": [1.0, 2.0, 3.0]},
          extra_regressor_monotonic_constraints={"price": 1})
    m.fit(f)
    back = P.from_json(m.to_json())
    assert back.predict(3).to_json() == m.predict(3).to_json()
    assert back.components_json(3) == m.components_json(3)


def test_automatic_fourier_orders_are_carried():
    m = P(changepoints=3, weekly_fourier_order=0)
    m.fit(frame(n=740, series=("a",), start="2021-01-01"))
    meta = json.loads(P.from_json(m.to_json()).metadata_json())
    assert meta["yearly_fourier_order"] == 10 and meta["weekly_fourier_order"] == 3


def test_unfitted_artifact():
    m = P(uncertainty_seed=18446744073709551615, trend_adjustments={2: 1.0, 10: 1.0, 9: 1.0})
    text = m.to_json()
    assert '"fitted":null' in text
    assert '"uncertainty_seed":18446744073709551615' in text
    assert '"trend_adjustments":{"2":1.0,"9":1.0,"10":1.0}' in text
    back = P.from_json(text)
    assert back.to_json() == text
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        back.predict(1)


def replace_member(text, key, value):
    """The artifact text with one configuration member's value replaced."""
    doc = json.loads(text)
    doc["model"]["config"][key] = "@@"
    return json.dumps(doc, separators=(",", ":")).replace('"@@"', value)


UNFITTED = P().to_json()
CONFIG_KEYS = list(json.loads(UNFITTED)["model"]["config"])

REFUSED = [
    (lambda t: t.replace('"kind":"venlora_piecewise_linear_seasonal"', '"kind":"Venlora_piecewise_linear_seasonal"'),
     IV + 'unsupported piecewise linear seasonal artifact kind "Venlora_piecewise_linear_seasonal"'),
    (lambda t: t.replace('"kind":"venlora_piecewise_linear_seasonal"', '"kind":"a\\"b"').replace('"schema_version":1', '"schema_version":3'),
     IV + 'unsupported piecewise linear seasonal artifact kind "a\\"b"'),
    (lambda t: t.replace('"schema_version":1', '"schema_version":2'),
     IV + "unsupported piecewise linear seasonal artifact schema_version 2"),
    (lambda t: t.replace('"schema_version":1', '"schema_version":1.0'), PARSE + "invalid type: floating point `1.0`, expected u32"),
    (lambda t: replace_member(t, "growth", '"linear"'), PARSE + "unknown variant `linear`, expected one of `Linear`, `Flat`, `Logistic`"),
    (lambda t: replace_member(t, "changepoints", "25.0"), PARSE + "invalid type: floating point `25.0`, expected usize"),
    (lambda t: replace_member(t, "changepoints", "-1"), PARSE + "invalid value: integer `-1`, expected usize"),
    (lambda t: replace_member(t, "huber_delta", "null"), PARSE + "invalid type: null, expected f64"),
    (lambda t: replace_member(t, "huber_delta", "0"), IV + "huber_delta must be a finite positive value"),
    (lambda t: replace_member(t, "trend_adjustments", '{"1.5":2}'), PARSE + "invalid type: floating point `1.5`, expected usize"),
    (lambda t: replace_member(t, "events", '[["p","2024-01-01T00:00:00",0,2147483648]]'),
     PARSE + "invalid value: integer `2147483648`, expected i32"),
    (lambda t: replace_member(t, "extra_regressor_monotonic_constraints", '{"p":128}'), PARSE + "invalid value: integer `128`, expected i8"),
    (lambda t: replace_member(t, "cap_regressor", '""'), IV + "cap_regressor must not be empty"),
    (lambda t: replace_member(t, "changepoint_timestamps", '["2024-01-02T00:00:00","2024-01-02T00:00:00"]'),
     IV + "changepoint_timestamps must be unique"),
    (lambda t: t.replace('"config":{', '"config":{"growth":"Flat",', 1), PARSE + "duplicate field `growth`"),
    (lambda t: t.replace('"config":{', '"config":{"comment":{"a":[1,[2,{"b":null}]]},', 1), None),
    (lambda t: t.replace('"config":{"growth":"Linear"', '"config":{"gr\\u006fwth":{"Linear":null}', 1), None),
    (lambda t: t + " \n", None),
    (lambda t: t + " 1", PARSE + "trailing characters"),
    (lambda t: '{"x":' + "[" * 126 + "]" * 126 + "," + t[1:], None),
    (lambda t: '{"x":' + "[" * 127 + "]" * 127 + "," + t[1:], PARSE + "recursion limit exceeded"),
    (lambda t: "<not json>", PARSE + "expected value"),
]


@pytest.mark.parametrize("edit,expected", REFUSED)
def test_from_json_refusals(edit, expected):
    text = edit(UNFITTED)
    if expected is None:
        assert P.from_json(text).to_json() == UNFITTED
    else:
        with pytest.raises(ValueError) as info:
            P.from_json(text)
        assert str(info.value).startswith(expected), str(info.value)


def test_config_array_form_lengths():
    doc = json.loads(UNFITTED)
    values = [json.dumps(v) for v in doc["model"]["config"].values()]
    assert len(values) == 49 == len(CONFIG_KEYS)
    as_array = lambda vals: UNFITTED.replace(json.dumps(doc["model"]["config"], separators=(",", ":")), "[" + ",".join(vals) + "]")
    assert P.from_json(as_array(values)).to_json() == UNFITTED
    for vals, message in ((values[:48], "invalid length 48, expected struct PiecewiseLinearSeasonalConfig with 49 elements"),
                          (values + ["1"], "trailing characters")):
        with pytest.raises(ValueError, match="^" + PARSE.replace("(", r"\(") + message):
            P.from_json(as_array(vals))


def test_from_json_takes_only_text():
    with pytest.raises(TypeError, match="^argument 'value': "):
        P.from_json(UNFITTED.encode())


def test_loaded_states_are_checked():
    m = fitted()
    doc = json.loads(m.to_json())
    doc["model"]["fitted"]["series"]["b"]["coefficients"].pop()
    n = doc["model"]["fitted"]["series"]["b"]["feature_count"]
    with pytest.raises(ValueError, match=f'^{IV}fitted piecewise linear seasonal series "b" has {n - 1} coefficients for feature_count {n}$'):
        P.from_json(json.dumps(doc))
    doc = json.loads(m.to_json())
    doc["model"]["fitted"]["series"]["z"] = doc["model"]["fitted"]["series"]["a"]
    with pytest.raises(ValueError, match='series "z" is not a series of the fitted frame$'):
        P.from_json(json.dumps(doc))
    # A series of the frame without its fitted series would be left out of every forecast.
    doc = json.loads(m.to_json())
    del doc["model"]["fitted"]["series"]["b"]
    with pytest.raises(ValueError) as info:
        P.from_json(json.dumps(doc))
    assert str(info.value) == IV + 'fitted piecewise linear seasonal series "b" of the fitted frame is missing'


# ---------------------------------------------------------------- documents

@pytest.fixture(scope="module")
def model():
    m = P(changepoints=4, quantile_levels=[0.9, 0.1], trend_adjustments={2: 1.5})
    m.fit(frame(n=60, missing_tail=2))
    return m


def test_document_check_orders():
    unfitted = P()
    cases = [
        (lambda: unfitted.samples_json(0), IV + "forecast horizon must be positive"),
        (lambda: unfitted.components_json(0), IV + "forecast horizon must be positive"),
        (lambda: unfitted.predict(0), IV + "forecaster must be fitted before predict"),
        (lambda: unfitted.samples_json(1), IV + "forecaster must be fitted before predict"),
        (lambda: unfitted.history_components_json(), IV + "forecaster must be fitted before predict"),
        (lambda: unfitted.quantiles_json(1, quantile_levels=[0.5, 0.5]), IV + "quantile levels must be unique"),
        (lambda: unfitted.quantiles_json(1, quantile_levels=[0.0]), "prediction interval levels must be finite values between 0 and 1"),
        (lambda: unfitted.quantiles_json(0), IV + "forecast horizon must be positive"),
        (lambda: unfitted.quantiles_json(1), IV + "forecaster must be fitted before predict"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message
    assert json.loads(unfitted.to_json())["model"]["fitted"] is None


def test_samples_document(model):
    empty = model.samples_json(3)
    assert empty == ('{"columns":["series_id","timestamp","horizon","sample","prediction","mean","residual_draw",'
                     '"coefficient_draw","trend_draw"],"model":"piecewise_linear_seasonal","records":[],"sample_count":0}')
    text = model.samples_json(3, uncertainty_samples=10)
    doc = json.loads(text)
    assert list(doc) == ["columns", "model", "records", "sample_count"] and doc["sample_count"] == 10
    recs = doc["records"]
    assert len(recs) == 2 * 3 * 10
    assert [(r["series_id"], r["horizon"], r["sample"]) for r in recs] == [
        (s, h, i) for s in ("a", "b") for h in (1, 2, 3) for i in range(10)]
    first = text[text.index('"records":[{') + 11:]
    assert first.index('"horizon"') < first.index('"mean"') < first.index('"prediction"')
    for r in recs:
        assert r["prediction"] == pytest.approx(r["mean"] + r["residual_draw"] + r["coefficient_draw"] + r["trend_draw"], abs=1e-12)
    # after the last training row, not after the anchor
    assert recs[0]["timestamp"] == "2024-02-28T00:00:00"
    assert model.samples_json(3, uncertainty_samples=10) == text
    means = {(r["series_id"], r["horizon"]): r["mean"] for r in recs}
    assert len(set(means.values())) == 6


def test_quantiles_document(model):
    doc = json.loads(model.quantiles_json(2))
    assert list(doc) == ["columns", "model", "quantile_levels", "records"]
    assert doc["quantile_levels"] == [0.9, 0.1]
    assert [r["quantile"] for r in doc["records"]] == [0.9, 0.1] * 4
    assert all(r["prediction"] > s["prediction"] for r, s in zip(doc["records"][::2], doc["records"][1::2]))
    none = json.loads(model.quantiles_json(2, quantile_levels=[]))
    assert none["quantile_levels"] == [] and none["records"] == []
    # the median of a normal spread is the mean
    med = json.loads(model.quantiles_json(1, quantile_levels=[0.5]))["records"]
    assert all(r["prediction"] == pytest.approx(r["mean"], abs=1e-9) for r in med)


def test_component_documents(model):
    comp = json.loads(model.components_json(3, trend_adjustments={3: 0.5}))
    assert list(comp) == ["columns", "model", "records"]
    recs = comp["records"]
    assert [(r["series_id"], r["horizon"]) for r in recs] == [(s, h) for s in ("a", "b") for h in (1, 2, 3)]
    assert [r["trend_adjustment_multiplier"] for r in recs] == [1.0, 1.0, 0.5] * 2
    assert recs[0]["timestamp"] == "2024-03-01T00:00:00"  # after the anchor
    for r in recs:
        c = r["components"]
        assert r["linear_predictor"] == pytest.approx(c["trend_linear"] + c["non_trend_total"], abs=1e-9)
        assert r["adjusted_trend"] == pytest.approx(r["trend"] * r["trend_adjustment_multiplier"])
    pred = json.loads(model.predict(3, trend_adjustments={3: 0.5}).to_json())["records"]
    assert [r["prediction"] for r in recs] == [p["prediction"] for p in pred]


def test_history_components_against_numpy(model):
    doc = json.loads(model.history_components_json())
    assert doc["columns"][:3] == ["series_id", "timestamp", "index"]
    state = json.loads(model.to_json())["model"]["fitted"]
    for sid in ("a", "b"):
        recs = [r for r in doc["records"] if r["series_id"] == sid]
        assert len(recs) == 60  # the rows with missing targets too
        s = state["series"][sid]
        t = np.arange(60.0)
        cps = np.array(s["changepoints"])
        beta = np.array(s["coefficients"])
        trend = beta[0] + beta[1] * t + sum(beta[2 + j] * np.maximum(t - c, 0) for j, c in enumerate(cps))
        weekly = sum(beta[2 + len(cps) + 2 * (k - 1)] * np.sin(k * 2 * np.pi * t / 7)
                     + beta[3 + len(cps) + 2 * (k - 1)] * np.cos(k * 2 * np.pi * t / 7) for k in (1, 2, 3))
        np.testing.assert_allclose([r["trend"] for r in recs], trend, rtol=0, atol=1e-9)
        np.testing.assert_allclose([r["fitted"] for r in recs], trend + weekly, rtol=0, atol=1e-9)
        assert recs[0]["trend_movement"] is None and recs[0]["fitted_movement"] is None
        assert recs[1]["trend_movement"] == recs[1]["trend"] - recs[0]["trend"]
        for r in recs[:-2]:
            assert r["residual"] + r["fitted"] == pytest.approx(r["actual"], abs=1e-12)
        assert recs[-1]["actual"] is None and recs[-1]["residual"] is None


def test_event_window_keys():
    m = P(events=[("promo", "2024-01-20", -1, 1)], weekly_fourier_order=0, auto_weekly_seasonality=False)
    m.fit(frame(n=40))
    recs = json.loads(m.history_components_json())["records"]
    day19 = recs[18]["components"]  # 2024-01-19, offset -1
    assert sorted(day19["event_window_offsets"]) == ["promo[+0]", "promo[+1]", "promo[-1]"]
    assert day19["event_window_offsets"]["promo[+0]"] == 0.0
    assert day19["events"]["promo"] == day19["event_window_offsets"]["promo[-1]"] != 0.0
    assert day19["weekly"] == 0.0 and str(day19["weekly"]) == "-0.0"


def test_to_json_refused_while_fitting():
    m = P(changepoints=10)
    big = frame(n=730, series=tuple(f"s{i}" for i in range(60)), start="2021-01-01")
    stop = threading.Event()

    def fit_loop():
        while not stop.is_set():
            try:
                m.fit(big)
            except RuntimeError as exc:
                # The test thread's to_json held the instance: try again.
                if str(exc) != "Already borrowed":
                    raise

    t = threading.Thread(target=fit_loop)
    t.start()
    try:
        seen = None
        end = time.monotonic() + 20
        while seen is None and time.monotonic() < end:
            try:
                m.to_json()
            except RuntimeError as exc:
                seen = str(exc)
            time.sleep(0.001)
    finally:
        stop.set()
        t.join()
    assert seen == "Already mutably borrowed"


# The samples and sampled intervals of both trend policies, as they were when
# their uniforms came from private copies of the SplitMix64 step: kept bit for bit.
@pytest.mark.parametrize("policy, samples_digest, predict_digest", [
    ("laplace", "ed124e5e0856dea17d69b37d497015f8b6adb472ff015c6133b430ea6f96d989",
     "98031c6516d41f7d86882d2af87449eee88241b92cb9704d5cbd94e36975a9fe"),
    ("normal", "a60f16dc2292e8dc5655b4c74cb802d2b09332fa1e6a8633c25458f565d61c40",
     "e20140cfb6f9bb3242979d031b575791a6d13915330149b50007d3cece315021"),
])
def test_samples_and_sampled_intervals_are_unchanged(policy, samples_digest, predict_digest):
    import hashlib

    m = P(changepoints=5, uncertainty_samples=30, trend_uncertainty_policy=policy, prediction_interval_levels=[0.8])
    m.fit(frame())
    assert hashlib.sha256(m.samples_json(5).encode()).hexdigest() == samples_digest
    assert hashlib.sha256(m.predict(5).to_json().encode()).hexdigest() == predict_digest
