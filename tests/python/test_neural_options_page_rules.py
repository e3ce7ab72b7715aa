"""What docs/neural.md says of the neural panels' options: newer_sample_weight
weights each series' rows and windows from 0 at its oldest to 1 at its newest;
the trend is fitted before the feature columns and takes what it can follow of
a slow season or a regressor; the changepoints sit in the first
changepoints_range of each history; and the lane panel's embeddings are fixed,
an unseen lane taking the mean forecast of the fitted lanes of its origin."""

import datetime
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "neural.md").read_text())
TYPED_INTERFACE = re.sub(r"\s+", " ", (ROOT / "python" / "venlora" / "_native.pyi").read_text())
START = datetime.date(2024, 1, 1)


def day(d):
    return (START + datetime.timedelta(days=int(d))).isoformat()


def daily_frame(series, covariates=None):
    rows = [(sid, day(d), float(v)) for sid, y in series.items() for d, v in enumerate(y)]
    if covariates is None:
        return venlora.ForecastFrame(rows, "D")
    values = [{name: float(c[sid][d]) for name, c in covariates.items()} for sid, y in series.items()
              for d in range(len(y))]
    return venlora.ForecastFrame(rows, "D", row_covariates=values, known_future_covariates=list(covariates))


def wave_amplitude(values, first_day, period):
    # The amplitude of the sine of this period that fits the values best (NumPy's least squares).
    t = np.arange(first_day, first_day + len(values))
    design = np.column_stack([np.sin(2 * np.pi * t / period), np.cos(2 * np.pi * t / period), np.ones(len(t))])
    coefficients = np.linalg.lstsq(design, np.asarray(values), rcond=None)[0]
    return float(np.hypot(coefficients[0], coefficients[1]))


def newer_weights(n):
    return 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / (n - 1))


# --- newer_sample_weight ---------------------------------------------------------------------------------------

def growing_season_amplitude(newer):
    # A weekly season of amplitude 1 for 70 days, then 5 for 70 days.
    d = np.arange(140)
    y = 20 + np.where(d < 70, 1.0, 5.0) * np.sin(2 * np.pi * d / 7)
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=0, weekly_fourier_order=1,
                                          newer_sample_weight=newer, backend="cpu")
    model.fit(daily_frame({"s": y}))
    steps = json.loads(model.components_json(7))["series"]["s"]
    return wave_amplitude([step["additive_total"] for step in steps], 140, 7)


def test_newer_sample_weight_fits_the_newer_season():
    weighted, plain = growing_season_amplitude(True), growing_season_amplitude(False)
    assert 4.0 < weighted < 5.0 and 2.5 < plain < 3.5
    assert (f"a weekly season whose amplitude grows from 1 to 5 halfway through 140 days is fitted "
            f"{weighted:.2f} with it and {plain:.2f} without") in PAGE


@pytest.mark.parametrize("lengths", [(40,), (25, 60)])
def test_newer_sample_weight_weights_each_series_rows_from_0_to_1(lengths):
    # The shared trend is NumPy's weighted ridge (1e-6) on the standardised targets, each series'
    # rows weighted 0.5 - 0.5 cos(pi j / (n - 1)) over its own n rows.
    rng = np.random.default_rng(3)
    series = {f"s{k}": 5 + 0.2 * np.arange(n) - 0.5 * np.maximum(np.arange(n) - 0.6 * n, 0) + rng.normal(0, 0.3, n)
              for k, n in enumerate(lengths)}
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=3, newer_sample_weight=True, backend="cpu")
    model.fit(daily_frame(series))
    state = json.loads(model.to_json())
    targets = np.concatenate(list(series.values()))
    assert state["scaler"]["mean"] == pytest.approx(targets.mean(), rel=1e-12)
    assert state["scaler"]["scale"] == pytest.approx(targets.std(), rel=1e-12)
    knots = np.arange(1, 4) * 0.8 / 4
    rows, weights = [], []
    for y in series.values():
        t = np.arange(len(y)) / (len(y) - 1)
        rows.append(np.column_stack([np.ones(len(y)), t] + [np.maximum(t - c, 0) for c in knots]))
        weights.append(newer_weights(len(y)))
    x, w = np.vstack(rows), np.concatenate(weights)
    z = (targets - targets.mean()) / targets.std()
    expected = np.linalg.solve(x.T @ (w[:, None] * x) + 1e-6 * np.eye(5), x.T @ (w * z))
    np.testing.assert_allclose(state["global_trend_coefficients"], expected, rtol=1e-9, atol=1e-12)
    assert newer_weights(5) == pytest.approx([0, 0.1464466094067262, 0.5, 0.8535533905932737, 1])
    assert ("weights each series' rows, and its training windows, by 0.5 − 0.5 cos(π j / (n − 1)) for its j-th "
            "of n, from 0 at its oldest to 1 at its newest, counting j from 0 (one row or window alone keeps the "
            "weight 1), in the fits of the trend, of the feature weights and of the nets") in PAGE
    assert ("newer_sample_weight weights each series' rows and windows by 0.5 - 0.5 cos(pi j / (n - 1)), 0 at its "
            "oldest and 1 at its newest") in TYPED_INTERFACE


# --- the trend before the feature columns ----------------------------------------------------------------------

def yearly_fit(n_changepoints):
    # Three daily years of 50 + 5 sin(2 pi day / 365.25); the next year is forecast.
    d = np.arange(3 * 365 + 365)
    truth = 50 + 5 * np.sin(2 * np.pi * d / 365.25)
    model = venlora.NeuralPanelForecaster(n_lags=0, yearly_fourier_order=1, n_changepoints=n_changepoints,
                                          backend="cpu")
    model.fit(daily_frame({"s": truth[:3 * 365]}))
    history = json.loads(model.history_components_json())["series"]["s"]
    amplitude = wave_amplitude([row["additive_total"] for row in history], 0, 365.25)
    forecast = np.array([p[4] for p in model.predict(365).predictions()])
    return amplitude, float(np.abs(forecast - truth[3 * 365:]).max())


def test_the_trend_takes_a_slow_season_before_the_seasonal_terms():
    (default, default_error), (straight, straight_error) = yearly_fit(10), yearly_fit(0)
    assert default < 1.0 and straight > 4.0 and default_error > 4 * straight_error
    assert (f"a yearly wave of amplitude 5 over three daily years is fitted {default:.2f} with the default 10 "
            f"changepoints, the forecast of the next year off by up to {default_error:.1f}, and {straight:.2f} "
            f"(off by up to {straight_error:.1f}) at `n_changepoints=0`") in PAGE
    assert ("then the feature weights on what the trend leaves, so the trend takes what it can follow of a slow "
            "season or regressor (n_changepoints=0 or a few there)") in TYPED_INTERFACE


def price_panel(gains):
    # Daily prices with a month-long wave, one per series, and targets that follow them with the given gains.
    rng = np.random.default_rng(0)
    d = np.arange(120)
    prices = {sid: 10 + np.sin(2 * np.pi * d / 30 + k * np.pi / 2) for k, sid in enumerate(gains)}
    targets = {sid: 50 + gain * (prices[sid] - 10) + 0.3 * rng.standard_normal(120) for sid, gain in gains.items()}
    return targets, prices


def fitted_gains(gains, n_changepoints, **settings):
    targets, prices = price_panel(gains)
    model = venlora.NeuralPanelForecaster(n_lags=0, n_changepoints=n_changepoints,
                                          future_regressors={"price": "additive"}, backend="cpu", **settings)
    model.fit(daily_frame(targets, {"price": prices}))
    state = json.loads(model.to_json())
    scale = state["scaler"]["scale"]  # weights are on the standardised target
    if settings.get("regressor_global_local") == "local":
        return [state["local_feature_weights"][sid]["price"] * scale for sid in gains]
    return [state["feature_weights"]["price"] * scale]


def test_the_trend_takes_a_regressor_that_it_can_follow():
    default, straight = fitted_gains({"s": -2.0}, 10)[0], fitted_gains({"s": -2.0}, 0)[0]
    assert -1.0 < default < 0 and straight == pytest.approx(-2.0, rel=0.05)
    local = {k: fitted_gains({"a": 2.0, "b": -3.0}, k, trend_mode="local", regressor_global_local="local")
             for k in (10, 0)}
    assert local[0] == pytest.approx([2.0, -3.0], rel=0.06)
    text = lambda v: f"{v:.2f}".replace("-", "−")
    assert (f"a price with a month-long wave that the target follows with a gain of −2 (120 daily rows, `n_lags=0`) "
            f"is fitted {text(default)} with the default 10 changepoints and {text(straight)} at `n_changepoints=0`, "
            f"and per-series gains of +2 and −3 (`trend_mode=\"local\"`, `regressor_global_local=\"local\"`) "
            f"{text(local[10][0])} and {text(local[10][1])}, against {text(local[0][0])} and {text(local[0][1])}") in PAGE


# --- where the changepoints sit --------------------------------------------------------------------------------

def late_bend_error(changepoints_range):
    # A line that bends at 0.85 of its 201-day history; the next 10 days are forecast.
    d = np.arange(211)
    truth = 20 + 0.1 * d - 0.3 * np.maximum(d - 0.85 * 200, 0)
    model = venlora.NeuralPanelForecaster(n_lags=0, changepoints_range=changepoints_range, backend="cpu")
    model.fit(daily_frame({"s": truth[:201]}))
    forecast = np.array([p[4] for p in model.predict(10).predictions()])
    return json.loads(model.to_json())["trend_changepoints"], float(np.mean(np.abs(forecast - truth[201:])))


def test_the_trend_cannot_bend_after_its_last_changepoint():
    knots, default_error = late_bend_error(0.8)
    wide_knots, wide_error = late_bend_error(0.95)
    np.testing.assert_allclose(knots, (np.arange(10) + 1) * 0.8 / 11, rtol=1e-15)
    np.testing.assert_allclose(wide_knots, (np.arange(10) + 1) * 0.95 / 11, rtol=1e-15)
    assert wide_error < default_error / 5
    assert (f"at the defaults (10 and 0.8) they sit at {knots[0]:.3f}, {knots[1]:.3f} … {knots[-1]:.3f}, so the "
            f"trend cannot bend in the last {100 * (1 - knots[-1]):.0f} % of a history: a line that bends at 0.85 of "
            f"its 201 days is forecast 10 days ahead with a mean absolute error of {default_error:.2f} at the "
            f"default range and {wide_error:.2f} at `changepoints_range=0.95`") in PAGE
    assert ("its changepoints at (i + 1) x changepoints_range / (n_changepoints + 1) of each series' history (none in "
            "its last 1 - changepoints_range)") in TYPED_INTERFACE


# --- the lane panel's embeddings -------------------------------------------------------------------------------

ORIGINS, DESTINATIONS = {"a": 10.0, "b": 20.0}, {"x": 5.0, "y": 10.0, "z": 22.0}
FITTED_LANES = ["a:x", "a:y", "a:z", "b:x", "b:y"]


def lane_model(unit=1.0, seed=0):
    # Each lane's level is its origin's plus its destination's; b:z is never fitted.
    rows = [(lane, day(d), unit * (ORIGINS[lane[0]] + DESTINATIONS[lane[2]]) + 0.1 * np.sin(d + k))
            for k, lane in enumerate(FITTED_LANES) for d in range(60)]
    model = venlora.LaneNeuralPanelForecaster(n_lags=0, seed=seed, backend="cpu")
    model.fit(venlora.ForecastFrame(rows, "D"))
    return model


def embeddings(model):
    config = json.loads(model.metadata_json())["lane_config"]
    return config["origin_embeddings"], config["destination_embeddings"], config["lane_embeddings"]


def test_the_lane_embeddings_are_fixed_and_an_unseen_lane_takes_its_origins_lanes():
    model = lane_model()
    # Fixed functions of the identifiers and the seed: other targets leave them as they were.
    assert embeddings(lane_model(unit=3.0)) == embeddings(model)
    assert embeddings(lane_model(seed=5)) != embeddings(model)
    bias = json.loads(model.metadata_json())["lane_config"]["lane_biases"]
    own = {p[0]: p[4] for p in model.predict_for_lanes(1, FITTED_LANES).predictions()}
    panel = {lane: own[lane] - bias[lane] for lane in FITTED_LANES}
    unseen = model.predict_for_lanes(1, ["b:z"]).predictions()[0][4]
    # The mean of b:x and b:y, plus the mean bias of the lanes that share b or z.
    sharing = ["a:z", "b:x", "b:y"]
    assert unseen == pytest.approx((panel["b:x"] + panel["b:y"]) / 2 + np.mean([bias[l] for l in sharing]), abs=1e-9)
    truth = ORIGINS["b"] + DESTINATIONS["z"]
    assert abs(unseen - truth) > 10
    assert (f"on five lanes whose levels are an origin's (a 10, b 20) plus a destination's (x 5, y 10, z 22), the "
            f"unseen b:z is forecast {unseen:.2f}, about the mean of b:x and b:y, where its truth is {truth:.0f}") in PAGE
    assert ("fixed origin and destination embeddings (functions of the identifiers and `seed`, not learned)"
            in PAGE)
    assert ("over origin and destination embeddings that are fixed functions of the lane ids and seed, not learned: a "
            "lane the fit never saw takes the mean forecast of the fitted lanes of its origin, else of its "
            "destination, else of all.") in TYPED_INTERFACE


def test_the_examples_unseen_lane_takes_its_origins_lane():
    import importlib.util

    spec = importlib.util.spec_from_file_location("example_neural_forecasting", ROOT / "examples" / "neural_forecasting.py")
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    source = re.sub(r"\s*#\s*", " ", (ROOT / "examples" / "neural_forecasting.py").read_text())
    assert ("Lanes are origin:destination series over fixed embeddings of the ids (not learned); a lane the fit never "
            "saw takes the mean forecast of the fitted lanes of its origin (else of its destination, else of all), "
            "plus their mean bias: c:b takes c:a's forecast.") in source
    # The example's lanes and lane model, with the shared trend.
    lanes = example.make_panel(["a:b", "a:c", "b:c", "c:a", "b:a"], days=70, seed=13)
    model = venlora.LaneNeuralPanelForecaster(n_lags=7, weekly_fourier_order=3, epochs=40, embedding_dim=2,
                                              backend="cpu")
    model.fit(example.frame(lanes, 63))
    bias = json.loads(model.metadata_json())["lane_config"]["lane_biases"]
    forecast = {p[0]: p[4] for p in model.predict_for_lanes(1, ["c:a", "c:b"]).predictions()}
    # c:a is the only fitted lane from c; c:a and a:b share an end with c:b.
    assert forecast["c:b"] == pytest.approx(forecast["c:a"] - bias["c:a"] + (bias["c:a"] + bias["a:b"]) / 2, abs=1e-9)
