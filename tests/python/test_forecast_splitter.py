import datetime
import json
import threading

import pytest

from venlora import _native

ForecastFrame = _native.ForecastFrame
ForecastFold = _native.ForecastFold
RollingOriginSplitter = _native.RollingOriginSplitter


def day(i):
    return (datetime.date(2024, 1, 1) + datetime.timedelta(days=i)).isoformat()


def daily_frame(n, series=("s",)):
    return ForecastFrame([(s, day(i), float(i)) for s in series for i in range(n)], "D")


def settings(splitter):
    return (splitter.horizon, splitter.step, splitter.min_train_size, splitter.max_train_size, splitter.n_splits,
            splitter.window)


def fold_windows(folds):
    return [(f.fold_id, f.train_start[:10], f.train_end[:10], f.validation_start[:10], f.validation_end[:10])
            for f in folds]


def test_class_shapes():
    assert RollingOriginSplitter.__text_signature__ == (
        '(horizon, step=1, min_train_size=1, max_train_size=None, n_splits=None, window="expanding")'
    )
    assert RollingOriginSplitter.expanding.__text_signature__ == "(horizon, min_train_size)"
    assert RollingOriginSplitter.sliding.__text_signature__ == "(horizon, min_train_size, max_train_size)"
    assert RollingOriginSplitter.split.__text_signature__ == "($self, frame)"
    assert RollingOriginSplitter.n_splits_for_frame.__text_signature__ == "($self, frame)"
    assert ForecastFold.__doc__ is None
    with pytest.raises(TypeError):
        ForecastFold()
    splitter = RollingOriginSplitter(3)
    with pytest.raises(AttributeError):
        splitter.horizon = 4


def test_constructor_defaults_and_factories():
    assert settings(RollingOriginSplitter(3)) == (3, 1, 1, None, None, "expanding")
    assert settings(RollingOriginSplitter(2, 3, 4, 5, 6, "sliding")) == (2, 3, 4, 5, 6, "sliding")
    assert settings(RollingOriginSplitter(2, max_train_size=None, n_splits=None)) == (2, 1, 1, None, None, "expanding")
    expanding = RollingOriginSplitter.expanding(2, 5)
    sliding = RollingOriginSplitter.sliding(horizon=2, min_train_size=3, max_train_size=4)
    assert type(expanding) is RollingOriginSplitter and type(sliding) is RollingOriginSplitter
    assert settings(expanding) == (2, 1, 5, None, None, "expanding")
    assert settings(sliding) == (2, 1, 3, 4, None, "sliding")
    assert settings(splitter_from_instance()) == (1, 1, 1, None, None, "expanding")


def splitter_from_instance():
    # Static methods called through an instance ignore it.
    return RollingOriginSplitter(7).expanding(1, 1)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: RollingOriginSplitter(0, window="Expanding"), ValueError, "forecast window must be 'expanding' or 'sliding'"),
        (lambda: RollingOriginSplitter(1, window=" sliding"), ValueError, "forecast window must be 'expanding' or 'sliding'"),
        (lambda: RollingOriginSplitter(0), ValueError, "invalid input: forecast horizon must be positive"),
        (lambda: RollingOriginSplitter(1, 0, 0), ValueError, "invalid input: rolling-origin step must be positive"),
        (lambda: RollingOriginSplitter(1, 1, 0), ValueError, "invalid input: min_train_size must be positive"),
        (lambda: RollingOriginSplitter(1, 1, 3, 2, 0, "sliding"), ValueError,
         "invalid input: max_train_size must be greater than or equal to min_train_size"),
        (lambda: RollingOriginSplitter(1, window="sliding", n_splits=0), ValueError,
         "invalid input: sliding forecast windows require max_train_size"),
        (lambda: RollingOriginSplitter(1, n_splits=0), ValueError, "invalid input: n_splits must be positive when provided"),
        (lambda: RollingOriginSplitter.sliding(3, 5, 4), ValueError,
         "invalid input: max_train_size must be greater than or equal to min_train_size"),
        (lambda: RollingOriginSplitter.expanding(0, 1), ValueError, "invalid input: forecast horizon must be positive"),
        (lambda: RollingOriginSplitter(-1), OverflowError, None),
        (lambda: RollingOriginSplitter(1, max_train_size=-2), OverflowError, None),
        (lambda: RollingOriginSplitter(1.0), TypeError, "argument 'horizon': "),
        (lambda: RollingOriginSplitter(1, None), TypeError, "argument 'step': "),
        (lambda: RollingOriginSplitter(1, min_train_size=None), TypeError, "argument 'min_train_size': "),
        (lambda: RollingOriginSplitter(1, window=None), TypeError,
         "argument 'window': 'NoneType' object cannot be converted to 'str'"),
        (lambda: RollingOriginSplitter(1, n_splits="2"), TypeError, "argument 'n_splits': "),
        (lambda: RollingOriginSplitter.sliding(3, 5), TypeError,
         "RollingOriginSplitter.sliding() missing 1 required positional argument: 'max_train_size'"),
        (lambda: RollingOriginSplitter.expanding(3, None), TypeError, "argument 'min_train_size': "),
        (lambda: RollingOriginSplitter(), TypeError,
         "RollingOriginSplitter.__new__() missing 1 required positional argument: 'horizon'"),
    ],
)
def test_constructor_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    if message is not None:
        assert str(info.value) == message or (message.endswith(": ") and str(info.value).startswith(message))


def test_worked_example_of_ten_timestamps():
    frame = daily_frame(10)
    folds = RollingOriginSplitter(2, step=2, min_train_size=3).split(frame)
    assert fold_windows(folds) == [
        ("fold_0000", day(0), day(2), day(3), day(4)),
        ("fold_0001", day(0), day(4), day(5), day(6)),
        ("fold_0002", day(0), day(6), day(7), day(8)),
    ]
    assert [f.train_indices for f in folds] == [[0, 1, 2], [0, 1, 2, 3, 4], [0, 1, 2, 3, 4, 5, 6]]
    assert [f.validation_indices for f in folds] == [[3, 4], [5, 6], [7, 8]]
    assert all(f.horizon == 2 and f.step == 2 for f in folds)
    # With max_train_size 3 the training window keeps the three latest timestamps.
    capped = RollingOriginSplitter(2, step=2, min_train_size=3, max_train_size=3).split(frame)
    assert [(w[1], w[2]) for w in fold_windows(capped)] == [(day(0), day(2)), (day(2), day(4)), (day(4), day(6))]
    assert [f.train_indices for f in capped] == [[0, 1, 2], [2, 3, 4], [4, 5, 6]]
    # n_splits keeps the latest folds and numbers them from 0.
    last = RollingOriginSplitter(2, step=2, min_train_size=3, n_splits=2).split(frame)
    assert fold_windows(last) == [
        ("fold_0000", day(0), day(4), day(5), day(6)),
        ("fold_0001", day(0), day(6), day(7), day(8)),
    ]
    sliding = RollingOriginSplitter.sliding(2, 3, 3).split(frame)
    assert [f.train_indices[0] for f in sliding] == [0, 1, 2, 3, 4, 5]
    assert RollingOriginSplitter(2, step=2, min_train_size=3, n_splits=9).n_splits_for_frame(frame) == 3


def test_fold_json_and_metadata():
    fold = RollingOriginSplitter(2, min_train_size=3).split(daily_frame(5))[0]
    assert fold.to_json() == (
        '{"fold_id":"fold_0000","train_indices":[0,1,2],"validation_indices":[3,4],'
        '"train_start":"2024-01-01T00:00:00","train_end":"2024-01-03T00:00:00",'
        '"validation_start":"2024-01-04T00:00:00","validation_end":"2024-01-05T00:00:00","horizon":2,"step":1}'
    )
    assert "metadata" not in json.loads(fold.to_json())
    assert fold.metadata_json() == (
        '{"origin_timestamp":"2024-01-03T00:00:00","train_size":3,"validation_size":2,'
        '"train_timestamp_count":3,"validation_timestamp_count":2,"series_count":1}'
    )
    assert fold.train_indices is not fold.train_indices and fold.train_indices == [0, 1, 2]


def test_panel_folds_pool_timestamps_across_series():
    rows = [("a", day(i), 1.0) for i in range(6)] + [("b", day(i), 2.0) for i in range(4)]
    frame = ForecastFrame(rows[::-1], "D")  # stored a0..a5 at 0..5, b0..b3 at 6..9
    splitter = RollingOriginSplitter(2, step=2, min_train_size=2)
    folds = splitter.split(frame)
    assert [f.train_indices for f in folds] == [[0, 1, 6, 7], [0, 1, 2, 3, 6, 7, 8, 9]]
    assert [f.validation_indices for f in folds] == [[2, 3, 8, 9], [4, 5]]
    assert [json.loads(f.metadata_json())["series_count"] for f in folds] == [2, 1]
    assert [json.loads(f.metadata_json())["train_size"] for f in folds] == [4, 8]
    assert splitter.n_splits_for_frame(frame) == len(folds) == 2


def test_fold_timestamps_show_their_fraction():
    frame = ForecastFrame(
        [("s", "2024-01-01T00:00:00.5", 1.0), ("s", "2024-01-01T00:00:01", 2.0), ("s", "2024-01-01 00:00:02.000001", 3.0)],
        "H",
        allow_irregular=True,
    )
    folds = RollingOriginSplitter(1).split(frame)
    assert [(f.train_start, f.train_end, f.validation_start, f.validation_end) for f in folds] == [
        ("2024-01-01T00:00:00.500", "2024-01-01T00:00:00.500", "2024-01-01T00:00:01", "2024-01-01T00:00:01"),
        ("2024-01-01T00:00:00.500", "2024-01-01T00:00:01", "2024-01-01T00:00:02.000001", "2024-01-01T00:00:02.000001"),
    ]
    assert json.loads(folds[1].to_json())["validation_end"] == "2024-01-01T00:00:02.000001"
    nanos = ForecastFrame([("s", "2024-01-01T00:00:00.123456789", 1.0), ("s", "2024-01-01T01:00:00.123456789", 2.0)], "H")
    assert RollingOriginSplitter(1).split(nanos)[0].train_start == "2024-01-01T00:00:00.123456789"


@pytest.mark.parametrize(
    "splitter, n, message",
    [
        (RollingOriginSplitter(3), 3, "invalid input: rolling-origin split requires more than 3 distinct timestamps for horizon 3, got 3"),
        (RollingOriginSplitter(2, min_train_size=3), 4,
         "invalid input: rolling-origin split produced no folds: 4 timestamps cannot satisfy min_train_size 3 and horizon 2"),
    ],
)
def test_split_errors(splitter, n, message):
    frame = daily_frame(n)
    for method in (splitter.split, splitter.n_splits_for_frame):
        with pytest.raises(ValueError) as info:
            method(frame)
        assert str(info.value) == message
    one_fold = daily_frame(n + 1)
    assert len(splitter.split(one_fold)) == splitter.n_splits_for_frame(one_fold) == 1


def test_split_argument_errors():
    splitter = RollingOriginSplitter(1)
    with pytest.raises(TypeError, match=r"^argument 'frame': 'int' object cannot be converted to 'ForecastFrame'$"):
        splitter.split(5)
    with pytest.raises(TypeError, match=r"^argument 'frame': 'RollingOriginSplitter' object cannot be converted"):
        splitter.n_splits_for_frame(frame=splitter)
    with pytest.raises(TypeError, match=r"^RollingOriginSplitter.split\(\) missing 1 required positional argument: 'frame'$"):
        splitter.split()
    with pytest.raises(TypeError):
        RollingOriginSplitter.split(5, daily_frame(3))


def test_one_splitter_and_frame_across_threads():
    frame = daily_frame(40, series=("a", "b", "c"))
    splitter = RollingOriginSplitter(3, step=2, min_train_size=5)
    expected = [f.to_json() for f in splitter.split(frame)]
    failures = []

    def work():
        try:
            for _ in range(30):
                assert [f.to_json() for f in splitter.split(frame)] == expected
        except BaseException as exc:  # noqa: BLE001
            failures.append(exc)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == [] and len(expected) == 17
