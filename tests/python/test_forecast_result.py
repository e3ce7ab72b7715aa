import json
import math
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

ForecastResult = _native.ForecastResult
ForecastMetricSet = _native.ForecastMetricSet

BASE_COLUMNS = ["series_id", "timestamp", "horizon", "model", "prediction"]


def test_class_shapes():
    assert ForecastResult.__text_signature__ == "(predictions)"
    for name in ["to_json", "columns", "predictions"]:
        assert getattr(ForecastResult, name).__text_signature__ == "($self)"
    assert ForecastMetricSet.evaluate.__text_signature__ == (
        "(forecast, actuals, training_actuals=None, mase_seasonality=None)"
    )
    assert ForecastMetricSet.evaluate.__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (ForecastResult,), {})


def test_predictions_are_sorted_and_written_in_whole_seconds():
    result = ForecastResult(
        [
            ("b", "2024-01-01", 1, "m", 5),
            ("a", "2024-01-02 00:00", 1, "m", 2.0),
            ("a", "2024-01-01T00:00:00.750", 2, "m", 1.5),
            ("a", "2024-01-01", 1, "z", 3.0),
            ("a", "2024-01-01", 1, "m", 4.0),
        ]
    )
    assert result.predictions() == [
        ("a", "2024-01-01T00:00:00", 1, "m", 4.0),
        ("a", "2024-01-01T00:00:00", 1, "z", 3.0),
        ("a", "2024-01-01T00:00:00", 2, "m", 1.5),
        ("a", "2024-01-02T00:00:00", 1, "m", 2.0),
        ("b", "2024-01-01T00:00:00", 1, "m", 5.0),
    ]
    assert type(result.predictions()[4][4]) is float
    assert result.columns() == BASE_COLUMNS


def test_to_json_writes_the_tabular_form():
    result = ForecastResult([("a", "2024-01-01T06:00:00.25", 2, "naive", 1.0), ("a", "2024-01-01", 1, "naive", 0.5)])
    assert result.to_json() == """{
  "columns": [
    "series_id",
    "timestamp",
    "horizon",
    "model",
    "prediction"
  ],
  "records": [
    {
      "horizon": 1,
      "model": "naive",
      "prediction": 0.5,
      "series_id": "a",
      "timestamp": "2024-01-01T00:00:00"
    },
    {
      "horizon": 2,
      "model": "naive",
      "prediction": 1.0,
      "series_id": "a",
      "timestamp": "2024-01-01T06:00:00.250"
    }
  ]
}"""


@pytest.mark.parametrize(
    "predictions, exc, message",
    [
        ([], ValueError, "invalid input: forecast result must contain at least one prediction"),
        ([("a", "2024-01-01", 0, "m", 1.0)], ValueError, "invalid input: forecast horizon values must be positive"),
        ([("a", "2024-01-01", -1, "m", 1.0)], OverflowError, None),
        ([("a", "2024-01-01", 1, "m", math.nan)], ValueError, "invalid input: forecast means must be finite"),
        ([("a", "2024-01-01", 1, "m", math.inf)], ValueError, "invalid input: forecast means must be finite"),
        # The first failing prediction in input order decides.
        ([("a", "2024-01-01", 1, "m", math.nan), ("a", "2024-01-01", 0, "m", 1.0)], ValueError,
         "invalid input: forecast means must be finite"),
        ([("a", "2024-01-01", 0, "m", 1.0), ("a", "2024-01-02", 1, "m", math.nan)], ValueError,
         "invalid input: forecast horizon values must be positive"),
        # Every timestamp is parsed before the predictions are checked.
        ([("a", "2024-01-01", 0, "m", 1.0), ("a", "later", 1, "m", 1.0)], ValueError,
         'invalid input: forecast timestamp "later" is not parseable'),
        ([("a", " ", 1, "m", 1.0)], ValueError, "invalid input: forecast timestamp must not be empty"),
        ([("a", "2024-01-01", 1, "m", 1.0), ("a", "2024-01-01 00:00", 1, "m", 2.0)], ValueError,
         "invalid input: duplicate forecast prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m"),
        ("abc", TypeError, "argument 'predictions': a str is not accepted where a list is expected"),
        ([["a", "2024-01-01", 1, "m", 1.0]], TypeError,
         "argument 'predictions': 'list' object cannot be converted to 'tuple'"),
        ([("a", "2024-01-01", 1, "m")], TypeError, "argument 'predictions': expected tuple of length 5, but got tuple of length 4"),
        ([("a", "2024-01-01", 1.0, "m", 1.0)], TypeError, "argument 'predictions': "),
        ([("a", "2024-01-01", 1, None, 1.0)], TypeError, "argument 'predictions': "),
        ([("a", "2024-01-01", 1, "m", None)], TypeError, "argument 'predictions': must be real number, not NoneType"),
    ],
)
def test_construction_errors(predictions, exc, message):
    with pytest.raises(exc) as info:
        ForecastResult(predictions)
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message or (message.endswith(": ") and str(info.value).startswith(message))


def test_metric_set_defaults_and_stored_values():
    m = ForecastMetricSet()
    assert (m.mae, m.rmse, m.normalized_rmse, m.wape, m.smape, m.bias, m.mase) == (0.0,) * 6 + (None,)
    assert m.to_json() == '{"mae":0.0,"rmse":0.0,"normalized_rmse":0.0,"wape":0.0,"smape":0.0,"bias":0.0,"mase":null}'
    m = ForecastMetricSet(1, -2.5, math.inf, math.nan, bias=0.25, mase=3)
    assert m.mae == 1.0 and type(m.mae) is float and m.rmse == -2.5 and m.normalized_rmse == math.inf
    assert math.isnan(m.wape) and m.smape == 0.0 and m.bias == 0.25 and m.mase == 3.0
    assert m.to_json() == '{"mae":1.0,"rmse":-2.5,"normalized_rmse":null,"wape":null,"smape":0.0,"bias":0.25,"mase":3.0}'
    with pytest.raises(TypeError, match=r"^argument 'bias': "):
        ForecastMetricSet(bias=None)
    with pytest.raises(TypeError, match=r"^argument 'mase': "):
        ForecastMetricSet(mase="1")


def forecast():
    return ForecastResult([("a", "2024-01-01", 1, "m", 3.0), ("a", "2024-01-02", 2, "m", 5.0)])


ACTUALS = [("a", "2024-01-01", 1, 2.0), ("a", "2024-01-02T00:00:00", 2, 6.0)]
# Timestamps out of order: the scale sorts each series by time (1, 2, 4).
TRAINING = [("a", "2023-12-30", 1, 2.0), ("a", "2023-12-29", 1, 1.0), ("a", "2023-12-31", 1, 4.0)]


def test_evaluate_matches_by_series_timestamp_and_horizon():
    m = ForecastMetricSet.evaluate(forecast(), ACTUALS)
    # e = 1, -1 over actuals 2 and 6.
    assert m.mae == 1.0 and m.rmse == 1.0 and m.bias == 0.0
    assert m.normalized_rmse == pytest.approx(1.0 / 4.0)
    assert m.wape == pytest.approx(2.0 / 8.0)
    assert m.smape == pytest.approx((2.0 / 5.0 + 2.0 / 11.0) / 2.0)
    assert m.mase is None
    # Seasonal differences 1 and 2: scale 1.5.
    m = ForecastMetricSet.evaluate(forecast(), ACTUALS, TRAINING, 1)
    assert m.mase == pytest.approx(1.0 / 1.5)
    m = ForecastMetricSet.evaluate(forecast=forecast(), actuals=ACTUALS, training_actuals=TRAINING, mase_seasonality=2)
    assert m.mase == pytest.approx(1.0 / 3.0)
    # The model takes no part in matching.
    other = ForecastResult([("a", "2024-01-01", 1, "x", 3.0), ("a", "2024-01-02", 2, "y", 5.0)])
    assert ForecastMetricSet.evaluate(other, ACTUALS).to_json() == ForecastMetricSet.evaluate(forecast(), ACTUALS).to_json()


@pytest.mark.parametrize("fn", [ForecastMetricSet.evaluate, _native.forecast_evaluate_metrics])
def test_zero_actuals_score_a_wrong_forecast(fn):
    zeros = [("a", "2024-01-01", 1, 0.0), ("a", "2024-01-02", 2, 0.0)]
    # Errors 3 and 5 with nothing to divide by: WAPE is their sum, the
    # normalised RMSE is the RMSE over 1e-12.
    m = fn(forecast(), zeros)
    errors = np.array([3.0, 5.0])
    rmse = np.sqrt(np.mean(errors**2))
    assert (m.mae, m.wape, m.smape, m.bias) == (4.0, 8.0, 2.0, 4.0)
    assert m.rmse == pytest.approx(rmse, rel=1e-15)
    assert m.normalized_rmse == pytest.approx(rmse / 1e-12, rel=1e-15)
    exact = fn(ForecastResult([("a", "2024-01-01", 1, "m", 0.0), ("a", "2024-01-02", 2, "m", -0.0)]), zeros)
    assert exact.to_json() == '{"mae":0.0,"rmse":0.0,"normalized_rmse":0.0,"wape":0.0,"smape":0.0,"bias":0.0,"mase":null}'


def test_module_function_runs_the_same_evaluation():
    for args in [(forecast(), ACTUALS), (forecast(), ACTUALS, TRAINING, 1), (forecast(), ACTUALS, None, None)]:
        a = _native.forecast_evaluate_metrics(*args)
        b = ForecastMetricSet.evaluate(*args)
        assert type(a) is ForecastMetricSet and a.to_json() == b.to_json()
    with pytest.raises(ValueError, match="^expected tuple of length 4, but got tuple of length 3$"):
        _native.forecast_evaluate_metrics(forecast(), [("a", "2024-01-01", 1)])
    with pytest.raises(TypeError, match="^argument 'actuals': 'list' object cannot be converted to 'tuple'$"):
        _native.forecast_evaluate_metrics(forecast(), [["a", "2024-01-01", 1, 2.0]])


@pytest.mark.parametrize(
    "args, exc, message",
    [
        ((forecast(), []), ValueError, "invalid input: forecast metrics require at least one actual value"),
        ((forecast(), ACTUALS[:1]), ValueError,
         "invalid input: forecast has no matching actual for series a, timestamp 2024-01-02 00:00:00, horizon 2"),
        ((forecast(), ACTUALS + [("b", "2024-01-01", 1, 1.0)]), ValueError,
         "invalid input: missing forecast for series b, timestamp 2024-01-01 00:00:00, horizon 1"),
        ((forecast(), ACTUALS + [("a", "2024-01-01", 1, 1.0)]), ValueError,
         "invalid input: duplicate actual for series a, timestamp 2024-01-01 00:00:00, horizon 1"),
        ((forecast(), [("a", "2024-01-01", 1, math.nan)]), ValueError, "invalid input: actual forecast values must be finite"),
        ((ForecastResult([("a", "2024-01-01", 1, "x", 3.0), ("a", "2024-01-01", 1, "y", 5.0)]), ACTUALS[:1]), ValueError,
         "invalid input: duplicate forecast for series a, timestamp 2024-01-01 00:00:00, horizon 1"),
        ((forecast(), ACTUALS, None, 1), ValueError, "invalid input: MASE requires training actuals"),
        ((forecast(), ACTUALS, TRAINING, 0), ValueError, "invalid input: MASE seasonality must be positive"),
        ((forecast(), ACTUALS, TRAINING, 3), ValueError,
         "invalid input: MASE requires more training rows than the seasonality"),
        ((forecast(), ACTUALS, [("a", "2024-01-01", 1, 1.0), ("a", "2024-01-02", 1, 1.0)], 1), ValueError,
         "invalid input: MASE scale must be non-zero"),
        ((forecast(), ACTUALS, [("a", "2024-01-01", 1, math.inf), ("a", "2024-01-02", 1, 1.0)], 1), ValueError,
         "invalid input: training actual values must be finite"),
        # Training rows are parsed even when no seasonality asks for them.
        ((forecast(), ACTUALS, [("a", "yesterday", 1, 1.0)]), ValueError,
         'invalid input: forecast timestamp "yesterday" is not parseable'),
        # Actual timestamps are parsed before the evaluation checks.
        ((forecast(), [("a", "", 1, math.nan)]), ValueError, "invalid input: forecast timestamp must not be empty"),
        ((forecast(), ACTUALS, None, -1), OverflowError, None),
        ((forecast(), [("a", "2024-01-01", -1, 1.0)]), OverflowError, None),
        ((5, ACTUALS), TypeError, "argument 'forecast': 'int' object cannot be converted to 'ForecastResult'"),
        ((forecast(), "abc"), TypeError, "argument 'actuals': a str is not accepted where a list is expected"),
        ((forecast(), ACTUALS, "abc"), TypeError, "argument 'training_actuals': a str is not accepted where a list is expected"),
        ((forecast(), ACTUALS, None, 1.5), TypeError, "argument 'mase_seasonality': "),
        ((forecast(), ACTUALS, None, "x"), TypeError, "argument 'mase_seasonality': "),
    ],
)
def test_evaluate_errors(args, exc, message):
    for fn in (ForecastMetricSet.evaluate, _native.forecast_evaluate_metrics):
        with pytest.raises(exc) as info:
            fn(*args)
        assert type(info.value) is exc
        if message is not None:
            assert str(info.value) == message or (message.endswith(": ") and str(info.value).startswith(message))


@pytest.mark.parametrize(
    "call, exc, message",
    [
        # The forecasting classes name the argument, as for any other conversion failure.
        (lambda: _native.ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02")], "D"), TypeError,
         "argument 'rows': expected tuple of length 3, but got tuple of length 2"),
        (lambda: ForecastResult([("a", "2024-01-01", 1, "m", 1.0, 0)]), TypeError,
         "argument 'predictions': expected tuple of length 5, but got tuple of length 6"),
        (lambda: ForecastMetricSet.evaluate(forecast(), [("a", "2024-01-01", 1)]), TypeError,
         "argument 'actuals': expected tuple of length 4, but got tuple of length 3"),
        (lambda: ForecastMetricSet.evaluate(forecast(), ACTUALS, [("a", "2023-12-31", 1, 1.0, 0)], 1), TypeError,
         "argument 'training_actuals': expected tuple of length 4, but got tuple of length 5"),
        # The module function and the other families keep the bare ValueError.
        (lambda: _native.forecast_evaluate_metrics(forecast(), ACTUALS, [("a", "2023-12-31", 1)]), ValueError,
         "expected tuple of length 4, but got tuple of length 3"),
        (lambda: _native.rank_hit_rates_value([(0, 0, 0)]), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda: _native.GraphSageEncoder(4).fit(3, [(0, 1, 2)], [[1.0] * 4] * 3), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (lambda: _native.KrigingForecaster([("a", 0.0)]), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
    ],
)
def test_tuples_of_the_wrong_length(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc and str(info.value) == message


def test_evaluate_without_seasonality_ignores_training_values():
    m = ForecastMetricSet.evaluate(forecast(), ACTUALS, [("a", "2024-01-01", 1, math.nan)])
    assert m.mase is None
    assert json.loads(m.to_json())["mase"] is None


def test_evaluate_binding_errors():
    with pytest.raises(TypeError, match=r"^ForecastMetricSet.evaluate\(\) missing 1 required positional argument: 'actuals'$"):
        ForecastMetricSet.evaluate(forecast())
    with pytest.raises(TypeError, match=r"^forecast_evaluate_metrics\(\) got an unexpected keyword argument 'seasonality'$"):
        _native.forecast_evaluate_metrics(forecast(), ACTUALS, seasonality=1)


def test_from_json_reads_what_to_json_writes():
    result = ForecastResult([("b", "2024-01-01T06:00:00.25", 2, "naive", 1.0), ("a", "2024-01-01 00:00:00.000001", 1, "x", -0.5)])
    text = result.to_json()
    back = ForecastResult.from_json(text)
    assert type(back) is ForecastResult
    assert back.predictions() == result.predictions()
    # The fractions survive the round trip although predictions() drops them.
    assert back.to_json() == text and '"2024-01-01T00:00:00.000001"' in text
    assert ForecastResult.from_json(value=text).columns() == BASE_COLUMNS


def test_from_json_reads_the_record_form_with_intervals():
    key = {"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m"}
    doc = {
        "predictions": [dict(key, mean=1.0), dict(key, timestamp="2024-01-01T00:00:00", mean=2.0)],
        "intervals": [dict(key, level=0.975, lower=0.4, upper=1.6), dict(key, level=0.95, lower=0.5, upper=1.5)],
        "details": [],
    }
    result = ForecastResult.from_json(json.dumps(doc))
    assert result.predictions() == [("a", "2024-01-01T00:00:00", 1, "m", 2.0), ("a", "2024-01-02T00:00:00", 1, "m", 1.0)]
    columns = BASE_COLUMNS + ["prediction_lower_p95", "prediction_upper_p95", "prediction_lower_0_975", "prediction_upper_0_975"]
    assert result.columns() == columns
    table = json.loads(result.to_json())
    assert table["columns"] == columns
    assert table["records"][1]["prediction_lower_p95"] == 0.5 and table["records"][1]["prediction_upper_0_975"] == 1.6
    # The tabular form with interval columns reads back to the same result.
    assert ForecastResult.from_json(result.to_json()).to_json() == result.to_json()
    # Intervals and details may be left out; a record timestamp keeps its fraction.
    only = ForecastResult.from_json(json.dumps({"predictions": [dict(key, timestamp="2024-01-02T00:00:00.500", mean=1.0)]}))
    assert only.columns() == BASE_COLUMNS
    assert json.loads(only.to_json())["records"][0]["timestamp"] == "2024-01-02T00:00:00.500"


@pytest.mark.parametrize(
    "text, prefix",
    [
        ('{"columns": [], "records": []}', "invalid input: forecast result must contain at least one prediction"),
        ('{"predictions": []}', "invalid input: forecast result must contain at least one prediction"),
        ("not json", "serialization error: "),
        ("{}", "serialization error: "),
        ('{"predictions": [{"series_id": "a", "timestamp": "2024-01-01", "horizon": 1, "model": "m", "mean": 1.0}]}',
         "serialization error: "),
        ('{"predictions": [{"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 0, "model": "m", "mean": 1.0}]}',
         "invalid input: forecast horizon values must be positive"),
    ],
)
def test_from_json_errors(text, prefix):
    with pytest.raises(ValueError) as info:
        ForecastResult.from_json(text)
    assert str(info.value).startswith(prefix)


def test_from_json_takes_a_str():
    with pytest.raises(TypeError, match="^argument 'value': 'bytes' object cannot be converted to 'str'$"):
        ForecastResult.from_json(b"{}")
    with pytest.raises(TypeError, match=r"^ForecastResult.from_json\(\) missing 1 required positional argument: 'value'$"):
        ForecastResult.from_json()
    assert ForecastResult.from_json.__text_signature__ == "(value)"


def _suffix_level(suffix):
    return float(suffix[1:]) / 100 if suffix.startswith("p") else float(suffix.replace("_", "."))


def _interval_members(record):
    """(level read from the suffix, lower, upper) of each interval of a record, by level."""
    out = []
    for key, lower in record.items():
        if key.startswith("prediction_lower_"):
            suffix = key[len("prediction_lower_"):]
            out.append((_suffix_level(suffix), lower, record["prediction_upper_" + suffix]))
    return sorted(out)


# Level sets whose six-decimal texts read back as 0 or 1 or as one level; and
# sets whose texts are sound, which keep them.
@pytest.mark.parametrize("levels, names", [
    ([0.9999999999], ["0_9999999999"]),
    ([1e-7], ["0_0000001"]),
    ([1e-12], ["0_000000000001"]),
    ([1e-20, 0.5], ["0_00000000000000000001", "p50"]),
    ([0.1234561, 0.1234564], ["0_1234561", "0_1234564"]),
    ([0.1234561, 0.1234564, 0.8], ["0_1234561", "0_1234564", "p80"]),
    # A sound text stays beside a close level: only the text that reads as the
    # other's level lengthens.
    ([0.9, 0.9 + 5e-12], ["p90", "0_90000000001"]),
    ([0.9, 0.9000000001], ["p90", "0_9000000001"]),
    ([0.8, 0.8000001], ["p80", "0_8000001"]),
    ([0.7999999, 0.8, 0.8000001, 0.9], ["0_7999999", "p80", "0_8000001", "p90"]),
    ([0.2 - 3e-12, 0.2], ["0_199999999997", "p20"]),
    ([0.975, 0.9750000001], ["0_975", "0_9750000001"]),
    ([0.05, 0.12345678, 0.975], ["p05", "0_123457", "0_975"]),
])
def test_interval_level_texts_read_back_as_every_level(levels, names):
    key = {"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m"}
    intervals = [dict(key, level=lv, lower=-1.0 - i, upper=1.0 + i) for i, lv in enumerate(levels)]
    result = ForecastResult.from_json(json.dumps({"predictions": [dict(key, mean=0.0)], "intervals": intervals}))
    columns = result.columns()[len(BASE_COLUMNS):]
    assert columns == [f"prediction_{side}_{n}" for n in names for side in ("lower", "upper")]
    text = result.to_json()
    written = _interval_members(json.loads(text)["records"][0])
    assert [(lo, hi) for _, lo, hi in written] == [(-1.0 - i, 1.0 + i) for i in range(len(levels))]
    for (read, _, _), level in zip(written, levels):
        assert 0 < read < 1 and abs(read - level) <= min(5e-7, 0.01 * level)
    back = ForecastResult.from_json(text)
    assert back.to_json() == text and back.columns() == result.columns()


def test_old_level_texts_read_as_before():
    base = {"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m", "prediction": 0.0}
    good = dict(base, prediction_lower_p90=-1.0, prediction_upper_p90=1.0, prediction_lower_0_123456=-2.0,
                prediction_upper_0_123456=2.0)
    back = ForecastResult.from_json(json.dumps({"records": [good]}))
    assert back.columns()[len(BASE_COLUMNS):] == ["prediction_lower_0_123456", "prediction_upper_0_123456",
                                                  "prediction_lower_p90", "prediction_upper_p90"]
    for suffix in ("1", "0", "p00", "p100"):
        bad = dict(base, **{"prediction_lower_" + suffix: -1.0, "prediction_upper_" + suffix: 1.0})
        with pytest.raises(ValueError, match=f"^invalid input: forecast JSON interval suffix {suffix} must encode a level in"):
            ForecastResult.from_json(json.dumps({"records": [bad]}))


REPEAT_BASE = ('{"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m", '
               '"prediction": 1.0, "prediction_lower_0_9999999999": 1.0')


# The generic value would keep a repeated member's last value: a record that
# names a member it reads twice is refused by that key; one it skips may
# repeat. Earlier elements are still read first.
@pytest.mark.parametrize("records, refused", [
    ([REPEAT_BASE + ', "prediction_upper_0_9999999999": 30.66, "prediction_upper_0_9999999999": 1e6}'],
     "prediction_upper_0_9999999999"),
    (['{"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m", "prediction": 1.0, '
      '"prediction_lower_0_123456": -1, "prediction_upper_0_123456": 1, "prediction_lower_0_123456": -2, '
      '"prediction_upper_0_123456": 2}'], "prediction_lower_0_123456"),
    (['{"series_id": "a", "series\\u005fid": "b"}'], "series_id"),
    (['{"prediction": 1, "model": "m", "prediction": 2}'], "prediction"),
    ([REPEAT_BASE + ', "prediction_upper_0_9999999999": 30.66}', '{"horizon": 1, "horizon": 2}'], "horizon"),
    ([REPEAT_BASE + ', "prediction_upper_0_9999999999": 30.66, "note": 1, "note": {"x": 1, "x": 2}}'], None),
])
def test_a_record_that_repeats_a_member_it_reads_is_refused(records, refused):
    text = '{"columns": [], "records": [' + ", ".join(records) + "]}"
    if refused is None:
        back = ForecastResult.from_json(text)
        assert json.loads(back.to_json())["records"][0]["prediction_upper_0_9999999999"] == 30.66
        return
    with pytest.raises(ValueError, match=f"^invalid input: forecast JSON record repeats member {refused}$"):
        ForecastResult.from_json(text)
    # An element before it that fails is reported first.
    with pytest.raises(ValueError, match="^invalid input: forecast JSON missing series_id$"):
        ForecastResult.from_json('{"records": [{"timestamp": "x"}, ' + ", ".join(records) + "]}")


RECORD_A = '{"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m", "prediction": 1.0}'
RECORD_B = '{"series_id": "b", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m", "prediction": 2.0}'


def _end_of_second_records_key(text):
    """Line and column (1-based) of the closing quote of the second key that
    begins with "record (the only such keys of these texts)."""
    at = text.index('"record', text.index('"record') + 1)
    end = text.index('"', at + 1)
    line = text.count("\n", 0, end) + 1
    return line, end - (text.rfind("\n", 0, end) + 1) + 1


# A text that gives the top-level "records" twice, one of them an array, is
# refused by that key where it repeats, as the record form refuses a repeated
# "predictions"; the generic value would keep the last and drop the other.
@pytest.mark.parametrize("text", [
    '{"columns": ["series_id"], "records": [' + RECORD_A + '], "records": [' + RECORD_B + ']}',
    '{"records": [' + RECORD_A + '], "records": "x"}',
    '{"records": 1, "records": [' + RECORD_A + ']}',
    '{"records": null, "records": 2, "records": [' + RECORD_A + ']}',
    '{"records": [' + RECORD_A + '],\n  "record\\u0073"  :\n [' + RECORD_B + ']}',
    # Refused before any element is read, a failing one included.
    '{"records": [{"timestamp": "x"}], "records": [' + RECORD_A + ']}',
    '{"records": [], "records": []}',
])
def test_a_tabular_text_that_repeats_its_records_is_refused(text):
    line, column = _end_of_second_records_key(text)
    with pytest.raises(ValueError, match=f"^serialization error: duplicate field `records` at line {line} column "
                                         f"{column}$"):
        ForecastResult.from_json(text)
    # The record form's own refusal reads alike.
    with pytest.raises(ValueError, match="^serialization error: duplicate field `predictions` at line 1 column 33$"):
        ForecastResult.from_json('{"predictions": [], "predictions": []}')


# Members the reader skips may repeat: other top-level members, "records"
# members nested in them or in an element, and, when none of them is an
# array, "records" itself, which the record form then skips.
@pytest.mark.parametrize("text, series", [
    ('{"columns": [], "columns": 1, "records": [' + RECORD_A + ']}', ["a"]),
    ('{"records": [' + RECORD_A + '], "note": {"records": [], "records": [1]}}', ["a"]),
    ('{"records": [' + RECORD_A[:-1] + ', "records": [], "records": [1]}]}', ["a"]),
    ('{"records": 1, "records": "x", "predictions": [{"series_id": "b", "timestamp": "2024-01-02T00:00:00", '
     '"horizon": 1, "model": "m", "mean": 2.0}]}', ["b"]),
])
def test_members_the_reader_skips_may_repeat(text, series):
    assert [p[0] for p in ForecastResult.from_json(text).predictions()] == series


def test_written_texts_read_back_with_their_one_records():
    result = ForecastResult([("a", "2024-01-01", 1, "m", 1.5), ("b", "2024-01-01", 2, "m", -2.0)])
    text = result.to_json()
    assert text.count('"records"') == 1
    assert ForecastResult.from_json(text).to_json() == text


def test_the_page_gives_the_repeated_records_refusal():
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
    assert ('A text that names its top-level "records" twice, one of them an array, is refused by that key where it '
            'repeats, as the record form refuses a repeated "predictions" ("duplicate field `records` at line 1 column '
            '25" for {"records": [], "records": []})') in page
    # Column 25: the closing quote of the second key.
    assert '{"records": [], "records": []}'.index('"records"', 2) + len('"records"') == 25
    with pytest.raises(ValueError, match="^serialization error: duplicate field `records` at line 1 column 25$"):
        ForecastResult.from_json('{"records": [], "records": []}')
    assert ('other top-level members may repeat, and so may "records" when none of its values is an array (the record '
            'form then skips it)') in page
