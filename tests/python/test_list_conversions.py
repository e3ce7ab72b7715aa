"""The shared list conversions: rows of floats and lists of index pairs read
from any sequence of numbers with the values and errors of an item-by-item
conversion, lists that other threads change, rows built back, and Ctrl-C
while a long table is read."""
import gc
import signal
import sys
import threading
import time

import numpy as np
import pytest

F32 = np.float32


class FloatLike:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class SubFloat(float):
    def __float__(self):  # never asked: a float's own value is read
        return 99.0


class SubInt(int):
    pass


class SubTuple(tuple):
    pass


def identity(native, rows, width):
    """The rows through a dense layer of the identity: the values read, as float32."""
    w = np.eye(width).ravel().tolist()
    return native.accelerator_dense_layer_value(rows, w, [0.0] * width)


def test_rows_of_every_kind_of_number_read_as_their_float32_value(native):
    items = [1.5, 3, -7, SubFloat(2.25), SubInt(5), True, FloatLike(0.1), np.float64(1e-3), np.float32(4.5),
             np.int64(-9), 2 ** 60, 0.1, 1e-50]
    want = [float(F32(float.__float__(x) if isinstance(x, float) else float(x))) for x in items]
    for rows in ([items], [tuple(items)], (items,), [np.array(items, dtype=object)]):
        assert identity(native, rows, len(items)) == [want]
    # A table comes back bit for bit, from rows of every sequence type.
    x = np.random.default_rng(3).standard_normal((300, 7)).astype(F32)
    table = x.tolist()
    for rows in (table, [tuple(r) for r in table], tuple(table), x, list(x)):
        assert identity(native, rows, 7) == table
    # The rows built are ordinary lists, seen by the cycle collector.
    out = identity(native, table, 7)
    assert gc.is_tracked(out) and all(gc.is_tracked(r) for r in out)
    out[0].append(out)
    del out
    gc.collect()


@pytest.mark.parametrize("rows, exc, text", [
    ("ab", TypeError, "argument 'features': a str is not accepted where a list is expected"),
    ([[1.0], "ab"], TypeError, "argument 'features': a str is not accepted where a list is expected"),
    ([[1.0], 5], TypeError, "argument 'features': 'int' object cannot be converted to 'Sequence'"),
    ([[1.0, None]], TypeError, "argument 'features': must be real number, not NoneType"),
    ([[1.0], (2.0, "x")], TypeError, "argument 'features': must be real number, not str"),
    ([[1.0, 2 ** 1024]], OverflowError, "int too large to convert to float"),
    ([[1.0, SubInt(2 ** 1024)]], OverflowError, "int too large to convert to float"),
    ([[FloatLike("no")]], TypeError, "argument 'features': FloatLike.__float__ returned non-float (type str)"),
])
def test_bad_rows_raise_what_an_item_by_item_conversion_raises(native, rows, exc, text):
    with pytest.raises(exc) as info:
        native.accelerator_dense_layer_value(rows, [1.0], [0.0])
    assert str(info.value) == text


@pytest.mark.parametrize("pairs, exc, text", [
    ([(0, 1), [0, 1]], TypeError, "argument 'pairs': 'list' object cannot be converted to 'tuple'"),
    ([(0, 1), (0, 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([(0,)], ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ([(0, -1)], OverflowError, "can't convert negative int to unsigned"),
    ([(0, 2 ** 64)], OverflowError, "int too big to convert"),
    ([(0, 1.0)], TypeError, "argument 'pairs': 'float' object cannot be interpreted as an integer"),
    ([(SubInt(-1), 0)], OverflowError, "can't convert negative int to unsigned"),
    ("ab", TypeError, "argument 'pairs': a str is not accepted where a list is expected"),
])
def test_bad_pairs_raise_what_an_item_by_item_conversion_raises(native, pairs, exc, text):
    with pytest.raises(exc) as info:
        native.accelerator_pair_sigmoid_scores_value([[1.0], [2.0]], pairs)
    assert str(info.value) == text


def test_pairs_of_every_kind_of_index_are_read(native):
    e = [[0.5], [-1.0], [2.0]]
    plain = native.accelerator_pair_sigmoid_scores_value(e, [(0, 1), (2, 2), (1, 0)])
    for pairs in ([SubTuple((0, 1)), (np.int64(2), Index(2)), (SubInt(1), False)], ((0, 1), (2, 2), (1, 0))):
        assert native.accelerator_pair_sigmoid_scores_value(e, pairs) == plain
    assert plain[0] == pytest.approx(1.0 / (1.0 + np.exp(0.5)))


def test_a_list_changed_by_another_thread_is_read_without_a_fault(native):
    # Rows are appended, replaced and removed while they are read: every call
    # reads some consistent rows or raises what the changed items raise.
    rows = [[float(i)] * 8 for i in range(2000)]
    stop = threading.Event()

    def mutate():
        k = 0
        while not stop.is_set():
            k += 1
            rows.append([1.0] * 8)
            rows[k % len(rows)] = [2.0] * 8
            rows[k % 7][k % 8] = float(k)
            del rows[-1]

    t = threading.Thread(target=mutate)
    t.start()
    try:
        for _ in range(200):
            out = identity(native, rows, 8)
            assert all(len(r) == 8 for r in out)
    finally:
        stop.set()
        t.join()


@pytest.fixture
def alarm_in_10ms():

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    yield lambda: signal.setitimer(signal.ITIMER_REAL, 0.01)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def test_ctrl_c_stops_reading_a_long_table(native, alarm_in_10ms):
    # The alarm falls inside the reading of the rows: the call stops there,
    # before the refusal of its back end that would follow the reading.
    rows = [[0.5, 1.5]] * 2_000_000
    caught = []
    try:
        try:
            alarm_in_10ms()
            native.accelerator_dense_layer_value(rows, [1.0], [0.0], backend="no-such-backend")
        except ValueError as refusal:
            caught.append(refusal)
            time.sleep(1.0)  # the alarm interrupts this sleep
    except KeyboardInterrupt as interrupt:
        caught.append(interrupt)
    assert [type(e) for e in caught] == [KeyboardInterrupt]
    assert caught[0].__context__ is None
