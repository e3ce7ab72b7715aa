"""LaneNeuralPanelForecaster: construction in its fixed order, the lane tables
against an independent computation of their formulas, forecasts with the
lane bias and through fallback groups dated by their members' own last rows,
the check orders of every method, and a refused fit that leaves the model
exactly as it was."""
import datetime
import json
import math

import pytest

from local_reference import START, daily_rows
from venlora import _native

LN = _native.LaneNeuralPanelForecaster
ORIGIN = datetime.datetime.combine(START, datetime.time())
MASK = (1 << 64) - 1


def series(n, level, slope=0.5):
    return [level + slope * i + (i % 3) for i in range(n)]


# A:C ends two days after A:B; D->B shares B's destination.
LANES = {"A:B": series(12, 10.0), "A:C": series(14, 20.0), "D->B": series(12, 5.0, -0.2)}


def frame_of(lanes, covariates=None):
    rows = daily_rows(lanes)
    if covariates is None:
        return _native.ForecastFrame(rows, "D")
    return _native.ForecastFrame(rows, "D", row_covariates=[dict(covariates) for _ in rows])


def model(**kwargs):
    settings = dict(n_lags=2, ar_layers=[3], epochs=4, embedding_dim=2, backend="cpu")
    settings.update(kwargs)
    return LN(**settings)


def fitted(lanes=LANES, **kwargs):
    m = model(**kwargs)
    m.fit(frame_of(lanes))
    return m


def raises(call, message, kind=ValueError):
    with pytest.raises(kind) as e:
        call()
    assert str(e.value) == message


# ------------------------------------------------------------ independent formulas

def lane_hash(text):
    h = 1469598103934665603
    for b in text.encode():
        h = ((h ^ b) * 1099511628211) & MASK
    return (h % 10000) / 10000.0


def embedding(key, start, n):
    h = start
    for b in key.encode():
        h = ((h * 16777619) & MASK) ^ b
    d = float(h) + 1.0
    return [math.sin(((i + 1) * d) * 0.037) * 0.01 * 100.0 for i in range(n)]


def split(lane):
    if ":" in lane:
        return tuple(lane.split(":", 1))
    if "->" in lane:
        return tuple(lane.split("->", 1))
    return None


def mean(values):
    total = 0.0
    for v in values:
        total += v
    return total / len(values)


# ------------------------------------------------------------ construction

@pytest.mark.parametrize("kwargs, message", [
    (dict(embedding_dim=0), "invalid argument: embedding_dim must be positive"),
    (dict(embedding_dim=0, n_forecasts=0), "invalid argument: embedding_dim must be positive"),
    (dict(embedding_dim=0, loss="x"), 'unknown NeuralPanel loss "x"'),
    (dict(n_forecasts=0), "invalid argument: n_forecasts must be positive"),
    (dict(weekly_fourier_order=2**40), "invalid argument: weekly_fourier_order must be at most 1000"),
])
def test_construction_checks_in_order(kwargs, message):
    raises(lambda: LN(backend="cpu", **kwargs), message)


def test_construction_conversions_and_surface():
    with pytest.raises(TypeError, match="^argument 'embedding_dim': "):
        LN(embedding_dim=None)
    with pytest.raises(OverflowError):
        LN(embedding_dim=-1)
    assert not hasattr(LN, "to_json") and not hasattr(LN, "from_json")
    meta = json.loads(LN(backend="cpu").metadata_json())
    assert meta["model"] == "neural_panel" and meta["lane_config"]["embedding_dim"] == 8
    assert meta["lane_config"]["lane_biases"] == {} and meta["lane_config"]["generated_lane_feature_names"] == []


# ------------------------------------------------------------ the lane tables

def test_tables_equal_the_formulas():
    lanes = {"A:B->C": series(8, 3.0), "A->B:C": series(8, 6.0), ":": series(8, 1.0), "A->B": series(8, 2.0)}
    seed = 7
    m = fitted(lanes, seed=seed, local_l2=0.5)
    meta = json.loads(m.metadata_json())
    lc = meta["lane_config"]
    parts = {lane: split(lane) for lane in lanes}
    assert parts == {"A:B->C": ("A", "B->C"), "A->B:C": ("A->B", "C"), ":": ("", ""), "A->B": ("A", "B")}
    origins = {o for o, _ in parts.values()}
    destinations = {d for _, d in parts.values()}
    assert lc["origin_embeddings"] == {o: embedding(o, seed, 2) for o in sorted(origins)}
    assert lc["destination_embeddings"] == {d: embedding(d, seed ^ 0xD057, 2) for d in sorted(destinations)}
    assert lc["lane_embeddings"] == {lane: embedding(lane, seed ^ 0x1A9E, 2) for lane in sorted(lanes)}
    residuals = json.loads(m.history_components_json())["series"]
    for lane, (o, d) in parts.items():
        m_lane = mean(lanes[lane])
        assert lc["graph_directional_features"][lane] == {
            "destination_hash": lane_hash(d), "direction_hash_delta": lane_hash(o) - lane_hash(d),
            "observed_lane_mean": m_lane, "origin_hash": lane_hash(o)}
        # A twentieth of what the panel leaves on the lane's own rows.
        left = mean([r["actual"] - r["fitted"] for r in residuals[lane]])
        assert lc["lane_biases"][lane] == pytest.approx((left / 1.5) * 0.05, rel=1e-9, abs=1e-15)
        assert lc["fallback_index"][lane] == [f"pair:{o}:{d}", f"origin_parent:{o}", f"destination_parent:{d}",
                                              f"origin:{o}", f"destination:{d}", "global"]
    assert lc["graph_directional_features"][":"]["origin_hash"] == 0.5603
    names = ["lane_origin_embedding_0", "lane_destination_embedding_0", "lane_embedding_0",
             "lane_origin_embedding_1", "lane_destination_embedding_1", "lane_embedding_1",
             "lane_graph_origin_hash", "lane_graph_destination_hash", "lane_graph_direction_hash_delta",
             "lane_graph_observed_lane_mean"]
    assert lc["generated_lane_feature_names"] == names and lc["static_covariates"] == names
    assert lc["graph_features"] == ["origin_hash", "destination_hash", "direction_hash_delta", "observed_lane_mean"]
    assert lc["embedding_dim"] == 2
    # Every generated column is the same on all rows of a lane: the panel keeps it as a static covariate.
    static = meta["static_future_covariates"]
    assert static["A:B->C"]["lane_origin_embedding_1"] == lc["origin_embeddings"]["A"][1]
    assert static[":"]["lane_graph_observed_lane_mean"] == mean(lanes[":"])
    # Changing the seed moves the embeddings only.
    other = json.loads(fitted(lanes, seed=8, local_l2=0.5).metadata_json())["lane_config"]
    assert other["graph_directional_features"] == lc["graph_directional_features"]
    assert other["lane_embeddings"] != lc["lane_embeddings"]


@pytest.mark.parametrize("local_l2", [0.0, 1.0])
def test_the_bias_is_a_twentieth_of_the_panels_mean_residual(local_l2):
    # Lanes whose level the shared trend misses: the panel leaves part of it
    # (a few epochs of the net), and the bias takes a twentieth of what is left.
    lanes = {"A:B": [12.0 + (i % 2) for i in range(10)], "B:A": [8.0 - (i % 3) for i in range(10)]}
    m = fitted(lanes, local_l2=local_l2, epochs=1)
    lc = json.loads(m.metadata_json())["lane_config"]
    history = json.loads(m.history_components_json())["series"]
    for lane in lanes:
        left = mean([r["residual"] for r in history[lane]])
        assert abs(left) > 1e-3
        assert lc["lane_biases"][lane] == pytest.approx(left / (1.0 + local_l2) * 0.05, rel=1e-9)


@pytest.mark.parametrize("trend_mode, n_lags", [("local", 0), ("local", 8)])
def test_constant_lanes_of_unlike_scale_are_forecast_at_their_levels(trend_mode, n_lags):
    levels = {"a:b": 1.0, "c:d": 10.0, "e:f": 1000.0}
    m = LN(n_lags=n_lags, trend_mode=trend_mode, backend="cpu")
    m.fit(frame_of({lane: [level] * 60 for lane, level in levels.items()}))
    for sid, _, _, _, value in m.predict(3).predictions() + m.predict_for_lanes(3, list(levels)).predictions():
        assert value == pytest.approx(levels[sid], rel=0.01), sid
    # The panel carries each level; the bias, a twentieth of what it leaves, is next to nothing.
    biases = json.loads(m.metadata_json())["lane_config"]["lane_biases"]
    assert all(abs(biases[lane]) < 0.001 * level for lane, level in levels.items())


def test_generated_columns_replace_row_covariates_and_keep_configured_modes():
    m = model(future_regressors={"lane_graph_origin_hash": "multiplicative"})
    m.fit(frame_of(LANES, {"lane_embedding_0": 999.0}))
    meta = json.loads(m.metadata_json())
    regressors = meta["config"]["future_regressors"]
    assert regressors.pop("lane_graph_origin_hash") == "Multiplicative"
    assert set(regressors.values()) == {"Additive"} and len(regressors) == 9
    lc = meta["lane_config"]
    assert meta["static_future_covariates"]["A:B"]["lane_embedding_0"] == lc["lane_embeddings"]["A:B"][0]
    # The configuration given at construction is kept apart from the panel's.
    assert LN(backend="cpu").metadata_json() != m.metadata_json()


def test_a_second_fit_keeps_only_its_lanes():
    m = fitted()
    m.fit(frame_of({"P:Q": series(10, 3.0)}))
    lc = json.loads(m.metadata_json())["lane_config"]
    assert list(lc["lane_biases"]) == ["P:Q"] and list(lc["origin_embeddings"]) == ["P"]
    assert [p[0] for p in m.predict(1).predictions()] == ["P:Q"]


# ------------------------------------------------------------ forecasts

def panel_medians(m, horizon):
    doc = json.loads(m.quantiles_json(horizon))
    median = doc["quantile_levels"].index(0.5)
    return {sid: [step[median] for step in steps] for sid, steps in doc["series"].items()}


def test_predict_adds_each_lanes_bias():
    m = fitted(quantiles=[0.2, 0.8])
    biases = json.loads(m.metadata_json())["lane_config"]["lane_biases"]
    medians = panel_medians(m, 3)
    preds = m.predict(3).predictions()
    assert {p[3] for p in preds} == {"lane_neural_panel"}
    for sid, ts, h, _, value in preds:
        assert value == biases[sid] + medians[sid][h - 1]
    # Known covariates: the panel's values, without bias.
    known = m.predict_with_known_future(3, frame_of(LANES)).predictions()
    assert [(p[0], p[2], p[4]) for p in known] == [(sid, h, v) for sid in sorted(LANES)
                                                   for h, v in enumerate(medians[sid], 1)]
    assert {p[3] for p in known} == {"lane_neural_panel"}
    # The component tables are the panel's.
    components = json.loads(m.components_json(3))["series"]
    assert {sid: [r["prediction"] for r in rows] for sid, rows in components.items()} == medians
    history = json.loads(m.history_components_json())["series"]
    assert [r["actual"] for r in history["A:C"]] == LANES["A:C"]
    assert m.components_json(3, frame_of(LANES)) == m.components_json(3)


def test_fallback_groups_biases_and_anchors():
    m = fitted()
    biases = json.loads(m.metadata_json())["lane_config"]["lane_biases"]
    # A:C ends two days after A:B, so a group of both takes A:B's steps 3 and 4.
    medians = panel_medians(m, 4)
    last = {sid: ORIGIN + datetime.timedelta(days=len(v) - 1) for sid, v in LANES.items()}
    expected = {
        # A fitted lane is its own group.
        "A:B": (["A:B"], biases["A:B"]),
        # Origin A: A:B and A:C; Z matches no destination.
        "A:Z": (["A:B", "A:C"], (biases["A:B"] + biases["A:C"]) / 2),
        # Destination B after the origin found nothing: A:B and D->B.
        "Q:B": (["A:B", "D->B"], (biases["A:B"] + biases["D->B"]) / 2),
        # Origin D through its parent; the bias walks origins, then destinations.
        "D:C": (["D->B"], (biases["D->B"] + biases["A:C"]) / 2),
        # Nothing shared: every lane and the mean of all biases.
        "X:Y": (sorted(LANES), sum(biases[k] for k in sorted(biases)) / 3),
        "nolane": (sorted(LANES), sum(biases[k] for k in sorted(biases)) / 3),
    }
    preds = m.predict_for_lanes(2, list(expected)).predictions()
    got = {}
    for sid, ts, h, model_name, value in preds:
        assert model_name == "lane_neural_panel"
        got.setdefault(sid, []).append((ts, value))
    for lane, (members, bias) in expected.items():
        anchor = max(last[k] for k in members)
        for h, (ts, value) in enumerate(got[lane], 1):
            assert ts == (anchor + datetime.timedelta(days=h)).isoformat()
            # Each member's value at this date: a member that ended k days
            # before the anchor is read k steps further on.
            total = -0.0
            for k in members:
                total += medians[k][h - 1 + (anchor - last[k]).days]
            assert value == pytest.approx(total / len(members) + bias, rel=1e-14)
    doc = json.loads(m.quantiles_json_for_lanes(2, ["X:Y", "A:Z", "X:Y"]))
    assert list(doc) == ["quantile_levels", "series"] and list(doc["series"]) == ["A:Z", "X:Y"]
    assert [s[0] for s in doc["series"]["A:Z"]] == [v for _, v in got["A:Z"]]
    with pytest.raises(ValueError, match="^invalid input: .*duplicate"):
        m.predict_for_lanes(2, ["A:Z", "A:Z"])


@pytest.mark.parametrize("ends, lane", [
    ({"a:b": 99, "a:c": 79}, "a:z"),  # through their origin
    ({"a:b": 99, "c:b": 79, "d:b": 89}, "z:b"),  # through their destination
    ({"a:b": 99, "a->b": 95}, "a:b"),  # a fitted lane beside another of its two ends
])
def test_a_group_whose_members_end_apart_is_forecast_for_the_dates_it_names(ends, lane):
    # Every lane is 100 + day, so every member says 100 + d for day d.
    m = LN(n_lags=0, n_changepoints=0, trend_mode="local", embedding_dim=2, backend="cpu")
    m.fit(frame_of({sid: [100.0 + d for d in range(end + 1)] for sid, end in ends.items()}))
    predictions = m.predict_for_lanes(3, [lane]).predictions()
    assert [p[1] for p in predictions] == ["2024-04-10T00:00:00", "2024-04-11T00:00:00", "2024-04-12T00:00:00"]
    assert [p[4] for p in predictions] == pytest.approx([200.0, 201.0, 202.0], rel=0.005)
    steps = json.loads(m.quantiles_json_for_lanes(3, [lane]))["series"][lane]
    assert [s[0] for s in steps] == [p[4] for p in predictions]


def test_check_orders():
    u = model()
    prefix = "invalid input: "
    raises(lambda: u.predict_for_lanes(0, []), prefix + "LaneNeuralPanelForecaster must be fit before predict_for_lanes")
    raises(lambda: u.quantiles_json_for_lanes(0, []), prefix + "forecast horizon must be positive")
    raises(lambda: u.quantiles_json_for_lanes(1, []), prefix + "series_ids must contain at least one lane")
    # Before a fit every call names the lane forecaster, not the panel it holds.
    unfitted = prefix + "LaneNeuralPanelForecaster must be fit before predict"
    raises(lambda: u.quantiles_json_for_lanes(1, ["A:B"]), unfitted)
    raises(lambda: u.predict(0), prefix + "forecast horizon must be positive")
    raises(lambda: u.predict(1), unfitted)
    raises(lambda: u.predict_with_known_future(0, frame_of(LANES)), prefix + "forecast horizon must be positive")
    raises(lambda: u.predict_with_known_future(1, frame_of(LANES)), unfitted)
    for call in (u.quantiles_json, u.components_json):
        raises(lambda: call(1), unfitted)
    raises(lambda: u.quantiles_json(0), unfitted)
    raises(lambda: u.components_json(0), prefix + "forecast horizon must be positive")
    raises(u.history_components_json, unfitted)
    m = fitted()
    raises(lambda: m.predict_for_lanes(0, []), prefix + "forecast horizon must be positive")
    raises(lambda: m.predict_for_lanes(1, []), prefix + "series_ids must contain at least one lane")
    with pytest.raises(TypeError, match="^argument 'series_ids': "):
        m.predict_for_lanes(1, "A:B")
    with pytest.raises(TypeError, match="^argument 'series_ids': "):
        m.quantiles_json_for_lanes(1, ["A:B", 3])


# ------------------------------------------------------------ a refused fit

def snapshot(m):
    return (m.metadata_json(), repr(m.predict(3).predictions()), repr(m.predict_for_lanes(2, ["A:Z"]).predictions()),
            m.quantiles_json(2), m.components_json(2), m.history_components_json())


def test_refused_fit_leaves_the_model_as_it_was():
    m = fitted()
    before = snapshot(m)
    bad = {"A:B": series(12, 50.0), "AB": series(12, 1.0)}
    raises(lambda: m.fit(frame_of(bad)),
           "invalid input: lane neural panel expects series_id='origin:destination', got 'AB'")
    assert snapshot(m) == before
    # A fit refused by the panel itself (too few rows for the lags) also changes nothing.
    raises(lambda: m.fit(frame_of({"A:B": [1.0, 2.0]})),
           "invalid input: invalid argument: series 'A:B' needs at least 3 rows for n_lags=2 and n_forecasts=1")
    assert snapshot(m) == before
    u = model()
    empty = u.metadata_json()
    with pytest.raises(ValueError):
        u.fit(frame_of(bad))
    assert u.metadata_json() == empty
