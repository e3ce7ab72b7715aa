"""MarketPanelFrame: conversions, the coordinate rows before the expert texts,
priors before labels, the readers' refusals and every frame rule with its
text, in order."""

import json
import math

import numpy as np
import pytest

from venlora import _native

Frame = _native.MarketPanelFrame
PREFIX = "invalid graph temporal frame: "
NAN = float("nan")
T = 4
LANES = ["ab", "ac", "bc"]

RULE_LANES = "market frame requires lanes and more rows than a positive horizon"
RULE_NAMES = "market frame requires two distinct nonempty target names"
RULE_DIMS = "market frame dimensions do not agree"
RULE_TIME = "market timestamps must be strictly increasing"
RULE_CALENDAR = "calendar features must be finite and rectangular"
RULE_TARGETS = "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"
RULE_COORDS = "lane coordinates must be finite"
RULE_MIX_SHAPE = "mix must have shape [time, lane, feature]"
RULE_MIX = "mix features must be nonempty, finite, and rectangular"
RULE_PRIORS = "expert priors must reference known lanes with a nonnegative finite weight and version"
RULE_LABELS = "expert labels must reference a known lane, observed timestamp, and version"
COORDINATE_TEXT = "each coordinate row must contain origin_x, origin_y, destination_x, destination_y"


def primary(cells=None):
    y = np.arange(1.0, 1.0 + T * 3).reshape(T, 3)
    for (t, n), v in (cells or {}).items():
        y[t, n] = v
    return y


def base(**changes):
    kwargs = dict(lane_ids=list(LANES), timestamps=[10, 11, 12, 14], target_names=["rate", "volume"],
                  primary=primary(), secondary=np.zeros((T, 3)), origin_ids=["a", "a", "b"],
                  destination_ids=["b", "c", "c"], coordinates=[[0.0, 0.0, 1.0, 0.0]] * 3,
                  calendar=[[1.0, 0.0]] * T)
    kwargs.update(changes)
    return kwargs


def prior(**changes):
    p = dict(version="v1", source_lane_id="ab", target_lane_id="bc", allowed=True, weight=0.5)
    p.update(changes)
    return p


def label(**changes):
    l = dict(lane_id="ac", timestamp=12, shift="market", version="v1")
    l.update(changes)
    return l


def texts(priors=(), labels=()):
    return dict(expert_priors_json=json.dumps(list(priors)), expert_labels_json=json.dumps(list(labels)))


def refused(kwargs):
    with pytest.raises(ValueError) as e:
        Frame(**kwargs)
    return str(e.value)


def all_nan_column(lane):
    y = primary()
    y[:, lane] = NAN
    return y


# Each case breaks one rule; the table runs in the rules' order, and cases
# that break two rules show that the earlier one is reported.
REFUSALS = [
    (dict(lane_ids=[], origin_ids=[], destination_ids=[], coordinates=[]), RULE_LANES),
    (dict(horizon=0), RULE_LANES),
    (dict(horizon=T), RULE_LANES),
    (dict(horizon=T, target_names=["a", "a"]), RULE_LANES),
    (dict(target_names=["a", "a"]), RULE_NAMES),
    (dict(target_names=["a", ""]), RULE_NAMES),
    (dict(target_names=["a"]), RULE_NAMES),
    (dict(target_names=["a", "b", "c"], secondary=np.zeros((T - 1, 3))), RULE_NAMES),
    (dict(secondary=np.zeros((T - 1, 3))), RULE_DIMS),
    (dict(calendar=[[1.0]] * (T + 1)), RULE_DIMS),
    (dict(origin_ids=["a", "a"]), RULE_DIMS),
    (dict(hierarchy_groups=[["g"], []]), RULE_DIMS),
    (dict(coordinates=[[0.0, 0.0, 1.0, 0.0]] * 2, timestamps=[3, 2, 4, 5]), RULE_DIMS),
    (dict(timestamps=[1, 1, 2, 3]), RULE_TIME),
    (dict(timestamps=[4, 3, 5, 6], calendar=[[1.0], []] * 2), RULE_TIME),
    (dict(calendar=[[1.0], [1.0, 2.0], [1.0], [1.0]]), RULE_CALENDAR),
    (dict(calendar=[[1.0]] * 3 + [[math.inf]]), RULE_CALENDAR),
    (dict(calendar=[[NAN]] * T, primary=primary({(0, 0): 0.0})), RULE_CALENDAR),
    (dict(primary=primary({(1, 2): 0.0})), RULE_TARGETS),
    (dict(primary=primary({(1, 2): -1.0})), RULE_TARGETS),
    (dict(primary=primary({(0, 0): math.inf})), RULE_TARGETS),
    (dict(primary=[[1.0, 2.0, 3.0]] * 3 + [[1.0, 2.0]]), RULE_TARGETS),
    (dict(secondary=np.full((T, 3), NAN)), RULE_TARGETS),
    (dict(secondary=np.full((T, 3), -1.0)), RULE_TARGETS),
    (dict(secondary=np.zeros((T, 3)).tolist()[:-1] + [[0.0, 0.0]]), RULE_TARGETS),
    (dict(primary=all_nan_column(1), coordinates=[[NAN, 0.0, 0.0, 0.0]] * 3), "lane 'ac' has no observed primary "
     "values and no hierarchy group for partial pooling"),
    (dict(primary=all_nan_column(2), hierarchy_groups=[[], ["g"], []]), "lane 'bc' has no observed primary "
     "values and no hierarchy group for partial pooling"),
    (dict(coordinates=[[0.0, 0.0, 1.0, 0.0]] * 2 + [[0.0, 0.0, 1.0, math.inf]]), RULE_COORDS),
    (dict(coordinates=[[NAN, 0.0, 1.0, 0.0]] * 3, mix=[[[1.0]]]), RULE_COORDS),
    (dict(mix=[[[1.0]] * 3] * (T - 1)), RULE_MIX_SHAPE),
    (dict(mix=[[[1.0]] * 3] * (T - 1) + [[[1.0]] * 2]), RULE_MIX_SHAPE),
    (dict(mix=[[[]] * 3] * T), RULE_MIX),
    (dict(mix=[[[1.0]] * 3] * (T - 1) + [[[1.0], [1.0, 2.0], [1.0]]]), RULE_MIX),
    (dict(mix=[[[1.0]] * 3] * (T - 1) + [[[1.0], [NAN], [1.0]]], **texts([prior(weight=-1.0)])), RULE_MIX),
    (texts([prior(source_lane_id="zz")]), RULE_PRIORS),
    (texts([prior(), prior(target_lane_id="AB")]), RULE_PRIORS),
    (texts([prior(weight=-0.5)]), RULE_PRIORS),
    (texts([prior(version="")], [label(version="")]), RULE_PRIORS),
    (texts(labels=[label(lane_id="zz")]), RULE_LABELS),
    (texts(labels=[label(timestamp=13)]), RULE_LABELS),
    (texts(labels=[label(version="")]), RULE_LABELS),
]


@pytest.mark.parametrize("changes, message", REFUSALS)
def test_rules_in_order(changes, message):
    assert refused(base(**changes)) == PREFIX + message


# Values at the edges of each rule that a careful reading accepts.
ACCEPTED = [
    dict(horizon=T - 1),
    dict(primary=primary({(0, 0): NAN, (3, 2): 5e-324})),
    dict(secondary=np.full((T, 3), -0.0)),
    dict(calendar=[[]] * T),
    dict(primary=all_nan_column(0), hierarchy_groups=[["g"], [], []]),
    dict(lane_ids=["x", "x", "y"]),
    dict(mix=[[[0.5, 1.0]] * 3] * T),
    dict(timestamps=[-7, -1, 0, 2 ** 62]),
    dict(frequency=""),
    texts([prior(weight=-0.0), prior(allowed=False, weight=3), prior(version=" ")],
          [label(shift="no_shift"), label(lane_id="ab", timestamp=10, shift="local_or_mix")]),
]


@pytest.mark.parametrize("changes", ACCEPTED)
def test_edges_accepted(changes):
    f = Frame(**base(**changes))
    assert f.lane_ids == changes.get("lane_ids", LANES)
    assert f.target_names == ["rate", "volume"]


def test_properties_echo_the_inputs_and_are_new_lists():
    f = Frame(LANES, [0, 1, 2], ("p", "s"), np.ones((3, 3)), np.zeros((3, 3)), ["a"] * 3, ["b"] * 3,
              np.zeros((3, 4)), [[0.0]] * 3)
    assert f.lane_ids == LANES and f.target_names == ["p", "s"]
    f.lane_ids.append("zz")
    assert f.lane_ids == LANES
    with pytest.raises(AttributeError):
        f.lane_ids = []
    with pytest.raises(TypeError):
        class Sub(Frame):
            pass


def test_all_keywords_and_positions_agree():
    kwargs = base(hierarchy_groups=[["g"]] * 3, mix=None, horizon=2, frequency="weekly", **texts())
    order = ["lane_ids", "timestamps", "target_names", "primary", "secondary", "origin_ids", "destination_ids",
             "coordinates", "calendar", "hierarchy_groups", "mix", "expert_priors_json", "expert_labels_json",
             "horizon", "frequency"]
    assert Frame(*[kwargs[k] for k in order]).lane_ids == Frame(**kwargs).lane_ids


def test_coordinates_are_read_before_any_json():
    bad_json = dict(expert_priors_json="{", expert_labels_json="{")
    for rows in ([[0.0, 0.0, 1.0]] * 3, [[0.0, 0.0, 1.0, 0.0, 5.0]] * 3, [[0.0] * 4, [], [0.0] * 4]):
        with pytest.raises(ValueError, match="^" + COORDINATE_TEXT + "$"):
            Frame(**base(coordinates=rows, **bad_json))


def test_priors_are_read_before_labels_and_before_the_frame_rules():
    msg = refused(base(horizon=0, expert_priors_json="", expert_labels_json=""))
    assert msg == "invalid expert priors JSON: EOF while parsing a value at line 1 column 0"
    msg = refused(base(horizon=0, expert_labels_json="[1]"))
    assert msg.startswith("invalid expert labels JSON: invalid type: integer `1`, expected struct ExpertEventLabel")


P = "invalid expert priors JSON: "
L = "invalid expert labels JSON: "
PRIOR_OBJECT = '{"version":"v","source_lane_id":"ab","target_lane_id":"bc","allowed":true'
LABEL_HEAD = '{"lane_id":"ab","timestamp":'

# (argument, text, the reader's message up to its position)
READER_REFUSALS = [
    ("expert_priors_json", "{}", "invalid type: map, expected a sequence"),
    ("expert_priors_json", "[] x", "trailing characters"),
    ("expert_priors_json", '[["v", "ab", "bc", true]]',
     "invalid length 4, expected struct ExpertRelationshipPrior with 5 elements"),
    ("expert_priors_json", '[["v", "ab", "bc", true, 1, 2]]', "trailing characters"),
    ("expert_priors_json", "[7]", "invalid type: integer `7`, expected struct ExpertRelationshipPrior"),
    ("expert_priors_json", '[{"version":"v","source_lane_id":"ab","target_lane_id":"bc","weight":1}]',
     "missing field `allowed`"),
    ("expert_priors_json", "[" + PRIOR_OBJECT + ',"weight":1,"weight":2}]', "duplicate field `weight`"),
    ("expert_priors_json", "[" + PRIOR_OBJECT + ',"weight":null}]', "invalid type: null, expected f64"),
    ("expert_priors_json", "[" + PRIOR_OBJECT + ',"weight":1e400}]', "number out of range"),
    ("expert_priors_json", '[{"version":null}]', "invalid type: null, expected a string"),
    ("expert_priors_json", '[{"version":"v","source_lane_id":"ab","target_lane_id":"bc","allowed":1,"weight":1}]',
     "invalid type: integer `1`, expected a boolean"),
    ("expert_labels_json", "[" + LABEL_HEAD + '1.5,"shift":"market","version":"v"}]',
     "invalid type: floating point `1.5`, expected i64"),
    ("expert_labels_json", "[" + LABEL_HEAD + '9223372036854775808,"shift":"market","version":"v"}]',
     "invalid value: integer `9223372036854775808`, expected i64"),
    ("expert_labels_json", "[" + LABEL_HEAD + '10,"shift":"Market","version":"v"}]',
     "unknown variant `Market`, expected one of `market`, `local_or_mix`, `no_shift`"),
    ("expert_labels_json", "[" + LABEL_HEAD + '10,"shift":{"market":1},"version":"v"}]',
     "invalid type: integer `1`, expected unit"),
    ("expert_labels_json", "[" + LABEL_HEAD + '10,"shift":{"market":null,"no_shift":null},"version":"v"}]',
     "expected value"),
    ("expert_labels_json", '[["ab", 10, "market"]]', "invalid length 3, expected struct ExpertEventLabel with 4 elements"),
    ("expert_labels_json", '[{"lane_id":"ab","timestamp":10,"version":"v"}]', "missing field `shift`"),
]


@pytest.mark.parametrize("argument, text, message", READER_REFUSALS)
def test_reader_refusals(argument, text, message):
    prefix = P if argument == "expert_priors_json" else L
    msg = refused(base(**{argument: text}))
    assert msg.startswith(prefix + message + " at line 1 column "), msg


def test_reader_forms_that_read():
    as_array = '[["v1", "ab", "bc", true, 0.5]]'
    with_extra = '[{"unknown": [1, {"deep": null}], "version":"v1","source_lane_id":"ab","target_lane_id":"bc",' \
                 '"allowed":true,"weight":3}]'
    labels = '[{"lane_id":"ab","timestamp":12,"shift":{"no_shift":null},"version":"v"}, ["bc", 14, "market", "w"]]'
    for priors in (as_array, with_extra, " \n[]\t"):
        assert Frame(**base(expert_priors_json=priors, expert_labels_json=labels)).lane_ids == LANES


@pytest.mark.parametrize("name", ["expert_priors_json", "expert_labels_json", "frequency", "horizon"])
def test_none_refused_with_the_argument_prefix(name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        Frame(**base(**{name: None}))


@pytest.mark.parametrize("changes, error, text", [
    (dict(lane_ids="ab"), TypeError, "argument 'lane_ids': "),
    (dict(timestamps=[0, 1, 2, 2 ** 63]), OverflowError, None),
    (dict(primary="xyz"), TypeError, "argument 'primary': "),
    (dict(primary=[["1.0"] * 3] * T), TypeError, "argument 'primary': "),
    (dict(hierarchy_groups=["g", "h", "i"]), TypeError, "argument 'hierarchy_groups': "),
    (dict(mix=[[1.0, 2.0, 3.0]] * T), TypeError, "argument 'mix': "),
    (dict(origin_ids=[1, 2, 3]), TypeError, "argument 'origin_ids': "),
    (dict(horizon=-1), OverflowError, None),
])
def test_conversion_errors(changes, error, text):
    with pytest.raises(error) as e:
        Frame(**base(**changes))
    if text:
        assert str(e.value).startswith(text)


def test_missing_and_unknown_arguments():
    kwargs = base()
    del kwargs["calendar"]
    with pytest.raises(TypeError):
        Frame(**kwargs)
    with pytest.raises(TypeError):
        Frame(**base(extra=1))
