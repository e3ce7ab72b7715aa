import json
import math
import threading

import pytest

from venlora import _native


@pytest.mark.parametrize("train,period,expected", [
    ([1, 2, 4], 1, 2.5),
    ([1, 2, 4], 2, 9.0),
    ((1.0, 3.0, 2.0, 5.0), 1, (4 + 1 + 9) / 3),
])
def test_rmsse_scale(train, period, expected):
    assert _native.rmsse_scale_value(train, period) == pytest.approx(expected, rel=1e-15)


INVALID = [
    (lambda: _native.rmsse_scale_value([1, 2, 4], 3), "RMSSE training history must be longer than seasonal_period"),
    (lambda: _native.rmsse_scale_value([1, 2, 4], 0), "RMSSE seasonal_period must be positive"),
    (lambda: _native.rmsse_scale_value([math.nan, 2], 2), "RMSSE training history must be longer than seasonal_period"),
    (lambda: _native.rmsse_scale_value([math.nan, 2, 3], 1), "RMSSE training values must be finite"),
    (lambda: _native.rmsse_scale_value([3, 3, 3]), "RMSSE scale is zero"),
    (lambda: _native.wrmsse_value([]), "WRMSSE requires at least one series"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [1], [1], 1)], 0), "WRMSSE seasonal_period must be positive"),
    (lambda: _native.wrmsse_value([(" \u3000", [1, 2], [1], [1], 1)]), "WRMSSE series ids must be non-empty"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [], [], 1)]), "WRMSSE actual values must contain at least one horizon"),
    (lambda: _native.wrmsse_value([("a b", [1, 2], [1], [1, 2], 1)]),
     "WRMSSE actual and forecast lengths differ for series 'a b'"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [1], [math.inf], 1)]), "WRMSSE actual and forecast values must be finite"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [1], [1], -1)]), "WRMSSE weights must be finite and non-negative"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [1], [1], math.nan)]), "WRMSSE weights must be finite and non-negative"),
    (lambda: _native.wrmsse_value([("a", [5, 5], [1], [1], 1)]), "RMSSE scale is zero"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [1], [1], 0), ("b", [1, 3], [1], [1], -0.0)]),
     "WRMSSE weights must sum to a positive value"),
    (lambda: _native.wrmsse_value([("a", [1, 2], [1], [1], 0), ("", [1, 3], [1], [1], 1)]),
     "WRMSSE series ids must be non-empty"),
    (lambda: _native.aggregate_equal_level_wrmsse_value([]), "aggregate WRMSSE requires at least one hierarchy level"),
    (lambda: _native.aggregate_equal_level_wrmsse_value([("", 1.0)]), "hierarchy level names must be non-empty"),
    (lambda: _native.aggregate_equal_level_wrmsse_value([("x", -1.0)]),
     "hierarchy level WRMSSE values must be finite and non-negative"),
    (lambda: _native.ordered_nonnegative_weights_value([], []), "ordered weights require at least one id"),
    (lambda: _native.ordered_nonnegative_weights_value(["a"], [("  ", 1.0)]), "ordered weight ids must be non-empty"),
    (lambda: _native.ordered_nonnegative_weights_value(["a"], [("a", math.inf)]), "ordered weights must be finite"),
]


@pytest.mark.parametrize("call,message", INVALID)
def test_invalid_input_messages(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert type(info.value) is ValueError
    assert str(info.value) == "invalid input: " + message


def test_wrmsse_single_series_text():
    text = _native.wrmsse_value([("a", [1, 2, 3], [4, 5], [5, 5], 2)], seasonal_period=1)
    assert text == ('{"series":[{"contribution":0.7071067811865476,"normalized_weight":1.0,'
                    '"rmsse":0.7071067811865476,"scale":1.0,"series_id":"a","weight":2.0}],'
                    '"wrmsse":0.7071067811865476}')


def test_wrmsse_two_series_against_a_direct_computation():
    series = [("x", [1.0, 3.0, 2.0, 6.0], [4.0, 5.0, 7.0], [4.5, 4.0, 7.0], 1.0),
              ("y\"q", [2.0, 2.5, 2.0], [1.0], [3.0], 3.0)]
    out = json.loads(_native.wrmsse_value(series))
    expected_total = 0.0
    for row, (sid, train, actual, forecast, weight) in zip(out["series"], series):
        scale = sum((b - a) ** 2 for a, b in zip(train, train[1:])) / (len(train) - 1)
        rmsse = math.sqrt(sum((a - f) ** 2 for a, f in zip(actual, forecast)) / len(actual) / scale)
        nw = weight / 4.0
        assert row["series_id"] == sid and row["weight"] == weight
        assert row["normalized_weight"] == nw and row["scale"] == pytest.approx(scale, rel=1e-15)
        assert row["rmsse"] == pytest.approx(rmsse, rel=1e-15)
        assert row["contribution"] == pytest.approx(nw * rmsse, rel=1e-15)
        expected_total += nw * rmsse
    assert out["wrmsse"] == pytest.approx(expected_total, rel=1e-15)


def test_aggregate_levels():
    text = _native.aggregate_equal_level_wrmsse_value([("total", 0.3), ("  ", 0.6), ("total", 0.9)])
    out = json.loads(text)
    assert text.startswith('{"levels":[{"contribution":')
    assert [lvl["level"] for lvl in out["levels"]] == ["total", "  ", "total"]
    assert all(lvl["level_weight"] == 1 / 3 for lvl in out["levels"])
    assert out["wrmsse"] == pytest.approx(0.6)


@pytest.mark.parametrize("ids,raw,expected", [
    (["b", "a"], [("a", 1.0), ("b", 3.0)], {"a": 0.25, "b": 0.75}),
    (["a", "b", "c"], [("a", -1.0)], {"a": 1.0, "b": 1.0, "c": 1.0}),
    (["a", "a"], [("a", 1.0)], {"a": 0.5}),
    (["a", "b", "c"], [("a", 2.0), ("b", -1.0), ("a", 3.0), ("z", 9.0)], {"a": 1.0, "b": 0.0, "c": 0.0}),
])
def test_ordered_weights(ids, raw, expected):
    out = _native.ordered_nonnegative_weights_value(ids, raw)
    assert out == expected
    assert list(out) == sorted(expected)


# Weights whose total overflows a double: the shares are those of the same
# weights at unit size (exact fractions of the raw weights), never zeros.
HUGE_WEIGHT_SERIES = [(f"s{i}", [1.0, 2.0, 4.0, 3.0, 5.0], [3.0, 4.0], [2.5, 4.5 + i], w)
                      for i, w in enumerate([1.0, 2.0, 3.0, 0.5])]


@pytest.mark.parametrize("factor", [1e155, 1e300, 4e307])
def test_wrmsse_weights_whose_total_overflows_keep_their_shares(factor):
    from fractions import Fraction
    unit = json.loads(_native.wrmsse_value(HUGE_WEIGHT_SERIES))
    big = [(sid, train, actual, forecast, w * factor) for sid, train, actual, forecast, w in HUGE_WEIGHT_SERIES]
    out = json.loads(_native.wrmsse_value(big))
    total = sum(Fraction(w) for *_, w in big)
    for row, unit_row, (*_, w) in zip(out["series"], unit["series"], big):
        assert row["normalized_weight"] == pytest.approx(float(Fraction(w) / total), rel=1e-15)
        assert row["rmsse"] == unit_row["rmsse"]
    assert out["wrmsse"] == pytest.approx(unit["wrmsse"], rel=1e-14)


def test_wrmsse_equal_weights_at_the_top_of_the_range_keep_their_bits():
    unit = _native.wrmsse_value([(sid, train, actual, forecast, 1.0) for sid, train, actual, forecast, _ in HUGE_WEIGHT_SERIES])
    big = _native.wrmsse_value([(sid, train, actual, forecast, 1e308) for sid, train, actual, forecast, _ in HUGE_WEIGHT_SERIES])
    assert json.loads(big)["wrmsse"] == json.loads(unit)["wrmsse"]
    assert [r["normalized_weight"] for r in json.loads(big)["series"]] == [0.25] * 4


@pytest.mark.parametrize("ids,raw,expected", [
    (["a", "b", "c"], [("a", 1e308), ("b", 1e308), ("c", 0.0)], {"a": 0.5, "b": 0.5, "c": 0.0}),
    (["a", "b"], [("a", 1.5e308), ("b", 0.5e308)], {"a": 0.75, "b": 0.25}),
    (["a", "a", "b"], [("a", 1e308), ("b", 1e308)], {"a": 1 / 3, "b": 1 / 3}),
    (["a", "b"], [("a", 1e155), ("b", 3e155)], {"a": 0.25, "b": 0.75}),
])
def test_ordered_weights_whose_total_overflows(ids, raw, expected):
    out = _native.ordered_nonnegative_weights_value(ids, raw)
    assert out == pytest.approx(expected, rel=1e-15)


def test_many_threads_at_once():
    series = [(f"s{i}", [float(j % 7) for j in range(50)], [1.0, 2.0], [1.5, 2.5], 1.0 + i) for i in range(20)]
    expected = _native.wrmsse_value(series, 2)
    errors = []

    def worker():
        try:
            for _ in range(200):
                assert _native.wrmsse_value(series, 2) == expected
                assert _native.rmsse_scale_value([1, 2, 4]) == 2.5
                with pytest.raises(ValueError):
                    _native.wrmsse_value([])
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
