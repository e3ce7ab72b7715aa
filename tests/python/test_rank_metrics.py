"""Rank buckets, calibrated rank probabilities and long/short portfolio decisions from Python."""

import json
import math
import random
import threading

import numpy as np
import pytest

from venlora import _native

INVALID = "invalid input: "
HALVES = [[0.5, 0.5], [0.5, 0.5]]
TWO_ROWS = [("A", 0.02, 0.1), ("B", -0.01, -0.2)]


# ---------------------------------------------------------------- references

def reference_buckets(values, bucket_count):
    """Ranks by value (-0 below +0), ties by position; floor(r * B / n) in exact integers."""
    v = np.asarray(values, dtype=np.float64)
    n = len(v)
    order = np.lexsort((np.arange(n), ~np.signbit(v), v))
    out = [0] * n
    for rank, position in enumerate(order.tolist()):
        out[position] = min(bucket_count - 1, rank * bucket_count // n)
    return out


def reference_summary(rows, bucket_count, calibration, shrinkage):
    """The summary's values from NumPy, in the forms the text carries."""
    ids = np.array([r[0] for r in rows])
    actual = np.array([r[1] for r in rows], dtype=np.float64)
    predicted = np.array([r[2] for r in rows], dtype=np.float64)
    n, b = len(rows), bucket_count
    observed = np.array(reference_buckets(actual, b))
    predicted_buckets = np.array(reference_buckets(predicted, b))
    probabilities = shrinkage * np.asarray(calibration)[predicted_buckets] + (1.0 - shrinkage) * (1.0 / b)
    cumulative = np.cumsum(probabilities, axis=1)[:, : b - 1]
    indicator = np.arange(b - 1)[None, :] >= observed[:, None]
    rps = ((cumulative - indicator) ** 2).sum(axis=1) / (b - 1) if b > 1 else np.zeros(n)
    # Unicode code point order is UTF-8 byte order.
    order = np.lexsort((np.arange(n), ids, ~np.signbit(predicted), predicted)).tolist()
    k = max(n // 5, 1)
    picks = [("short", i, -0.5 / k) for i in order[:k]] + [("long", i, 0.5 / k) for i in order[::-1][:k]]
    picks.sort(key=lambda d: (d[0] != "long", rows[d[1]][0].encode()))
    longs = [actual[i] * w for side, i, w in picks if side == "long"]
    shorts = [actual[i] * w for side, i, w in picks if side == "short"]
    extreme = (predicted_buckets == 0) | (predicted_buckets == b - 1)
    exact = observed == predicted_buckets
    return {
        "observed": observed.tolist(),
        "predicted": predicted_buckets.tolist(),
        "probabilities": probabilities,
        "rps": rps,
        "mean_rps": float(rps.mean()),
        "decisions": [(rows[i][0], side, w) for side, i, w in picks],
        "long_return": float(sum(longs)),
        "short_return": float(sum(shorts)),
        "exact_bucket_rate": float(exact.mean()),
        "within_one_bucket_rate": float((np.abs(observed - predicted_buckets) <= 1).mean()),
        "directional_extreme_count": int(extreme.sum()),
        "directional_extreme_rate": float((exact & extreme).sum() / extreme.sum()) if extreme.any() else 0.0,
    }


def random_rows(rng, n, distinct):
    """Rows with many tied returns and predictions, repeated identifiers and signed zeros."""
    rows = []
    for _ in range(n):
        sid = rng.choice(["a", "b", "ab", "\u00e9", "z", " x "]) + str(rng.randrange(max(n // 3, 1)))
        actual = rng.randrange(-distinct, distinct + 1) * 0.01
        predicted = rng.randrange(-distinct, distinct + 1) * 0.001
        if predicted == 0 and rng.random() < 0.5:
            predicted = -0.0
        rows.append((sid, actual, predicted))
    return rows


# ---------------------------------------------------------------- worked examples

@pytest.mark.parametrize("values,bucket_count,expected", [
    ([3.0, 1.0, 2.0], None, [3, 0, 1]),
    ([3.0, 1.0, 2.0], 3, [2, 0, 1]),
    ([5.0, 5.0, 5.0, 5.0], 2, [0, 0, 1, 1]),
    ([0.0, -0.0], 2, [1, 0]),
    ([1.0, 2.0], 5, [0, 2]),
    ([42.0], 7, [0]),
    ((4, -1, 9, 2), 1, [0, 0, 0, 0]),
    ([], 4, []),
    # r * B would wrap in 64 bits: the exact quotients.
    ([1.0, 2.0, 3.0], 2**63, [0, 3074457345618258602, 6148914691236517205]),
    ([3.0, 1.0], 2**64 - 1, [2**63 - 1, 0]),
])
def test_rank_buckets(values, bucket_count, expected):
    if bucket_count is None:
        got = _native.rank_buckets_value(values)
    else:
        got = _native.rank_buckets_value(values, bucket_count)
    assert got == expected
    assert all(type(b) is int for b in got)


def test_hit_rates_and_portfolio_dicts():
    rates = _native.rank_hit_rates_value([(0, 0), (4, 4)])
    assert list(rates) == ["asset_count", "directional_extreme_count", "directional_extreme_rate",
                           "exact_bucket_rate", "within_one_bucket_rate"]
    assert rates == {"asset_count": 2.0, "directional_extreme_count": 2.0, "directional_extreme_rate": 1.0,
                     "exact_bucket_rate": 1.0, "within_one_bucket_rate": 1.0}
    assert all(type(v) is float for v in rates.values())
    rates = _native.rank_hit_rates_value([(0, 0), (1, 2), (4, 4), (3, 0)], bucket_count=5)
    assert rates == {"asset_count": 4.0, "directional_extreme_count": 3.0, "directional_extreme_rate": 2 / 3,
                     "exact_bucket_rate": 0.5, "within_one_bucket_rate": 0.75}
    assert _native.rank_hit_rates_value([], 3) == dict.fromkeys(rates, 0.0)

    summary = _native.portfolio_summary_value([("long", 0.5, 0.02, 0.1), ("short", -0.5, -0.01, -0.2)])
    assert list(summary) == ["gross_exposure", "long_count", "long_return", "net_exposure", "net_return",
                             "short_count", "short_return"]
    assert summary == {"gross_exposure": 1.0, "long_count": 1.0, "long_return": 0.5 * 0.02, "net_exposure": 0.0,
                       "net_return": -0.5 * -0.01 + 0.5 * 0.02, "short_count": 1.0, "short_return": -0.5 * -0.01}
    assert summary["net_return"] == pytest.approx(0.015, abs=1e-17)
    assert all(type(v) is float for v in summary.values())
    # The side and the sign of the weight are independent.
    assert _native.portfolio_summary_value([("long", -0.25, 0.04, 0.0)])["long_return"] == -0.01
    assert _native.portfolio_summary_value(()) == dict.fromkeys(summary, 0.0)


def test_extreme_decisions():
    assert _native.extreme_portfolio_decisions_value(TWO_ROWS) == [
        ("A", "long", 0.5, 0.02, 0.1), ("B", "short", -0.5, -0.01, -0.2)]
    # One row: bought and sold.
    assert _native.extreme_portfolio_decisions_value([("s", 0.1, 1.0)]) == [
        ("s", "long", 0.5, 0.1, 1.0), ("s", "short", -0.5, 0.1, 1.0)]
    # Equal predictions: identifier bytes decide, so "a" is shorted and "b" bought.
    assert _native.extreme_portfolio_decisions_value([("b", 0.1, 0.0), ("a", 0.2, 0.0)]) == [
        ("b", "long", 0.5, 0.1, 0.0), ("a", "short", -0.5, 0.2, 0.0)]
    ten = [(chr(ord("j") - i), 0.01 * i, float(i)) for i in range(10)]
    assert [(d[0], d[1], d[2]) for d in _native.extreme_portfolio_decisions_value(ten)] == [
        ("a", "long", 0.25), ("b", "long", 0.25), ("i", "short", -0.25), ("j", "short", -0.25)]
    assert _native.extreme_portfolio_decisions_value([]) == []


def test_scored_assets_and_summary_texts():
    assert _native.rank_scored_assets_value([], 0, [], 0.5) == "[]"
    assert _native.rank_scored_assets_value(TWO_ROWS, 2, HALVES, 0.0) == (
        '[{"actual_return":0.02,"observed_rank_bucket":1,"predicted_rank_bucket":1,"predicted_return":0.1,'
        '"rank_probabilities":[0.5,0.5],"rps":0.25,"series_id":"A"},'
        '{"actual_return":-0.01,"observed_rank_bucket":0,"predicted_rank_bucket":0,"predicted_return":-0.2,'
        '"rank_probabilities":[0.5,0.5],"rps":0.25,"series_id":"B"}]')
    assert _native.rank_portfolio_summary_value([], 1, [], 0.0) == (
        '{"asset_count":0,"assets":[],"decision_return":0.0,"decisions":[],"mean_rps":null,'
        '"portfolio":{"gross_exposure":0.0,"long_count":0,"long_return":0.0,"net_exposure":0.0,"net_return":0.0,'
        '"short_count":0,"short_return":0.0},"rank_hit_rates":{"asset_count":0,"directional_extreme_count":0,'
        '"directional_extreme_rate":0.0,"exact_bucket_rate":0.0,"within_one_bucket_rate":0.0}}')
    text = _native.rank_portfolio_summary_value(TWO_ROWS, 2, HALVES, 0.0)
    assert text.startswith('{"asset_count":2,"assets":[{"actual_return":0.02,')
    assert ('"decision_return":0.015,"decisions":[{"actual_return":0.02,"predicted_return":0.1,"series_id":"A",'
            '"side":"long","weight":0.5},{"actual_return":-0.01,"predicted_return":-0.2,"series_id":"B",'
            '"side":"short","weight":-0.5}],"mean_rps":0.25,"portfolio":{"gross_exposure":1.0,"long_count":1,'
            '"long_return":0.01,"net_exposure":0.0,"net_return":0.015,"short_count":1,"short_return":0.005},'
            '"rank_hit_rates":{"asset_count":2,"directional_extreme_count":2,"directional_extreme_rate":1.0,'
            '"exact_bucket_rate":1.0,"within_one_bucket_rate":1.0}}') in text
    assert " " not in text and "\n" not in text
    # Identifiers keep their surrounding blanks and non-ASCII text.
    padded = json.loads(_native.rank_scored_assets_value([(" \u00e9 ", 1.0, 2.0)], 1, [[1.0]], 0.5))
    assert padded[0]["series_id"] == " \u00e9 "


def test_decision_loss_and_calibration():
    assert _native.rank_portfolio_decision_loss_value(TWO_ROWS, 2, HALVES, 0.0, 2.0) == pytest.approx(0.485, abs=1e-15)
    assert _native.rank_portfolio_decision_loss_value(TWO_ROWS, 2, HALVES, 0.0, -0.0) == -(0.5 * 0.02 + -0.5 * -0.01)

    assert _native.rank_probability_calibration_value([], [], 2, 0) == (
        '{"probabilities":[[0.5,0.5],[0.5,0.5]],"shrinkage":0.0,"metadata":{"method":'
        '"dirichlet_confusion_with_uniform_shrinkage","bucket_count":2,"validation_support":0,"dirichlet_prior":1.0,'
        '"shrinkage_to_confusion":0.0,"fallback":"uniform_when_no_validation_support"}}')
    with_support = json.loads(_native.rank_probability_calibration_value([], [], 2, 40))
    assert with_support["shrinkage"] == 0.5 and with_support["metadata"]["fallback"] == "none"
    learned = _native.rank_probability_calibration_value([0, 0], [0, 0], 2, 10)
    assert learned.startswith('{"probabilities":[[0.75,0.25],[0.5,0.5]],"shrinkage":0.2,')
    one = json.loads(_native.rank_probability_calibration_value([0], [0], 1, 20))
    assert one["probabilities"] == [[1.0]] and one["shrinkage"] == 0.5

    p = _native.calibrated_rank_bucket_probabilities_value(0, 2, [[0.75, 0.25], [0.5, 0.5]], 0.2)
    assert p == pytest.approx([0.55, 0.45], abs=1e-15) and len(p) == 2
    assert _native.calibrated_rank_bucket_probabilities_value(1, 3, [[math.nan], [0.2, 0.3, 0.5], []], 1.0) == [
        0.2, 0.3, 0.5]
    assert _native.calibrated_rank_bucket_probabilities_value(1, 2, [[], [0.9, 0.1]], 0.0) == [0.5, 0.5]
    # A learned calibration feeds straight back in.
    cal = json.loads(learned)
    loss = _native.rank_portfolio_decision_loss_value(TWO_ROWS, 2, cal["probabilities"], cal["shrinkage"], 1.0)
    probs_a = [0.8 * 0.5 + 0.2 * 0.5] * 2  # A falls in bucket 1, whose learned row is uniform
    probs_b = [0.8 * 0.5 + 0.2 * 0.75, 0.8 * 0.5 + 0.2 * 0.25]  # B in bucket 0, observed 0
    rps = ((probs_a[0] - 0.0) ** 2 + (probs_b[0] - 1.0) ** 2) / 2
    assert loss == pytest.approx(rps - 0.015, abs=1e-15)


# ---------------------------------------------------------------- messages in check order

BAD_ROWS = [("", math.nan, 0.0)]

MESSAGES = [
    (lambda: _native.rank_buckets_value([], 0), "bucket_count must be positive"),
    (lambda: _native.rank_buckets_value([math.nan], 0), "bucket_count must be positive"),
    (lambda: _native.rank_buckets_value([1.0, math.inf, math.nan], 3), "rank bucket values must be finite"),
    (lambda: _native.rank_hit_rates_value([], 0), "bucket_count must be positive"),
    (lambda: _native.rank_hit_rates_value([(0, 0), (4, 4), (5, 0)], 5),
     "observed and predicted buckets must be inside bucket_count"),
    (lambda: _native.portfolio_summary_value([("long", 0.5, 0.0, 0.0), ("short", math.nan, 0.0, 0.0)]),
     "rank portfolio decision weights and returns must be finite"),
    (lambda: _native.portfolio_summary_value([("long", 0.5, 0.0, -math.inf)]),
     "rank portfolio decision weights and returns must be finite"),
    (lambda: _native.extreme_portfolio_decisions_value([("a", 0, 0), ("\u3000\t", 0, 0)]),
     "rank portfolio portfolio asset ids must be non-empty"),
    (lambda: _native.extreme_portfolio_decisions_value([("a", math.nan, 0), ("", 0, 0)]),
     "rank portfolio portfolio asset returns must be finite"),
    (lambda: _native.rank_scored_assets_value(BAD_ROWS, 0, [], 0.5),
     "rank portfolio rank-scored asset ids must be non-empty"),
    (lambda: _native.rank_scored_assets_value([("a", 0.0, math.inf)], 0, [], 0.5),
     "rank portfolio rank-scored asset returns must be finite"),
    (lambda: _native.rank_scored_assets_value(TWO_ROWS, 0, [], 0.5), "bucket_count must be positive"),
    (lambda: _native.rank_scored_assets_value(TWO_ROWS, 2, [[0.5, 0.5]], 0.5),
     "calibration probability rows must match bucket_count"),
    # Only the rows of predicted buckets are read: bucket 1 (asset A) holds the broken row.
    (lambda: _native.rank_scored_assets_value(TWO_ROWS, 2, [[0.5, 0.5], [0.7, 0.7]], 0.5),
     "calibration probability rows must sum to 1"),
    (lambda: _native.rank_portfolio_summary_value(BAD_ROWS, 2, HALVES, 0.5),
     "rank portfolio rank-scored asset ids must be non-empty"),
    (lambda: _native.rank_portfolio_summary_value([], 0, [], 0.5), "bucket_count must be positive"),
    (lambda: _native.rank_portfolio_decision_loss_value(BAD_ROWS, 0, [], math.nan, -1.0),
     "rank portfolio RPS tie-break weight must be finite and non-negative"),
    (lambda: _native.rank_portfolio_decision_loss_value(BAD_ROWS, 0, [], 0.5, math.inf),
     "rank portfolio RPS tie-break weight must be finite and non-negative"),
    (lambda: _native.rank_portfolio_decision_loss_value(BAD_ROWS, 0, [], 0.5, -0.0),
     "rank portfolio rank-scored asset ids must be non-empty"),
    (lambda: _native.rank_portfolio_decision_loss_value([], 1, [], 0.5, 1.0),
     "rank portfolio rank probability score must be finite"),
    (lambda: _native.rank_probability_calibration_value([5], [], 0, 0), "bucket_count must be positive"),
    (lambda: _native.rank_probability_calibration_value([0], [], 2, 0),
     "actual and predicted bucket lists must have the same length"),
    (lambda: _native.rank_probability_calibration_value([0, 1, 2], [0, 1, 1], 2, 0),
     "actual and predicted buckets must be inside bucket_count"),
    (lambda: _native.rank_probability_calibration_value([], [], 4097, 0),
     "bucket_count 4097 exceeds the supported maximum of 4096 buckets"),
    (lambda: _native.rank_probability_calibration_value([], [], 2**64 - 1, 0),
     "bucket_count 18446744073709551615 exceeds the supported maximum of 4096 buckets"),
    (lambda: _native.rank_scored_assets_value(TWO_ROWS, 2**40, [], 0.5),
     "rank portfolio probabilities of 2 assets by 1099511627776 buckets exceed the supported maximum of "
     "268435456 values"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(3, 0, [], math.nan), "bucket_count must be positive"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(2, 2, [], math.nan),
     "predicted_bucket must be inside bucket_count"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(0, 2, [], 1.5),
     "shrinkage must be finite and between 0 and 1"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5]], 0.5),
     "calibration probability rows must match bucket_count"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(1, 2, [[0.5, 0.5], [1.0]], 0.5),
     "calibration probability columns must match bucket_count"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(0, 2, [[1.5, -0.5], []], 0.5),
     "calibration probabilities must be finite and non-negative"),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5 + 2e-9], []], 0.5),
     "calibration probability rows must sum to 1"),
]


@pytest.mark.parametrize("call,message", MESSAGES)
def test_core_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert type(info.value) is ValueError
    assert str(info.value) == INVALID + message


def test_sums_within_tolerance_pass():
    assert len(_native.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.5 + 5e-10], []], 0.5)) == 2


@pytest.mark.parametrize("side", ["Long", " long", "long ", "SHORT", "", "buy"])
def test_side_text_is_exact(side):
    with pytest.raises(ValueError) as info:
        # The bad side stops the call before any computation, even with a NaN weight elsewhere.
        _native.portfolio_summary_value([("long", math.nan, 0.0, 0.0), (side, 0.5, 0.0, 0.0)])
    assert type(info.value) is ValueError and str(info.value) == "side must be 'long' or 'short'"


@pytest.mark.parametrize("call,exception,text", [
    (lambda: _native.rank_buckets_value("123"), TypeError, "argument 'values'"),
    (lambda: _native.rank_buckets_value([1.0, "x"]), TypeError, "argument 'values'"),
    (lambda: _native.rank_buckets_value([1.0], None), TypeError, "argument 'bucket_count'"),
    (lambda: _native.rank_buckets_value([1.0], 2.0), TypeError, "argument 'bucket_count'"),
    (lambda: _native.rank_buckets_value([1.0], -1), OverflowError, ""),
    (lambda: _native.rank_buckets_value([1.0], 2**64), OverflowError, ""),
    (lambda: _native.rank_hit_rates_value([[0, 0]]), TypeError, "argument 'asset_rows'"),
    (lambda: _native.rank_hit_rates_value([(0, -1)]), OverflowError, ""),
    (lambda: _native.rank_hit_rates_value([(0, 0, 0)]), ValueError, "expected tuple of length 2"),
    (lambda: _native.extreme_portfolio_decisions_value([("a", 1.0)]), ValueError, "expected tuple of length 3"),
    (lambda: _native.extreme_portfolio_decisions_value([(1, 1.0, 2.0)]), TypeError, "argument 'asset_rows'"),
    (lambda: _native.portfolio_summary_value([("long", "w", 0.0, 0.0)]), TypeError, "argument 'decisions'"),
    (lambda: _native.rank_scored_assets_value(TWO_ROWS, 2, "ab", 0.5), TypeError,
     "argument 'calibration_probabilities'"),
    (lambda: _native.rank_scored_assets_value(TWO_ROWS, 2, [0.5, 0.5], 0.5), TypeError,
     "argument 'calibration_probabilities'"),
    (lambda: _native.rank_portfolio_decision_loss_value(TWO_ROWS, 2, HALVES, 0.0), TypeError,
     "rank_portfolio_decision_loss_value() missing 1 required positional argument: 'rps_tiebreak_weight'"),
    (lambda: _native.rank_probability_calibration_value([0], [-1], 2, 0), OverflowError, ""),
    (lambda: _native.calibrated_rank_bucket_probabilities_value(0, 2, HALVES, "0.5"), TypeError,
     "argument 'shrinkage'"),
])
def test_argument_conversions(call, exception, text):
    with pytest.raises(exception) as info:
        call()
    assert type(info.value) is exception
    assert str(info.value).startswith(text)


def test_arguments_by_keyword_and_index():
    assert _native.rank_buckets_value(values=[2.0, 1.0], bucket_count=np.uint64(2)) == [1, 0]
    assert _native.calibrated_rank_bucket_probabilities_value(
        shrinkage=1.0, calibration_probabilities=((1.0,),), bucket_count=True, predicted_bucket=np.int8(0)) == [1.0]
    # NumPy arrays are sequences of numbers.
    assert _native.rank_buckets_value(np.array([3.0, 1.0, 2.0]), 3) == [2, 0, 1]
    assert _native.rank_buckets_value(np.array([3, 1, 2], dtype=np.int32), 3) == [2, 0, 1]
    assert _native.rank_buckets_value(np.array([3.0, 1.0, 2.0, 0.5])[::2], 2) == [1, 0]


# ---------------------------------------------------------------- independent references

@pytest.mark.parametrize("n,bucket_count,distinct", [(1, 5, 3), (7, 3, 2), (600, 5, 4), (10_000, 10, 50),
                                                      (2_000, 2_500, 5)])
def test_matches_numpy_reference(n, bucket_count, distinct):
    rng = random.Random(n * 31 + bucket_count)
    rows = random_rows(rng, n, distinct)
    cal_rng = np.random.default_rng(n)
    calibration = cal_rng.dirichlet(np.ones(bucket_count), bucket_count) if bucket_count <= 10 else None
    if calibration is None:
        calibration = np.full((bucket_count, bucket_count), 1.0 / bucket_count)
    calibration = calibration / calibration.sum(axis=1, keepdims=True)
    shrinkage = 0.35
    ref = reference_summary(rows, bucket_count, calibration, shrinkage)

    assert _native.rank_buckets_value([r[1] for r in rows], bucket_count) == ref["observed"]
    assert _native.rank_buckets_value(np.array([r[2] for r in rows]), bucket_count) == ref["predicted"]

    decisions = _native.extreme_portfolio_decisions_value(rows)
    assert [(d[0], d[1], d[2]) for d in decisions] == ref["decisions"]

    summary = json.loads(_native.rank_portfolio_summary_value(rows, bucket_count, calibration.tolist(), shrinkage))
    assert summary["asset_count"] == n
    assets = summary["assets"]
    assert [a["series_id"] for a in assets] == [r[0] for r in rows]
    assert [a["observed_rank_bucket"] for a in assets] == ref["observed"]
    assert [a["predicted_rank_bucket"] for a in assets] == ref["predicted"]
    np.testing.assert_allclose([a["rank_probabilities"] for a in assets], ref["probabilities"], rtol=0, atol=1e-12)
    np.testing.assert_allclose([a["rps"] for a in assets], ref["rps"], rtol=0, atol=1e-12)
    assert summary["mean_rps"] == pytest.approx(ref["mean_rps"], abs=1e-12)
    assert [(d["series_id"], d["side"], d["weight"]) for d in summary["decisions"]] == ref["decisions"]
    portfolio = summary["portfolio"]
    assert portfolio["long_return"] == pytest.approx(ref["long_return"], abs=1e-12)
    assert portfolio["short_return"] == pytest.approx(ref["short_return"], abs=1e-12)
    assert summary["decision_return"] == portfolio["net_return"]
    assert portfolio["gross_exposure"] == pytest.approx(1.0, abs=1e-12)
    assert portfolio["net_exposure"] == pytest.approx(0.0, abs=1e-12)
    rates = summary["rank_hit_rates"]
    for key in ("exact_bucket_rate", "within_one_bucket_rate", "directional_extreme_count",
                "directional_extreme_rate"):
        assert rates[key] == pytest.approx(ref[key], abs=1e-15), key

    pairs = list(zip(ref["observed"], ref["predicted"]))
    direct = _native.rank_hit_rates_value(pairs, bucket_count)
    assert direct == {k: float(v) for k, v in rates.items()}

    loss = _native.rank_portfolio_decision_loss_value(rows, bucket_count, calibration.tolist(), shrinkage, 0.7)
    assert loss == pytest.approx(0.7 * ref["mean_rps"] - (ref["long_return"] + ref["short_return"]), abs=1e-12)


def test_results_follow_rows_not_their_order():
    """Rows with distinct values and identifiers: a shuffled input gives each asset the same result."""
    rng = random.Random(4)
    rows = [(f"id{i:05d}", rng.random(), rng.random()) for i in range(3000)]
    cal = np.random.default_rng(1).dirichlet(np.ones(5), 5).tolist()
    base = {a["series_id"]: a for a in json.loads(_native.rank_scored_assets_value(rows, 5, cal, 0.4))}
    shuffled = rows[:]
    rng.shuffle(shuffled)
    again = {a["series_id"]: a for a in json.loads(_native.rank_scored_assets_value(shuffled, 5, cal, 0.4))}
    assert again == base
    assert (_native.extreme_portfolio_decisions_value(shuffled) == _native.extreme_portfolio_decisions_value(rows))


# ---------------------------------------------------------------- threads

def test_many_threads_match_sequential_calls():
    rng = random.Random(9)
    rows = random_rows(rng, 3000, 20)
    cal = np.random.default_rng(2).dirichlet(np.ones(5), 5).tolist()
    values = [r[1] for r in rows]
    pairs = [(rng.randrange(5), rng.randrange(5)) for _ in range(2000)]
    decisions = [("long" if i % 2 else "short", (i % 7) * 0.1, r[1], r[2]) for i, r in enumerate(rows)]
    calls = [
        lambda: _native.rank_buckets_value(values, 5),
        lambda: _native.rank_hit_rates_value(pairs, 5),
        lambda: _native.portfolio_summary_value(decisions),
        lambda: _native.extreme_portfolio_decisions_value(rows),
        lambda: _native.rank_scored_assets_value(rows, 5, cal, 0.3),
        lambda: _native.rank_portfolio_summary_value(rows, 5, cal, 0.3),
        lambda: _native.rank_portfolio_decision_loss_value(rows, 5, cal, 0.3, 0.5),
        lambda: _native.rank_probability_calibration_value([p[0] for p in pairs], [p[1] for p in pairs], 5, 2000),
        lambda: _native.calibrated_rank_bucket_probabilities_value(3, 5, cal, 0.3),
    ]
    expected = [call() for call in calls]
    results = {}
    barrier = threading.Barrier(8)

    def worker(t):
        barrier.wait()
        out = []
        for round_ in range(3):
            for i in range(len(calls)):
                j = (i + t + round_) % len(calls)
                out.append((j, calls[j]()))
        results[t] = out

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert len(results) == 8
    for out in results.values():
        for j, value in out:
            assert value == expected[j]
