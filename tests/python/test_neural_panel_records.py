"""The neural panel state reader, case by case: every member kind, the object
and array forms of each record, the enumerations in both forms, and the
position that ends every message. Texts are a fitted model's own `to_json`
with one member replaced, so each case differs from a valid state in one
place only."""
import copy
import json
import re

import pytest

from test_neural_panel_forecaster import NP, fitted_model

RAW = "@@raw@@"
REQUIRED = ["config", "last_rows", "series_ids", "global_level", "global_slope", "local_levels",
            "local_slopes", "ar_weights", "covariate_weights", "future_regressor_weights", "feature_schema"]


@pytest.fixture(scope="module")
def doc():
    return json.loads(fitted_model().to_json())


def put(doc, path, value):
    """The state with the value at `path` replaced; a str value given as
    raw(...) goes into the text as written, so it may be malformed or repeat
    a key."""
    out = copy.deepcopy(doc)
    target = out
    for key in path[:-1]:
        target = target[key]
    raw = isinstance(value, Raw)
    target[path[-1]] = RAW if raw else value
    text = json.dumps(out)
    return text.replace(json.dumps(RAW), value.text, 1) if raw else text


class Raw:
    def __init__(self, text):
        self.text = text


def first_spec(doc, **changes):
    body = dict(doc["future_feature_specs"][0]["Seasonality"])
    body.update(changes)
    return {"Seasonality": body}


def rows_of(doc):
    return list(doc.values())


def layer0(doc):
    return doc["ar_net"]["layers"][0]


# (case, text from the fitted state, message or None when the text reads)
CASES = [
    # whole texts
    ("empty text", lambda d: "", "EOF while parsing a value"),
    ("whitespace only", lambda d: " \n  \n", "EOF while parsing a value"),
    ("text then a second object", lambda d: json.dumps(d) + "{}", "trailing characters"),
    ("text then whitespace", lambda d: json.dumps(d) + " \t\r\n", None),
    ("top-level string", lambda d: '"abc"', 'invalid type: string "abc", expected struct NeuralPanelForecaster'),
    ("top-level null", lambda d: "null", "invalid type: null, expected struct NeuralPanelForecaster"),
    # object form of the state
    ("empty object", lambda d: "{}", "missing field `config`"),
    ("only config", lambda d: json.dumps({"config": d["config"]}), "missing field `last_rows`"),
    ("without config and last_rows", lambda d: json.dumps({k: v for k, v in d.items() if k not in ("config", "last_rows")}),
     "missing field `config`"),
    ("config spelled Config", lambda d: json.dumps({("Config" if k == "config" else k): v for k, v in d.items()}),
     "missing field `config`"),
    ("config with a trailing space", lambda d: json.dumps({("config " if k == "config" else k): v for k, v in d.items()}),
     "missing field `config`"),
    ("members reversed", lambda d: json.dumps(dict(reversed(list(d.items())))), None),
    ("series_ids twice", lambda d: json.dumps(d)[:-1] + ', "series_ids": ' + json.dumps(d["series_ids"]) + "}",
     "duplicate field `series_ids`"),
    ("escaped key repeats series_ids", lambda d: json.dumps(d)[:-1] + ', "series\\u005fids": []}',
     "duplicate field `series_ids`"),
    ("scaler null then scaler", lambda d: json.dumps(dict(d, scaler=None))[:-1] + ', "scaler": null}',
     "duplicate field `scaler`"),
    ("unknown member skipped", lambda d: put(d, ["version"], [{"a": [1, {"b": None}]}]), None),
    ("unknown member nested 200 deep", lambda d: put(d, ["version"], Raw("[" * 200 + "]" * 200)), None),
    ("unknown member malformed", lambda d: put(d, ["version"], Raw("[1,]")), "trailing comma"),
    # numbers, sizes, integers
    ("global_level null", lambda d: put(d, ["global_level"], None), "invalid type: null, expected f64"),
    ("global_level quoted", lambda d: put(d, ["global_level"], "3"), 'invalid type: string "3", expected f64'),
    ("global_level integer", lambda d: put(d, ["global_level"], 0), None),
    ("global_level out of range", lambda d: put(d, ["global_level"], Raw("1e400")), "number out of range"),
    ("series_lengths fraction", lambda d: put(d, ["series_lengths", "a"], 3.0),
     "invalid type: floating point `3.0`, expected usize"),
    ("series_lengths negative", lambda d: put(d, ["series_lengths", "a"], -1),
     "invalid value: integer `-1`, expected usize"),
    ("map key repeated keeps the later", lambda d: put(d, ["local_levels"], Raw('{"a": 1, "a": 2}')), None),
    ("list with a trailing comma", lambda d: put(d, ["ar_weights"], Raw("[1,]")), "trailing comma"),
    ("list without a comma", lambda d: put(d, ["ar_weights"], Raw("[1 2]")), "expected `,` or `]`"),
    ("map key not a string", lambda d: put(d, ["local_levels"], Raw("{1: 2}")), "key must be a string"),
    ("map without a colon", lambda d: put(d, ["local_levels"], Raw('{"a" 2}')), "expected `:`"),
    ("list for a map", lambda d: put(d, ["local_levels"], []), "invalid type: sequence, expected a map"),
    ("number for a list", lambda d: put(d, ["ar_weights"], 1), "invalid type: integer `1`, expected a sequence"),
    # array form of the state
    ("array of 31", lambda d: json.dumps(rows_of(d)), None),
    ("array of 32", lambda d: json.dumps(rows_of(d) + [{}]), None),  # the spans of a fit with gaps: none
    ("array of 30", lambda d: json.dumps(rows_of(d)[:30]),
     "invalid length 30, expected struct NeuralPanelForecaster with 35 elements"),
    ("array of 12", lambda d: json.dumps(rows_of(d)[:12]),
     "invalid length 16, expected struct NeuralPanelForecaster with 35 elements"),
    ("array of 4", lambda d: json.dumps(rows_of(d)[:4]),
     "invalid length 5, expected struct NeuralPanelForecaster with 35 elements"),
    # then the offsets of features fitted about their means and the scalers
    # of lagged regressors: none
    ("array of 34", lambda d: json.dumps(rows_of(d) + [{}, {}, {}]), None),
    # then whether multiplicative terms scale with the series' level
    ("array of 35", lambda d: json.dumps(rows_of(d) + [{}, {}, {}, True]), None),
    ("array of 35 with a number for the rule", lambda d: json.dumps(rows_of(d) + [{}, {}, {}, 1]),
     "invalid type: integer `1`, expected a boolean"),
    ("array of 36", lambda d: json.dumps(rows_of(d) + [{}, {}, {}, None, 1]), "trailing characters"),
    ("array with nulls at the optional positions",
     lambda d: json.dumps([None if i in (1, 2, 20, 21, 30) else v for i, v in enumerate(rows_of(d))]), None),
    # configuration
    ("config null", lambda d: put(d, ["config"], None), "invalid type: null, expected struct NeuralPanelConfig"),
    ("config empty", lambda d: put(d, ["config"], {}), "missing field `n_lags`"),
    ("config without loss and epochs", lambda d: put(d, ["config"], {k: v for k, v in d["config"].items()
                                                                    if k not in ("loss", "epochs")}),
     "missing field `loss`"),
    ("config n_lags twice", lambda d: put(d, ["config"], Raw(json.dumps(d["config"])[:-1] + ', "n_lags": 3}')),
     "duplicate field `n_lags`"),
    ("config extra member", lambda d: put(d, ["config", "notes"], [[{"a": [None]}], {}]), None),
    ("n_lags negative", lambda d: put(d, ["config", "n_lags"], -1), "invalid value: integer `-1`, expected usize"),
    ("n_lags 8.0", lambda d: put(d, ["config", "n_lags"], 8.0), "invalid type: floating point `8.0`, expected usize"),
    ("seed negative", lambda d: put(d, ["config", "seed"], -1), "invalid value: integer `-1`, expected u64"),
    ("seed largest", lambda d: put(d, ["config", "seed"], 2**64 - 1), None),
    ("learning_rate null", lambda d: put(d, ["config", "learning_rate"], None), "invalid type: null, expected f64"),
    ("backend null", lambda d: put(d, ["config", "backend"], None),
     "invalid type: null, expected struct BackendSelection"),
    ("trend in the constructor's spelling", lambda d: put(d, ["config", "trend"], "piecewise_linear"),
     "unknown variant `piecewise_linear`, expected `Off` or `PiecewiseLinear`"),
    ("custom seasonality of one element", lambda d: put(d, ["config", "custom_seasonalities"], {"m": [30.5]}),
     "invalid length 1, expected a tuple of size 2"),
    ("custom seasonality of three elements", lambda d: put(d, ["config", "custom_seasonalities"], {"m": [30.5, 5, 1]}),
     "trailing characters"),
    ("custom seasonality of none", lambda d: put(d, ["config", "custom_seasonalities"], {"m": []}),
     "invalid length 0, expected a tuple of size 2"),
    ("event element above i32", lambda d: put(d, ["config", "events"], {"p": [2147483648]}),
     "invalid value: integer `2147483648`, expected i32"),
    ("event element at the i32 floor", lambda d: put(d, ["config", "events"], {"p": [0, -1, -2147483648]}), None),
    ("newer_sample_weight integer", lambda d: put(d, ["config", "newer_sample_weight"], 0),
     "invalid type: integer `0`, expected a boolean"),
    ("config array of 28", lambda d: put(d, ["config"], list(d["config"].values())[:28]),
     "invalid length 28, expected struct NeuralPanelConfig with 30 elements"),
    ("config array of 20", lambda d: put(d, ["config"], list(d["config"].values())[:20]),
     "invalid length 22, expected struct NeuralPanelConfig with 30 elements"),
    ("config array of 31", lambda d: put(d, ["config"], list(d["config"].values()) + [1]), "trailing characters"),
    # enumerations
    ("mode in lower case", lambda d: put(d, ["config", "seasonality_mode"], "additive"),
     "unknown variant `additive`, expected `Additive` or `Multiplicative`"),
    ("mode object holding 0", lambda d: put(d, ["config", "seasonality_mode"], {"Additive": 0}),
     "invalid type: integer `0`, expected unit"),
    ("mode object holding a map", lambda d: put(d, ["config", "seasonality_mode"], {"Additive": {}}),
     "invalid type: map, expected unit"),
    ("mode object of two members", lambda d: put(d, ["config", "seasonality_mode"],
                                                 {"Additive": None, "Multiplicative": None}), "expected value"),
    ("mode empty object", lambda d: put(d, ["config", "seasonality_mode"], {}), "expected value"),
    ("mode number", lambda d: put(d, ["config", "seasonality_mode"], 3), "expected value"),
    ("mode array", lambda d: put(d, ["config", "seasonality_mode"], ["Additive"]), "expected value"),
    ("mode object form", lambda d: put(d, ["config", "seasonality_mode"], {"Multiplicative": None}), None),
    ("GLOBAL", lambda d: put(d, ["config", "trend_mode"], "GLOBAL"),
     "unknown variant `GLOBAL`, expected one of `Global`, `Local`, `Glocal`"),
    ("loss unknown", lambda d: put(d, ["config", "loss"], "bogus"),
     "unknown variant `bogus`, expected one of `SmoothL1`, `Mse`, `Mae`, `Pinball`"),
    ("frequency Daily", lambda d: put(d, ["frequency"], "Daily"),
     "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly`"),
    ("frequency Hourly", lambda d: put(d, ["frequency"], "Hourly"),
     "unknown variant `Hourly`, expected one of `hourly`, `daily`, `weekly`"),
    ("frequency object form", lambda d: put(d, ["frequency"], {"daily": None}), None),
    # forecast rows
    ("row without target", lambda d: put(d, ["last_rows", "a"], {"series_id": "a", "timestamp": "2024-03-01T06:00:00"}),
     "missing field `target`"),
    ("row with target twice", lambda d: put(d, ["last_rows", "a"],
                                            Raw('{"series_id": "a", "timestamp": "2024-03-01T06:00:00", '
                                                '"target": 1, "target": 2}')), "duplicate field `target`"),
    ("row with an extra weight", lambda d: put(d, ["last_rows", "a", "weight"], [1, {"x": None}]), None),
    ("row array of three", lambda d: put(d, ["last_rows", "a"], ["a", d["last_rows"]["a"]["timestamp"], 1.0]), None),
    ("row array of two", lambda d: put(d, ["last_rows", "a"], ["a", "2024-03-01T06:00:00"]),
     "invalid length 2, expected struct ForecastRow with 4 elements"),
    ("row array of five", lambda d: put(d, ["last_rows", "a"], ["a", "2024-03-01T06:00:00", 1.0, {}, 1]),
     "trailing characters"),
    ("timestamp with a space", lambda d: put(d, ["last_rows", "a", "timestamp"], "2024-03-01 06:00:00"),
     "input contains invalid characters"),
    ("timestamp with a zone", lambda d: put(d, ["last_rows", "a", "timestamp"], "2024-03-01T06:00:00Z"),
     "trailing input"),
    ("timestamp with a fraction", lambda d: put(d, ["last_rows", "a", "timestamp"],
                                                d["last_rows"]["a"]["timestamp"] + ".5"), None),
    ("timestamp as a number", lambda d: put(d, ["last_rows", "a", "timestamp"], 3),
     "invalid type: integer `3`, expected a formatted date and time string"),
    # scaler and networks
    ("scaler of arrays", lambda d: put(d, ["scaler"], {"mean": [1], "scale": [2]}),
     "invalid type: sequence, expected f64"),
    ("scaler array of one", lambda d: put(d, ["scaler"], [1.0]),
     "invalid length 1, expected struct StandardScaler with 2 elements"),
    ("scaler of integers", lambda d: put(d, ["scaler"], {"mean": 3, "scale": 2}), None),
    ("ar_net null", lambda d: put(d, ["ar_net"], None), None),
    ("ar_net nul then a comma", lambda d: put(d, ["ar_net"], Raw("nul")), "expected ident"),
    ("network without layers", lambda d: put(d, ["ar_net"], {k: v for k, v in d["ar_net"].items() if k != "layers"}),
     "missing field `layers`"),
    ("network without hidden_layers and layers",
     lambda d: put(d, ["ar_net"], {k: v for k, v in d["ar_net"].items() if k not in ("layers", "hidden_layers")}),
     "missing field `hidden_layers`"),
    ("network empty object", lambda d: put(d, ["ar_net"], {}), "missing field `input_width`"),
    ("network array form", lambda d: put(d, ["ar_net"], list(d["ar_net"].values())), None),
    ("input_width negative", lambda d: put(d, ["ar_net", "input_width"], -1),
     "invalid value: integer `-1`, expected usize"),
    ("input_width 3.5", lambda d: put(d, ["ar_net", "input_width"], 3.5),
     "invalid type: floating point `3.5`, expected usize"),
    ("layer with biases first", lambda d: put(d, ["ar_net", "layers", 0],
                                              {"biases": layer0(d)["biases"], "weights": layer0(d)["weights"]}), None),
    ("layer array form", lambda d: put(d, ["ar_net", "layers", 0], [layer0(d)["weights"], layer0(d)["biases"]]), None),
    ("layer array of rows only", lambda d: put(d, ["ar_net", "layers", 0], [layer0(d)["weights"]]),
     "invalid length 1, expected struct DenseLayer with 2 elements"),
    ("layer array of three", lambda d: put(d, ["ar_net", "layers", 0], [layer0(d)["weights"], layer0(d)["biases"], 1]),
     "trailing characters"),
    ("null weight", lambda d: put(d, ["ar_net", "layers", 0, "weights", 0, 0], None), "invalid type: null, expected f64"),
    ("weights twice", lambda d: put(d, ["ar_net", "layers", 0],
                                    Raw(json.dumps(layer0(d))[:-1] + ', "weights": []}')), "duplicate field `weights`"),
    ("layer extra member", lambda d: put(d, ["ar_net", "layers", 0, "x"], [{"a": [None, {}]}, None]), None),
    # future features
    ("basis Custom as a string", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, basis="Custom")),
     "invalid type: unit variant, expected struct variant"),
    ("basis Custom object", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, basis={"Custom": {"period": 7}})),
     None),
    ("basis Custom array", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, basis={"Custom": [7]})), None),
    ("basis Custom empty object", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, basis={"Custom": {}})),
     "missing field `period`"),
    ("basis Custom empty array", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, basis={"Custom": []})),
     "invalid length 0, expected struct variant SeasonalityBasis::Custom with 1 element"),
    ("basis object form", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, basis={"Weekly": None})), None),
    ("seasonality without condition", lambda d: put(d, ["future_feature_specs", 0, "Seasonality"],
                                                    {k: v for k, v in d["future_feature_specs"][0]["Seasonality"].items()
                                                     if k != "condition_name"}), None),
    ("seasonality array of six", lambda d: put(d, ["future_feature_specs", 0, "Seasonality"],
                                               list(d["future_feature_specs"][0]["Seasonality"].values())[:6]),
     "invalid length 6, expected struct variant FutureFeatureSpec::Seasonality with 7 elements"),
    ("seasonality array of seven", lambda d: put(d, ["future_feature_specs", 0, "Seasonality"],
                                                 list(d["future_feature_specs"][0]["Seasonality"].values())), None),
    ("spec as a string", lambda d: put(d, ["future_feature_specs", 0], "Seasonality"),
     "invalid type: unit variant, expected struct variant"),
    ("spec in lower case", lambda d: put(d, ["future_feature_specs", 0],
                                         {"seasonality": d["future_feature_specs"][0]["Seasonality"]}),
     "unknown variant `seasonality`, expected one of `Seasonality`, `Event`, `Regressor`"),
    ("is_cosine integer", lambda d: put(d, ["future_feature_specs", 0], first_spec(d, is_cosine=1)),
     "invalid type: integer `1`, expected a boolean"),
    ("event spec with an extra member", lambda d: put(d, ["future_feature_specs", 2, "Event", "x"], [1]), None),
]


@pytest.mark.parametrize("build, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_reader_cases(doc, build, message):
    text = build(doc)
    if message is None:
        NP.from_json(text)
        return
    with pytest.raises(ValueError) as e:
        NP.from_json(text)
    assert re.fullmatch("serialization error: " + re.escape(message) + r" at line \d+ column \d+", str(e.value)), \
        str(e.value)


def test_positions_name_the_character_where_reading_stopped():
    cases = [
        ("", "EOF while parsing a value at line 1 column 0"),
        ("{}", "missing field `config` at line 1 column 2"),
        ("\n\n  null", "invalid type: null, expected struct NeuralPanelForecaster at line 3 column 6"),
        ('{"config": 1}', "invalid type: integer `1`, expected struct NeuralPanelConfig at line 1 column 12"),
        ('{"config": {}}', "missing field `n_lags` at line 1 column 13"),
        ("{\n\n   x", "key must be a string at line 3 column 4"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError) as e:
            NP.from_json(text)
        assert str(e.value) == "serialization error: " + message, text


def test_what_the_accepted_cases_read(doc):
    def state(text):
        return json.loads(NP.from_json(text).to_json())

    assert state(put(doc, ["local_levels"], Raw('{"a": 1, "a": 2, "b": 0}')))["local_levels"] == {"a": 2.0, "b": 0.0}
    assert state(put(doc, ["global_level"], 0))["global_level"] == 0.0
    assert state(put(doc, ["config", "seed"], 2**64 - 1))["config"]["seed"] == 2**64 - 1
    assert state(put(doc, ["config", "learning_rate"], 1))["config"]["learning_rate"] == 1.0
    events = state(put(doc, ["config", "events"], Raw('{"b": [1], "a": [2], "b": [3]}')))["config"]["events"]
    assert list(events.items()) == [("a", [2]), ("b", [3])]
    config = state(put(doc, ["config", "custom_seasonalities"], {"m": [30.5, 5], "q": [91.25, 2]}))["config"]
    assert config["custom_seasonalities"] == {"m": [30.5, 5], "q": [91.25, 2]}
    conds = state(put(doc, ["config", "custom_seasonality_conditions"], {"m": None, "q": "flag"}))["config"]
    assert conds["custom_seasonality_conditions"] == {"m": None, "q": "flag"}
    assert state(put(doc, ["config", "future_regressors"], Raw('{"r": "Additive", "r": "Multiplicative"}'))
                 )["config"]["future_regressors"] == {"r": "Multiplicative"}
    assert state(put(doc, ["config", "trend"], {"PiecewiseLinear": None}))["config"]["trend"] == "PiecewiseLinear"
    assert state(put(doc, ["scaler"], {"mean": 3, "scale": 2}))["scaler"] == {"mean": 3.0, "scale": 2.0}
    custom = state(put(doc, ["future_feature_specs", 0], first_spec(doc, basis={"Custom": [7]})))
    assert custom["future_feature_specs"][0]["Seasonality"]["basis"] == {"Custom": {"period": 7.0}}
    layer = state(put(doc, ["ar_net", "layers", 0], [layer0(doc)["weights"], layer0(doc)["biases"]]))
    assert layer["ar_net"] == doc["ar_net"]

    nulls = state(json.dumps([None if i in (1, 2, 20, 21, 30) else v for i, v in enumerate(rows_of(doc))]))
    assert [nulls[k] for k in ("scaler", "frequency", "ar_net", "covar_net", "train_cutoff")] == [None] * 5
    # A state without its frequency reads, and forecasting takes it as not fitted.
    with pytest.raises(ValueError, match="must be fit before predict"):
        NP.from_json(put(doc, ["frequency"], None)).predict(1)


def test_the_required_members_alone_read_as_an_unfitted_model():
    empty = json.loads(NP(backend="cpu").to_json())
    back = json.loads(NP.from_json(json.dumps({k: empty[k] for k in REQUIRED})).to_json())
    assert back == empty
    with pytest.raises(ValueError, match="must be fit before predict"):
        NP.from_json(json.dumps({k: empty[k] for k in REQUIRED})).predict(1)
