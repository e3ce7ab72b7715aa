"""MarketStructureForecaster: the constructor's conversions and rules in
order, the unfitted record and its round trip, the readers' and files'
refusals, every view of an unfitted model, and on a six-lane panel the
relationships, calibrations, forecasts, roll-ups, explorer, refits, the
neural kernel and thread-count independence."""

import json
import math
from collections import defaultdict

import numpy as np
import pytest

from damaged_records import read_refusals
from venlora import _native

Model = _native.MarketStructureForecaster
Frame = _native.MarketPanelFrame
PREFIX = "invalid graph temporal frame: "
CONFIG = PREFIX + "invalid market structure configuration"
LEVELS = PREFIX + "quantile levels must be strictly increasing values in (0, 1)"
NOT_FIT = "model must be fit before prediction"
FAST = dict(neural_epochs=0, head_epochs=3)


def unfitted_text(backend="cpu"):
    config = ('{"backend":"%s","top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,'
              '"head_learning_rate":0.02,"huber_delta":1.0,"quantile_levels":[0.1,0.5,0.9],"graph_strength":0.55,'
              '"local_strength":0.35,"correlation_floor":0.1,"shift_zscore":2.0,"calibrate_intervals":true}' % backend)
    lists = ("lane_ids", "origin_ids", "destination_ids", "coordinates", "hierarchy_groups", "timestamps")
    rest = ("relationships", "target_names", "primary_means", "secondary_means", "primary_scales",
            "primary_interval_radii")
    rest2 = ("secondary_scales", "weekly_primary", "weekly_secondary", "primary_calendar_weights",
             "secondary_calendar_weights", "primary_history", "primary_observed", "secondary_history")
    text = '{"config":' + config + "".join(f',"{k}":[]' for k in lists) + ',"frequency":""'
    text += "".join(f',"{k}":[]' for k in rest) + ',"interval_calibration_multiplier":1.0'
    text += "".join(f',"{k}":[]' for k in rest2) + ',"calendar_width":0,"last_calendar":[]'
    text += ',"mix_coefficients":[],"cross_target_couplings":[],"last_mix":null,"neural_embeddings":[]'
    text += ',"joint_heads":null,"expert_shift_calibration":null,"expert_labels":[]}'
    return text


# ---- construction -----------------------------------------------------------

@pytest.mark.parametrize("kwargs, message", [
    (dict(top_k=0), CONFIG), (dict(top_k=9), CONFIG), (dict(neural_hidden_dim=0), CONFIG),
    (dict(head_epochs=0), CONFIG), (dict(head_learning_rate=0.0), CONFIG), (dict(huber_delta=math.inf), CONFIG),
    (dict(graph_strength=0.7, local_strength=0.4), CONFIG), (dict(graph_strength=-0.1), CONFIG),
    (dict(correlation_floor=math.nan), CONFIG), (dict(shift_zscore=0.0), CONFIG),
    (dict(quantile_levels=[0.5, 0.1]), LEVELS), (dict(quantile_levels=[0.1, 0.1]), LEVELS),
    (dict(quantile_levels=[]), LEVELS), (dict(quantile_levels=[0.0, 0.5]), LEVELS),
    (dict(quantile_levels=[0.5, 1.0]), LEVELS), (dict(quantile_levels=[math.nan]), LEVELS),
    # The numbers before the levels, the backend before both.
    (dict(top_k=0, quantile_levels=[]), CONFIG),
    (dict(top_k=0, backend="nonesuch"), PREFIX + "invalid market accelerator backend: "),
])
def test_constructor_rules_in_order(kwargs, message):
    with pytest.raises(ValueError) as e:
        Model(**kwargs)
    assert str(e.value).startswith(message)


@pytest.mark.parametrize("kwargs", [
    dict(top_k=8, neural_epochs=0), dict(top_k=1), dict(graph_strength=0.6, local_strength=0.4),
    dict(graph_strength=-0.0, local_strength=0.0), dict(correlation_floor=-5.0), dict(quantile_levels=[0.05]),
    dict(quantile_levels=(0.05, 0.5, 0.95)), dict(backend="CPU"),
])
def test_constructor_accepts(kwargs):
    m = Model(**kwargs)
    assert m.backend() == "cpu"
    levels = json.loads(m.to_json())["config"]["quantile_levels"]
    assert levels == list(kwargs.get("quantile_levels", [0.1, 0.5, 0.9]))


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(calibrate_intervals=1), TypeError, "argument 'calibrate_intervals': "),
    (dict(quantile_levels="0.5"), TypeError, "argument 'quantile_levels': "),
    (dict(backend=None), TypeError, "argument 'backend': "),
    (dict(head_learning_rate=None), TypeError, "argument 'head_learning_rate': "),
    (dict(top_k=-1), OverflowError, ""),
    (dict(neural_epochs=2**64), OverflowError, ""),
])
def test_constructor_conversions(kwargs, error, text):
    with pytest.raises(error) as e:
        Model(**kwargs)
    assert str(e.value).startswith(text)
    if error is OverflowError:
        assert not str(e.value).startswith("argument")


def test_unfitted_record_and_round_trip(tmp_path):
    m = Model()
    assert m.to_json() == unfitted_text()
    again = Model.from_json(m.to_json())
    assert type(again) is Model and again.to_json() == m.to_json() and again.backend() == "cpu"
    path = tmp_path / "m.json"
    m.save(path)
    assert path.read_text() == m.to_json()
    assert Model.load(str(path)).to_json() == m.to_json()
    for view in (m.nowcast_json, m.relationships_json, lambda: m.explorer_json(3), lambda: m.predict_json(3, None),
                 lambda: m.weekly_rollups_json(3, None)):
        with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
            view()
    with pytest.raises(TypeError, match="^argument 'frame': "):
        m.fit(123)
    with pytest.raises(TypeError):
        m.predict_json(3)  # future_calendar must be passed
    # A stored backend that no longer resolves: read as it is, refused by the views that need it.
    moved = Model.from_json(unfitted_text("nonesuch"))
    assert moved.backend() == "nonesuch"


def test_readers_and_files(tmp_path):
    for text, message in [("{}", "missing field `config`"), (unfitted_text() + " x", ""),
                          (unfitted_text().replace(',"calendar_width":0', ""), "missing field `calendar_width`"),
                          ("[1]", "")]:
        with pytest.raises(ValueError) as e:
            Model.from_json(text)
        assert str(e.value).startswith("serialization error: ") and message in str(e.value)
    with pytest.raises(ValueError, match="^io error: "):
        Model().save(tmp_path / "missing" / "m.json")
    assert not (tmp_path / "missing").exists()
    (tmp_path / "empty.json").write_text("{}")
    with pytest.raises(ValueError, match="^serialization error: "):
        Model.load(tmp_path / "empty.json")
    (tmp_path / "bad.json").write_bytes(b'{"config":"\xff"}')
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(tmp_path / "bad.json")
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(tmp_path / "absent.json")
    # Optional members read as absent; the backend defaults to cpu.
    record = json.loads(unfitted_text())
    for key in ("origin_ids", "destination_ids", "coordinates", "last_mix", "joint_heads", "expert_shift_calibration"):
        del record[key]
    del record["config"]["backend"]
    assert Model.from_json(json.dumps(record)).to_json() == unfitted_text()


# ---- the six-lane panel -----------------------------------------------------

LANES = ["AB", "BA", "AC", "CB", "DE", "FG"]
ORIGINS = ["A", "B", "A", "C", "D", "F"]
DESTINATIONS = ["B", "A", "C", "B", "E", "G"]
COORDS = [[0, 0, 1, 0], [1, 0, 0, 0], [0, 0, 0, 1], [0, 1, 1, 0], [50, 50, 51, 50], [90, 0, 91, 0]]
T = 42


def panel(labels=(), priors=None, calendar=True, **changes):
    rng = np.random.default_rng(7)
    market = np.cumsum(rng.normal(0, 0.05, T))
    primary = np.exp(1.0 + market[:, None] + rng.normal(0, 0.08, (T, 6)) + np.arange(6) * 0.1)
    primary[5, 3] = np.nan
    secondary = np.round(rng.uniform(0, 4, (T, 6)), 3)
    if priors is None:
        priors = [dict(version="v1", source_lane_id="DE", target_lane_id="FG", allowed=True, weight=0.5),
                  dict(version="v1", source_lane_id="AB", target_lane_id="AC", allowed=False, weight=0.0)]
    kwargs = dict(lane_ids=LANES, timestamps=list(range(100, 100 + T)), target_names=["rate", "volume"],
                  primary=primary, secondary=secondary, origin_ids=ORIGINS, destination_ids=DESTINATIONS,
                  coordinates=[[float(v) for v in c] for c in COORDS],
                  calendar=[[float(t % 7 == 5), float(t % 3)] for t in range(T)] if calendar else [[]] * T,
                  hierarchy_groups=[["west"], ["west"], ["west"], ["west"], ["east"], ["east"]],
                  expert_priors_json=json.dumps(priors), expert_labels_json=json.dumps(list(labels)), horizon=3)
    kwargs.update(changes)
    return Frame(**kwargs)


def label(lane, ts, shift):
    return dict(lane_id=lane, timestamp=ts, shift=shift, version="v1")


def future(h):
    return [[float((T + k) % 7 == 5), float((T + k) % 3)] for k in range(h)]


@pytest.fixture(scope="module")
def fitted():
    labels = [label("AB", 110, "market"), label("BA", 111, "market"), label("DE", 120, "no_shift"),
              label("FG", 121, "no_shift"), label("CB", 105, "local_or_mix")]  # CB is missing on day 105
    m = Model(correlation_floor=0.99, **FAST)
    m.fit(panel(labels))
    return m


def test_relationships_honour_priors(fitted):
    rels = json.loads(fitted.relationships_json())
    by_source = defaultdict(list)
    for r in rels:
        by_source[r["source_lane_id"]].append(r)
        assert len(r["periodic_weights"]) == 7 and all(0.5 <= w <= 1.0 for w in r["periodic_weights"])
    assert by_source["DE"] == [dict(source_lane_id="DE", target_lane_id="FG", weight=1.0,
                                    periodic_weights=by_source["DE"][0]["periodic_weights"], kinds=["expert"])]
    assert "AC" not in [r["target_lane_id"] for r in by_source["AB"]]  # the disallowed pair
    reverse = [r for r in by_source["AB"] if r["target_lane_id"] == "BA"]
    assert reverse and "reverse_lane" in reverse[0]["kinds"]
    for source, lst in by_source.items():
        assert math.isclose(sum(r["weight"] for r in lst), 1.0, rel_tol=1e-12)
    assert "FG" not in by_source  # nothing ties FG to any lane


def test_shift_calibration_without_local_or_mix(fitted):
    record = json.loads(fitted.to_json())
    calibration = record["expert_shift_calibration"]
    assert calibration["local_or_mix"] is None
    assert len(calibration["market"]) == 3 and len(calibration["no_shift"]) == 3
    assert len(record["expert_labels"]) == 5  # every label is kept, usable or not


def test_forecast_rows_step_major_with_intervals(fitted):
    rows = json.loads(fitted.predict_json(4, future(4)))
    assert [(r["horizon"], r["lane_id"]) for r in rows] == [(h, l) for h in range(1, 5) for l in LANES]
    assert [r["timestamp"] for r in rows[::6]] == [100 + T, 101 + T, 102 + T, 103 + T]
    for r in rows:
        assert 0 < r["primary_lower"] <= r["primary"] <= r["primary_upper"]
        assert r["secondary"] >= 0
    assert list(rows[0]) == ["lane_id", "timestamp", "horizon", "primary", "primary_lower", "primary_upper",
                             "secondary"]


def test_calendar_refusals_in_order(fitted):
    cases = [(0, None, "forecast horizon must be positive"),
             (3, None, "future calendar is required because calendar features were fitted"),
             (3, future(2), "future calendar must provide finite features for every forecast step"),
             (3, future(2) + [[1.0, 2.0, 3.0]], "future calendar must provide finite features for every forecast step"),
             (3, future(2) + [[math.inf, 0.0]], "future calendar must provide finite features for every forecast step")]
    for h, cal, message in cases:
        for call in (fitted.predict_json, fitted.weekly_rollups_json):
            with pytest.raises(ValueError, match=f"^{PREFIX}{message}$"):
                call(h, cal)
    with pytest.raises(TypeError, match="^argument 'future_calendar': "):
        fitted.predict_json(3, "abc")
    with pytest.raises(ValueError, match=f"^{PREFIX}forecast horizon must be positive$"):
        fitted.explorer_json(0)
    json.loads(fitted.predict_json(3, future(3) + [[9.0]]))  # rows past the horizon are not read


def test_rollups_are_the_rows_grouped_by_lane_and_week(fitted):
    rows = json.loads(fitted.predict_json(17, future(17)))
    groups = defaultdict(list)
    for r in rows:
        groups[(r["lane_id"].encode(), r["timestamp"] - r["timestamp"] % 7)].append(r)
    expected = []
    for (lane, week), rs in sorted(groups.items()):
        expected.append(dict(lane_id=lane.decode(), week_start_timestamp=week, days=len(rs),
                             primary=sum(r["primary"] for r in rs) / len(rs),
                             primary_lower=sum(r["primary_lower"] for r in rs) / len(rs),
                             primary_upper=sum(r["primary_upper"] for r in rs) / len(rs),
                             secondary=sum(r["secondary"] for r in rs)))
    got = json.loads(fitted.weekly_rollups_json(17, future(17)))
    assert [(g["lane_id"], g["week_start_timestamp"], g["days"]) for g in got] == \
        [(e["lane_id"], e["week_start_timestamp"], e["days"]) for e in expected]
    for g, e in zip(got, expected):
        for key in ("primary", "primary_lower", "primary_upper", "secondary"):
            assert math.isclose(g[key], e[key], rel_tol=1e-12)


def test_explorer_key_orders(fitted):
    text = fitted.explorer_json(2)
    value = json.loads(text)
    assert list(value) == ["explanations", "forecast", "kernels", "lanes", "target_names"]
    assert list(value["lanes"][0]) == ["destination_id", "destination_x", "destination_y", "lane_id", "origin_id",
                                       "origin_x", "origin_y"]
    assert list(value["forecast"][0]) == ["horizon", "lane_id", "primary", "primary_lower", "primary_upper",
                                          "secondary", "timestamp"]
    row = value["explanations"][0]
    assert list(row) == ["expert_label", "lane_id", "local_or_mix_component", "market_component", "observed_primary",
                         "residual_component", "seasonal_component", "shift", "smoothed_primary", "support",
                         "timestamp", "top_relationships", "uncertainty"]
    assert list(value["kernels"][0]) == ["kinds", "periodic_weights", "source_lane_id", "target_lane_id", "weight"]
    assert value["target_names"] == ["rate", "volume"]
    # The explorer's forecast repeats the last calendar row; its explanations are the nowcast.
    assert len(value["forecast"]) == 12
    now = json.loads(fitted.nowcast_json())
    assert [r["lane_id"] for r in now] == LANES and all(r["support"] == "lane" for r in now)
    assert [r["shift"] for r in now] == [r["shift"] for r in value["explanations"]]
    assert list(now[0]) == ["lane_id", "timestamp", "observed_primary", "support", "smoothed_primary",
                            "market_component", "local_or_mix_component", "seasonal_component", "residual_component",
                            "uncertainty", "shift", "top_relationships", "expert_label"]


def test_failed_refit_leaves_the_model_unchanged(fitted):
    m = Model.from_json(fitted.to_json())
    before = m.to_json()
    primary = np.full((T, 6), 2.0)
    primary[1::2] = np.nan  # no lane observed on two consecutive days
    with pytest.raises(ValueError, match="one-step training target"):
        m.fit(panel(primary=primary))
    assert m.to_json() == before
    with pytest.raises(ValueError, match="^" + PREFIX + "market frame requires"):
        m.fit(panel(horizon=0))
    assert m.to_json() == before


def test_saved_file_is_the_record_and_loads_back(fitted, tmp_path):
    path = tmp_path / "market.json"
    fitted.save(path)
    assert path.read_text() == fitted.to_json()
    loaded = Model.load(path)
    assert loaded.to_json() == fitted.to_json()
    assert loaded.predict_json(3, future(3)) == fitted.predict_json(3, future(3))
    assert loaded.nowcast_json() == fitted.nowcast_json()


def _shortened(member):
    return lambda r: r[member].pop()


def _lengthened(member):
    return lambda r: r[member].append(r[member][-1])


@pytest.mark.parametrize("change, message", [
    (_shortened("primary_scales"), "`primary_scales`"),
    (_lengthened("primary_means"), "`primary_means`"),
    (_shortened("relationships"), "`relationships`"),
    (_lengthened("cross_target_couplings"), "`cross_target_couplings`"),
    (lambda r: r["weekly_primary"][3].append(0.0), "`weekly_primary`"),
    (_shortened("weekly_secondary"), "`weekly_secondary`"),
    (_shortened("timestamps"), "`primary_history`"),
    (lambda r: r["primary_history"][0].pop(), "`primary_history`"),
    (_lengthened("primary_observed"), "`primary_observed`"),
    (lambda r: r["secondary_history"][-1].pop(), "`secondary_history`"),
    (_shortened("lane_ids"), "`relationships`"),
    (lambda r: r["neural_embeddings"].append([0.0]), "`neural_embeddings`"),
    (lambda r: r["joint_heads"]["primary_huber"].pop(), "`joint_heads`"),
    (lambda r: r["config"]["quantile_levels"].pop(), "`joint_heads`"),
    # The explorer forecasts on the last calendar row.
    (lambda r: r.__setitem__("calendar_width", 3), "future calendar must provide finite features for every "
                                                   "forecast step"),
    (lambda r: r.__setitem__("last_calendar", []), "future calendar is required because calendar features were "
                                                   "fitted"),
])
def test_damaged_records_are_refused_when_read(fitted, tmp_path, change, message):
    # Refused by both readers with the refusal the views would give, so that
    # every record that reads also answers them.
    record = json.loads(fitted.to_json())
    change(record)
    for got in read_refusals(Model, record, tmp_path):
        assert got.startswith(PREFIX) and message in got


def test_calibrated_default_fit_has_an_embedding_per_lane():
    m = Model(head_epochs=5)
    m.fit(panel(calendar=False))
    record = json.loads(m.to_json())
    assert len(record["neural_embeddings"]) == 6
    assert all(len(row) == 16 for row in record["neural_embeddings"])
    assert record["interval_calibration_multiplier"] >= 1.0
    assert record["calendar_width"] == 0 and record["last_calendar"] == []
    json.loads(m.explorer_json(2))
    json.loads(m.predict_json(2, None))


def test_one_and_eight_threads_agree(thread_counts_agree):
    out = thread_counts_agree("""
        import json
        from test_geo_st_market_structure import Model, panel, future, label
        m = Model(head_epochs=4, neural_epochs=5)
        m.fit(panel([label("AB", 110, "market"), label("BA", 111, "market"), label("DE", 120, "no_shift"),
                     label("FG", 121, "no_shift")]))
        print(m.to_json())
        print(m.predict_json(5, future(5)))
        print(m.nowcast_json())
        print(m.explorer_json(2))
    """)
    assert '"neural_embeddings":[[' in out


def _edit(text, old, new):
    assert old in text
    return text.replace(old, new, 1)


@pytest.mark.parametrize("edit, message", [
    (lambda t: '{"config":' + json.dumps(json.loads(t)["config"]) + ',"lane_ids":[]}', "missing field `hierarchy_groups`"),
    (lambda t: _edit(_edit(t, ',"frequency":""', ""), ',"expert_labels":[]', ""), "missing field `frequency`"),
    (lambda t: _edit(t, '"lane_ids":[]', '"lane_ids":[],"lane_ids":{'), "duplicate field `lane_ids`"),
    (lambda t: _edit(t, '"calendar_width":0', '"calendar_width":7.0'), ""),
    (lambda t: _edit(t, '"calendar_width":0', '"calendar_width":-1'), ""),
    (lambda t: _edit(t, '"primary_means":[]', '"primary_means":[1.0,null]'), ""),
    (lambda t: _edit(t, '"interval_calibration_multiplier":1.0', '"interval_calibration_multiplier":null'), ""),
    (lambda t: _edit(t, '"coordinates":[]', '"coordinates":[[1,2,3]]'), "invalid length 3"),
    (lambda t: _edit(t, '"config"', '"Config"'), "missing field `config`"),
    (lambda t: "null", "struct MarketStructureForecaster"),
])
def test_reader_refusals(edit, message):
    with pytest.raises(ValueError) as e:
        Model.from_json(edit(unfitted_text()))
    assert str(e.value).startswith("serialization error: ") and message in str(e.value)


def test_reader_leniences():
    text = _edit(unfitted_text(), '"lane_ids":[]', '"note":{"a":[1]},"lane_ids":[],"note":2')
    text = _edit(text, '"interval_calibration_multiplier":1.0', '"interval_calibration_multiplier":2')
    assert '"interval_calibration_multiplier":2.0' in Model.from_json(text).to_json()


# ---- lanes that are never observed ------------------------------------------

# Lanes a and c carry rates; b shares a's origin and c's destination, d starts
# at c's destination. Each extra lane is pooled through its hierarchy group.
FLAT_LANES = {"a": ("x", "y", [0, 0, 1, 1], "g"), "b": ("x", "z", [0, 0, 2, 0], "g"),
              "c": ("y", "z", [1, 1, 2, 0], "h"), "d": ("z", "y", [2, 0, 1, 1], "h")}


def flat_frame(rates, days=28, labels=()):
    """rates: lane id -> one rate per day (NaN: never observed)."""
    lanes = list(rates)
    primary = np.column_stack([rates[lane] for lane in lanes])
    return Frame(lanes, list(range(days)), ["rate", "volume"], primary, np.ones_like(primary),
                 [FLAT_LANES[lane][0] for lane in lanes], [FLAT_LANES[lane][1] for lane in lanes],
                 [[float(v) for v in FLAT_LANES[lane][2]] for lane in lanes], [[]] * days,
                 hierarchy_groups=[[FLAT_LANES[lane][3]] for lane in lanes],
                 expert_labels_json=json.dumps(list(labels)), horizon=2)


def forecast_by_lane(model):
    rows = defaultdict(list)
    for r in json.loads(model.predict_json(2, None)):
        rows[r["lane_id"]].append(r["primary"])
    return rows


@pytest.mark.parametrize("never_observed", [["b"], ["b", "d"]])
def test_never_observed_lanes_leave_the_observed_lanes_forecasts(never_observed):
    # A never-observed lane deviates from its pooled level by nothing, in
    # training as in the forecast: flat lanes stay flat beside it, and it is
    # forecast at its group's level (b pooled with a, d with c).
    days = 28
    rates = {"a": np.full(days, 10.0), "c": np.full(days, 12.0)}
    rates.update({lane: np.full(days, np.nan) for lane in never_observed})
    m = Model()
    m.fit(flat_frame(rates))
    level = {"a": 10.0, "b": 10.0, "c": 12.0, "d": 12.0}
    for lane, values in forecast_by_lane(m).items():
        assert values == pytest.approx([level[lane]] * 2, rel=1e-4), lane
    # a's messages come from never-observed lanes only.
    related = {r["target_lane_id"] for r in json.loads(m.relationships_json()) if r["source_lane_id"] == "a"}
    assert related and related <= set(never_observed)
    assert json.loads(m.to_json())["interval_calibration_multiplier"] == 1.0


def test_never_observed_lane_keeps_the_interval_multiplier():
    days = 28
    rng = np.random.default_rng(11)
    a, b, c = (level * np.exp(spread * rng.standard_normal(days)) for level, spread in ((10, 0.01), (8, 0.05),
                                                                                         (12, 0.01)))
    multipliers = {}
    for name, rates in [("without b", {"a": a, "c": c}), ("b observed", {"a": a, "b": b, "c": c}),
                        ("b never observed", {"a": a, "b": np.full(days, np.nan), "c": c})]:
        m = Model(neural_epochs=0)
        m.fit(flat_frame(rates))
        stored = json.loads(m.to_json())
        multipliers[name] = stored.get("interval_calibration_multipliers") or [stored["interval_calibration_multiplier"]]
    assert multipliers["b never observed"] == pytest.approx(multipliers["without b"], rel=0.05)
    # Observed, b takes c's errors off the pool: c, steadier than a and b and
    # setting their rank, keeps that rank as its own.
    assert max(multipliers["b never observed"]) <= max(multipliers["b observed"])


def test_shift_calibration_reads_a_never_observed_lane_at_its_level():
    # On flat lanes nothing deviates, so every magnitude of every kind is 0,
    # although a's only relationship is to the never-observed b.
    days = 28
    labels = [label("a", 10, "market"), label("a", 11, "market"), label("c", 20, "no_shift"),
              label("c", 21, "no_shift"), label("b", 5, "local_or_mix")]  # b has no observation to label
    m = Model(neural_epochs=0, calibrate_intervals=False)
    m.fit(flat_frame({"a": np.full(days, 10.0), "b": np.full(days, np.nan), "c": np.full(days, 12.0)},
                     labels=labels))
    assert [(r["source_lane_id"], r["target_lane_id"]) for r in json.loads(m.relationships_json())
            if r["source_lane_id"] == "a"] == [("a", "b")]
    calibration = json.loads(m.to_json())["expert_shift_calibration"]
    assert calibration["local_or_mix"] is None
    for kind in ("market", "no_shift"):
        assert calibration[kind] == pytest.approx([0.0] * 3, abs=1e-6), kind


# ---- lanes whose level pooling shrinks --------------------------------------

def pooled_pair(a, b, groups):
    """Lanes a and b, sharing their origin, one rate per day (NaN: missing)."""
    days = len(a)
    primary = np.column_stack([a, b])
    return Frame(["a", "b"], list(range(days)), ["rate", "volume"], primary, np.ones_like(primary), ["x", "x"],
                 ["y", "z"], [[0.0, 0.0, 1.0, 1.0], [0.0, 0.0, 2.0, 0.0]], [[]] * days, hierarchy_groups=groups,
                 horizon=2)


def shrunk_level(lane, pool):
    """(8 g + S) / (n + 8) on the logs of the observed values."""
    seen = np.log(lane[~np.isnan(lane)])
    return (8 * np.mean(np.log(pool)) + seen.sum()) / (seen.size + 8)


@pytest.mark.parametrize("settings", [{}, {"head_learning_rate": 1e-12}], ids=["heads trained", "heads held"])
def test_pooling_moves_a_constant_lanes_level_and_nothing_else(settings):
    # a is seen for its last 10 of 84 days, b throughout: each is forecast at
    # its shrunk level, between its own level and its group's, at every step.
    days, horizon = 84, 14
    a, b = np.full(days, np.nan), np.full(days, 8.0)
    a[-10:] = 5.0
    pool = np.concatenate([a[-10:], b])
    forecasts, nowcasts = {}, {}
    for name, groups in [("grouped", [["g"], ["g"]]), ("alone", None)]:
        m = Model(**settings)
        m.fit(pooled_pair(a, b, groups))
        forecasts[name] = defaultdict(list)
        for r in json.loads(m.predict_json(horizon, None)):
            forecasts[name][r["lane_id"]].append(r["primary"])
        nowcasts[name] = json.loads(m.nowcast_json())
    group = math.exp(np.mean(np.log(pool)))
    for lane, values, own in [("a", a, 5.0), ("b", b, 8.0)]:
        got = forecasts["grouped"][lane]
        assert got == pytest.approx([math.exp(shrunk_level(values, pool))] * horizon, rel=1e-3), lane
        assert all(min(own, group) <= v <= max(own, group) for v in got), lane
        assert forecasts["alone"][lane] == pytest.approx([own] * horizon, rel=1e-4), lane
    assert forecasts["grouped"]["b"] == pytest.approx(forecasts["alone"]["b"], rel=0.01)  # b is seen throughout
    # Neither lane moves, so neither passes a market term to the other.
    for row in nowcasts["grouped"]:
        assert row["smoothed_primary"] == pytest.approx(row["market_component"], rel=1e-12), row["lane_id"]


def test_a_pooled_lanes_weekday_profile_is_about_its_own_mean():
    days = 84
    t = np.arange(days)
    a, b = 5.0 * np.exp(0.1 * np.sin(2 * np.pi * t / 7)), np.full(days, 8.0)
    a[:56] = np.nan  # seen for its last 28 days
    m = Model(neural_epochs=0, calibrate_intervals=False)
    m.fit(pooled_pair(a, b, [["g"], ["g"]]))
    record = json.loads(m.to_json())
    seen = np.log(a[56:])
    profile = [np.mean(seen[t[56:] % 7 == d]) - seen.mean() for d in range(7)]
    assert [row[0] for row in record["weekly_primary"]] == pytest.approx(profile, abs=1e-12)
    assert [row[1] for row in record["weekly_primary"]] == pytest.approx([0.0] * 7, abs=1e-12)
    pool = np.concatenate([a[56:], b])
    assert record["primary_means"] == pytest.approx([shrunk_level(a, pool), shrunk_level(b, pool)], rel=1e-12)
