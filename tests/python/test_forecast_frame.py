import collections
import json
import math
import threading

import numpy as np
import pytest

from venlora import _native

ForecastFrame = _native.ForecastFrame

DEFAULT_METADATA = """{
  "allow_irregular": false,
  "allow_missing_covariates": false,
  "allow_missing_targets": false,
  "frequency": "daily",
  "historical_covariates": [],
  "is_panel": true,
  "known_future_covariates": [],
  "n_rows": 3,
  "series_id_col": null,
  "series_ids": [
    "a",
    "b"
  ],
  "static_covariates": [],
  "target_col": null,
  "timestamp_col": null
}"""


def one_row(timestamp, **kwargs):
    return ForecastFrame([("s", timestamp, 1.0)], "D", **kwargs)


def test_class_shape():
    assert ForecastFrame.__text_signature__ == (
        "(rows, frequency, timestamp_col=None, target_col=None, series_id_col=None, static_covariates=None, "
        "known_future_covariates=None, historical_covariates=None, row_covariates=None, sample_weights=None, "
        "sample_weight_col=None, allow_irregular=False, allow_missing_targets=False, allow_missing_covariates=False)"
    )
    names = ["row_count", "frequency", "series_ids", "metadata_json", "rows", "row_covariates"]
    for name in names:
        assert getattr(ForecastFrame, name).__text_signature__ == "($self)"
    frame = one_row("2024-01-01")
    with pytest.raises(TypeError):
        frame.row_count(1)
    with pytest.raises(TypeError):
        type("Sub", (ForecastFrame,), {})
    with pytest.raises(AttributeError):
        frame.extra = 1


def test_rows_are_stored_sorted_and_reported():
    frame = ForecastFrame([("b", "2024-01-01", 3), ("a", "2024-01-02", 2.5), ("a", "2024-01-01", -1.0)], "daily")
    assert frame.rows() == [
        ("a", "2024-01-01T00:00:00", -1.0),
        ("a", "2024-01-02T00:00:00", 2.5),
        ("b", "2024-01-01T00:00:00", 3.0),
    ]
    assert all(type(r[2]) is float for r in frame.rows())
    assert frame.rows() is not frame.rows()
    assert frame.row_count() == 3
    assert frame.frequency() == "daily"
    assert frame.series_ids() == ["a", "b"]
    assert frame.metadata_json() == DEFAULT_METADATA
    assert frame.row_covariates() == [{}, {}, {}]


def test_rows_accept_named_tuples_and_any_sequence():
    Row = collections.namedtuple("Row", "series timestamp target")

    class Number:
        def __float__(self):
            return 4.5

    frame = ForecastFrame((Row("x", "2024-01-01", Number()),), "D")
    assert frame.rows() == [("x", "2024-01-01T00:00:00", 4.5)]


def test_empty_series_id_is_the_single_series():
    frame = ForecastFrame([("", "2024-01-01", 1.0), ("", "2024-01-02", 2.0)], "D")
    assert frame.series_ids() == ["__single__"]
    assert frame.rows()[0][0] == "__single__"
    meta = json.loads(frame.metadata_json())
    assert meta["is_panel"] is False and meta["series_ids"] == ["__single__"]


@pytest.mark.parametrize(
    "text, name",
    [("H", "hourly"), ("h", "hourly"), ("hour", "hourly"), ("hourly", "hourly"),
     ("D", "daily"), ("d", "daily"), ("day", "daily"), ("daily", "daily"),
     ("W", "weekly"), ("w", "weekly"), ("week", "weekly"), ("weekly", "weekly")],
)
def test_frequency_texts(text, name):
    assert ForecastFrame([("s", "2024-01-01", 1.0)], text).frequency() == name


@pytest.mark.parametrize("text", ["Daily", " daily", "daily ", "", "monthly", "DAY", "M"])
def test_frequency_texts_refused(text):
    with pytest.raises(ValueError) as info:
        ForecastFrame([("s", "2024-01-01", 1.0)], text)
    assert str(info.value) == f'invalid input: unsupported forecast frequency "{text}"; expected H, D, or W'


@pytest.mark.parametrize(
    "text, written",
    [
        ("2024-03-05", "2024-03-05T00:00:00"),
        ("2024-03-05 07:08", "2024-03-05T07:08:00"),
        ("2024-03-05T07:08", "2024-03-05T07:08:00"),
        ("2024-03-05 07:08:09", "2024-03-05T07:08:09"),
        ("2024-03-05T07:08:09", "2024-03-05T07:08:09"),
        ("2024-03-05T07:08:09.5", "2024-03-05T07:08:09"),
        ("2024-03-05 07:08:09.999999999", "2024-03-05T07:08:09"),
        ("  2024-03-05\t", "2024-03-05T00:00:00"),
        ("2024-03-05T07:08:09Z", "2024-03-05T07:08:09"),
        ("2024-03-05T07:08:09+02:00", "2024-03-05T05:08:09"),
        ("2024-03-05T23:30:00-01:00", "2024-03-06T00:30:00"),
        ("2024-02-29", "2024-02-29T00:00:00"),
        ("2024-03-05t07:08:09z", "2024-03-05T07:08:09"),
        ("2024-03-05T00:30:00.5+01:00", "2024-03-04T23:30:00"),
        ("0001-01-01T00:00:00", "0001-01-01T00:00:00"),
        ("9999-12-31 23:59:59.999999999", "9999-12-31T23:59:59"),
    ],
)
def test_timestamp_forms(text, written):
    assert one_row(text).rows() == [("s", written, 1.0)]


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "forecast timestamp must not be empty"),
        ("   ", "forecast timestamp must not be empty"),
        ("2024-13-01", 'forecast timestamp "2024-13-01" is not parseable'),
        (" 2023-02-29 ", 'forecast timestamp " 2023-02-29 " is not parseable'),
        ("2024-01-01T25:00:00", 'forecast timestamp "2024-01-01T25:00:00" is not parseable'),
        ("01/02/2024", 'forecast timestamp "01/02/2024" is not parseable'),
        ("2024-01-01 00", 'forecast timestamp "2024-01-01 00" is not parseable'),
        ("2024-03-05T07:08:09+0100", 'forecast timestamp "2024-03-05T07:08:09+0100" is not parseable'),
        ("2024-03-05T07:08+01:00", 'forecast timestamp "2024-03-05T07:08+01:00" is not parseable'),
        ("2024-01-01\x01", 'forecast timestamp "2024-01-01\\u0001" is not parseable'),
    ],
)
def test_timestamps_refused(text, message):
    with pytest.raises(ValueError) as info:
        one_row(text)
    assert str(info.value) == "invalid input: " + message


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("abc", "D"), {}, TypeError, "argument 'rows': a str is not accepted where a list is expected"),
        ((5, "D"), {}, TypeError, "argument 'rows': 'int' object cannot be converted to 'Sequence'"),
        (([["a", "2024-01-01", 1.0]], "D"), {}, TypeError, "argument 'rows': 'list' object cannot be converted to 'tuple'"),
        (([("a", "2024-01-01")], "D"), {}, TypeError, "argument 'rows': expected tuple of length 3, but got tuple of length 2"),
        (([("a", "2024-01-01", None)], "D"), {}, TypeError, "argument 'rows': must be real number, not NoneType"),
        (([("a", "2024-01-01", "1")], "D"), {}, TypeError, "argument 'rows': must be real number, not str"),
        (([(1, "2024-01-01", 1.0)], "D"), {}, TypeError, "argument 'rows': 'int' object cannot be converted to 'str'"),
        (([("a", "2024-01-01", 1.0)], None), {}, TypeError, "argument 'frequency': 'NoneType' object cannot be converted to 'str'"),
        (([("a", "2024-01-01", 1.0)], "D"), {"timestamp_col": 1}, TypeError, "argument 'timestamp_col': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"static_covariates": "x"}, TypeError,
         "argument 'static_covariates': a str is not accepted where a list is expected"),
        (([("a", "2024-01-01", 1.0)], "D"), {"historical_covariates": [1]}, TypeError, "argument 'historical_covariates': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [[("x", 1.0)]]}, TypeError,
         "argument 'row_covariates': 'list' object cannot be converted to 'dict'"),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [{1: 1.0}]}, TypeError, "argument 'row_covariates': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [{"x": "1"}]}, TypeError, "argument 'row_covariates': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"sample_weights": ["w"]}, TypeError, "argument 'sample_weights': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"sample_weight_col": 2}, TypeError, "argument 'sample_weight_col': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"allow_irregular": None}, TypeError,
         "argument 'allow_irregular': 'NoneType' object cannot be converted to 'bool'"),
        (([("a", "2024-01-01", 1.0)], "D"), {"allow_missing_targets": 1}, TypeError, "argument 'allow_missing_targets': "),
        (([("a", "2024-01-01", 1.0)], "D"), {"allow_missing_covariates": "yes"}, TypeError,
         "argument 'allow_missing_covariates': "),
        # Conversion runs in parameter order, and every conversion before the frequency is parsed.
        (("abc", None), {}, TypeError, "argument 'rows': "),
        (([("a", "2024-01-01", 1.0)], "monthly"), {"allow_irregular": None}, TypeError, "argument 'allow_irregular': "),
        # The frequency comes before every check of the rows.
        (([], "monthly"), {}, ValueError, 'invalid input: unsupported forecast frequency "monthly"; expected H, D, or W'),
        (([("a", "", 1.0)], "monthly"), {}, ValueError, "invalid input: unsupported forecast frequency"),
        (([], "D"), {}, ValueError, "invalid input: forecast frame must contain at least one row"),
        (([("a", "2024-01-01", 1.0)], "D"), {"sample_weights": [1.0]}, ValueError,
         "invalid input: sample_weights require row_covariates"),
        (([], "D"), {"sample_weights": [1.0, 2.0]}, ValueError, "invalid input: sample_weights require row_covariates"),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [{}, {}]}, ValueError,
         "invalid input: row_covariates length must match rows length"),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [], "sample_weights": [1.0]}, ValueError,
         "invalid input: row_covariates length must match rows length"),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [{}], "sample_weights": []}, ValueError,
         "invalid input: forecast sample weights length must match rows length"),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [{}], "sample_weights": [0.0]}, ValueError,
         "invalid input: forecast sample weights must be positive finite values"),
        (([("a", "2024-01-01", 1.0)], "D"), {"row_covariates": [{}], "sample_weights": [math.inf]}, ValueError,
         "invalid input: forecast sample weights must be positive finite values"),
        (([("a", "bad", 1.0)], "D"), {"row_covariates": [{}], "sample_weights": [-1.0]}, ValueError,
         'invalid input: forecast timestamp "bad" is not parseable'),
    ],
)
def test_construction_errors_in_order(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        ForecastFrame(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value).startswith(message)
    if exc is TypeError and message.startswith("argument"):
        assert isinstance(info.value.__cause__, TypeError) or info.value.__cause__ is None


def test_argument_binding_errors():
    with pytest.raises(TypeError, match=r"^ForecastFrame.__new__\(\) missing 2 required positional arguments: 'rows' and 'frequency'$"):
        ForecastFrame()
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'freq'"):
        ForecastFrame([], freq="D")
    with pytest.raises(TypeError, match=r"got multiple values for argument 'rows'"):
        ForecastFrame([], "D", rows=[])


@pytest.mark.parametrize(
    "rows, kwargs, message",
    [
        ([("a", "2024-01-01", math.inf)], {}, "forecast targets must not be infinite"),
        ([("a", "2024-01-01", math.nan)], {}, "forecast targets must be finite unless allow_missing_targets is enabled"),
        ([("a", "2024-01-01", 1.0), ("a", "2024-01-01 00:00:00", 2.0)], {},
         "duplicate forecast timestamp 2024-01-01 00:00:00 for series a"),
        ([("a", "2024-01-01", 1.0), ("a", "2024-01-03", 2.0)], {},
         "irregular forecast frequency for series a between 2024-01-01 00:00:00 and 2024-01-03 00:00:00; expected "),
        ([("a", "2024-01-01", 1.0)], {"static_covariates": ["x", "x"]},
         "static_covariates must not contain duplicate column names"),
        ([("a", "2024-01-01", 1.0)], {"known_future_covariates": [""]},
         "known_future_covariates must not contain empty column names"),
        ([("a", "2024-01-01", 1.0)], {"static_covariates": ["x"], "historical_covariates": ["x"]},
         "forecast covariate columns must belong to only one role"),
        ([("a", "2024-01-01", 1.0)], {"row_covariates": [{"": 1.0}]}, "forecast covariate names must not be empty"),
        ([("a", "2024-01-01", 1.0)], {"row_covariates": [{"x": math.nan}]},
         'forecast covariate "x" for series a at 2024-01-01 00:00:00 must be finite unless allow_missing_covariates is enabled'),
    ],
)
def test_frame_checks(rows, kwargs, message):
    with pytest.raises(ValueError) as info:
        ForecastFrame(rows, "D", **kwargs)
    assert str(info.value).startswith("invalid input: " + message)


def test_flags_relax_the_checks():
    frame = ForecastFrame(
        [("a", "2024-01-01", math.nan), ("a", "2024-01-05", 2.0)],
        "D",
        row_covariates=[{"x": math.nan}, {"x": 1.0}],
        allow_irregular=True,
        allow_missing_targets=np.True_,
        allow_missing_covariates=True,
    )
    rows = frame.rows()
    assert math.isnan(rows[0][2]) and rows[1] == ("a", "2024-01-05T00:00:00", 2.0)
    covariates = frame.row_covariates()
    assert math.isnan(covariates[0]["x"]) and covariates[1] == {"x": 1.0}
    meta = json.loads(frame.metadata_json())
    assert meta["allow_irregular"] and meta["allow_missing_targets"] and meta["allow_missing_covariates"]
    relaxed = ForecastFrame([("a", "2024-01-01", 1.0)], "D", allow_irregular=np.False_)
    assert json.loads(relaxed.metadata_json())["allow_irregular"] is False


def test_metadata_json_reports_names_and_roles():
    frame = ForecastFrame(
        [("a", "2024-01-01 00:00", 1.0), ("a", "2024-01-01 01:00", 2.0)],
        "H",
        timestamp_col="ts",
        target_col="y",
        series_id_col="id",
        static_covariates=("region",),
        known_future_covariates=["promo", "price"],
        historical_covariates=[],
    )
    text = frame.metadata_json()
    meta = json.loads(text)
    assert list(meta) == sorted(meta)
    assert meta == {
        "allow_irregular": False,
        "allow_missing_covariates": False,
        "allow_missing_targets": False,
        "frequency": "hourly",
        "historical_covariates": [],
        "is_panel": True,
        "known_future_covariates": ["promo", "price"],
        "n_rows": 2,
        "series_id_col": "id",
        "series_ids": ["a"],
        "static_covariates": ["region"],
        "target_col": "y",
        "timestamp_col": "ts",
    }
    assert '"known_future_covariates": [\n    "promo",\n    "price"\n  ],' in text


def test_row_covariates_pair_with_rows():
    frame = ForecastFrame(
        [("b", "2024-01-01", 1.0), ("a", "2024-01-01", 2.0)],
        "D",
        row_covariates=[collections.OrderedDict([("z", 1), ("b", 2.5)]), {}],
        sample_weight_col="w",
    )
    # Covariates travel with their row through the sort; names come back in byte order.
    assert frame.rows() == [("a", "2024-01-01T00:00:00", 2.0), ("b", "2024-01-01T00:00:00", 1.0)]
    covariates = frame.row_covariates()
    assert covariates == [{}, {"b": 2.5, "z": 1.0}]
    assert list(covariates[1]) == ["b", "z"]
    assert ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", 1.0)], "D",
                         row_covariates=[{}, {}]).row_covariates() == [{}, {}]


def test_sample_weights_merge_rows_of_one_timestamp():
    rows = [("a", "2024-01-01", 1.0), ("a", "2024-01-02", 7.0), ("a", "2024-01-01", 4.0)]
    with pytest.raises(ValueError, match="^invalid input: duplicate forecast timestamp 2024-01-01 00:00:00 for series a$"):
        ForecastFrame(rows, "D", row_covariates=[{}, {}, {}])
    frame = ForecastFrame(
        rows,
        "D",
        row_covariates=[{"x": 2.0, "w": 9.0}, {"x": 1.0, "w": 9.0}, {"x": 5.0, "w": 9.0}],
        sample_weights=[1.0, 0.5, 2.0],
        sample_weight_col="w",
    )
    assert frame.row_count() == 2
    # Weighted means: target (1*1 + 2*4) / 3 = 3, x (1*2 + 2*5) / 3 = 4; w takes the total weight.
    assert frame.rows() == [("a", "2024-01-01T00:00:00", 3.0), ("a", "2024-01-02T00:00:00", 7.0)]
    assert frame.row_covariates() == [{"w": 3.0, "x": 4.0}, {"w": 0.5, "x": 1.0}]
    # Without a weight column every covariate is averaged.
    plain = ForecastFrame(rows, "D", row_covariates=[{"w": 9.0}, {"w": 3.0}, {"w": 0.0}],
                          sample_weights=[1.0, 0.5, 2.0])
    assert plain.row_covariates() == [{"w": 3.0}, {"w": 3.0}]


def test_frames_build_and_read_from_many_threads():
    rows = [("s%d" % (i % 3), "2024-01-%02d" % (i // 3 + 1), float(i)) for i in range(60)]
    shared = ForecastFrame(rows, "D")
    expected = shared.rows()
    failures = []

    def work():
        try:
            for _ in range(50):
                assert shared.rows() == expected
                assert ForecastFrame(rows[::-1], "D").rows() == expected
        except BaseException as exc:  # noqa: BLE001
            failures.append(exc)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
