import numpy as np
import pytest

from venlora import _native

SERIES = [("a", [1.0, 2.0, 3.0], [4.0, 5.0], [5.0, 5.0], 2.0)]

TYPE_ERRORS = [
    (lambda: _native.wrmsse_value(),
     "wrmsse_value() missing 1 required positional argument: 'series'"),
    (lambda: _native.wrmsse_value([1.0], 1, 2),
     "wrmsse_value() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: _native.aggregate_equal_level_wrmsse_value([], 2),
     "aggregate_equal_level_wrmsse_value() takes 1 positional arguments but 2 were given"),
    (lambda: _native.ordered_nonnegative_weights_value(["a"], [], 3),
     "ordered_nonnegative_weights_value() takes 2 positional arguments but 3 were given"),
    (lambda: _native.wrmsse_value([1.0], series=[2.0]),
     "wrmsse_value() got multiple values for argument 'series'"),
    (lambda: _native.wrmsse_value([1.0], period=1),
     "wrmsse_value() got an unexpected keyword argument 'period'"),
    (lambda: _native.ordered_nonnegative_weights_value(),
     "ordered_nonnegative_weights_value() missing 2 required positional arguments: 'ids' and 'raw_weights'"),
    (lambda: _native.wrmsse_value("abc"),
     "argument 'series': a str is not accepted where a list is expected"),
    (lambda: _native.wrmsse_value(5),
     "argument 'series': 'int' object cannot be converted to 'Sequence'"),
    (lambda: _native.wrmsse_value([["a", [1.0, 2.0], [1.0], [1.0], 1.0]]),
     "argument 'series': 'list' object cannot be converted to 'tuple'"),
    (lambda: _native.wrmsse_value([(1, [1.0, 2.0], [1.0], [1.0], 1.0)]),
     "argument 'series': 'int' object cannot be converted to 'str'"),
    (lambda: _native.rmsse_scale_value([1.0, "x"]),
     "argument 'train': must be real number, not str"),
    (lambda: _native.rmsse_scale_value([1.0, 2.0], None),
     "argument 'seasonal_period': 'NoneType' object cannot be interpreted as an integer"),
    (lambda: _native.rmsse_scale_value([1.0, 2.0], 1.5),
     "argument 'seasonal_period': 'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("call,message", TYPE_ERRORS)
def test_type_error_texts(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_hook_argument_texts(hooks):
    cases = [
        (lambda: hooks.three_required(), "three_required() missing 3 required positional arguments: 'a', 'b', and 'c'"),
        (lambda: hooks.three_required(1), "three_required() missing 2 required positional arguments: 'b' and 'c'"),
        (lambda: hooks.three_required(1, c=3), "three_required() missing 1 required positional argument: 'b'"),
        (lambda: hooks.two_required(1, 2, 3), "two_required() takes 2 positional arguments but 3 were given"),
        (lambda: hooks.two_required(1, 2, 3, 4), "two_required() takes 2 positional arguments but 4 were given"),
        (lambda: hooks.constructor_like(x=1, z=2),
         "SpatialLagRegressor.__new__() got an unexpected keyword argument 'z'"),
        (lambda: hooks.constructor_like(1, x=2),
         "SpatialLagRegressor.__new__() got multiple values for argument 'x'"),
        (lambda: hooks.constructor_like(1, 2, 3),
         "SpatialLagRegressor.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    assert hooks.two_required(b=2, a=1) is None


def test_overflow_and_value_errors_are_not_wrapped():
    with pytest.raises(OverflowError) as info:
        _native.rmsse_scale_value([1.0, 2.0], -1)
    assert not str(info.value).startswith("argument")
    with pytest.raises(ValueError, match=r"^expected tuple of length 5, but got tuple of length 3$"):
        _native.wrmsse_value([("a", [1.0], [1.0])])


class Index:
    def __index__(self):
        return 2


class Floaty:
    def __float__(self):
        return 2.5


def test_shared_conversions(hooks):
    assert hooks.convert("u64", Index()) == 2
    assert hooks.convert("u64", 2**64 - 1) == 2**64 - 1
    assert hooks.convert("i64", -5) == -5
    assert hooks.convert("f64", Floaty()) == 2.5
    assert hooks.convert("f64", 3) == 3.0
    assert hooks.convert("bool", True) is True
    assert hooks.convert("bool", np.bool_(False)) is False
    assert hooks.convert("text", "héllo") == "héllo"
    assert list(hooks.convert("f64_list", (1, 2.5))) == [1.0, 2.5]
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        hooks.convert("u8", 256)
    with pytest.raises(OverflowError):
        hooks.convert("u64", 2**64)
    with pytest.raises(TypeError, match=r"^argument 'value': 'int' object cannot be converted to 'bool'$"):
        hooks.convert("bool", 1)
    with pytest.raises(TypeError, match=r"^argument 'value': 'bytes' object cannot be converted to 'str'$"):
        hooks.convert("text", b"x")


def test_array_conversions(hooks):
    m = np.arange(6, dtype=np.float64).reshape(2, 3)
    assert hooks.convert("array_f64_2", m) == (6, 15.0)
    assert hooks.convert("array_f64_2", np.asfortranarray(m)) == (6, 15.0)
    assert hooks.convert("array_f64_2", m[:, ::2]) == (4, 0 + 2 + 3 + 5.0)
    assert hooks.convert("array_u64_1", np.array([1, 2], dtype=np.uint64)) == (2, 3.0)
    assert hooks.convert("array_bool_1", np.array([True, False, True])) == (3, 2.0)
    kind = "numpy.ndarray[float64, ndim=2]"
    for bad in (m.ravel(), m.astype(np.float32), [[1.0]]):
        with pytest.raises(TypeError) as info:
            hooks.convert("array_f64_2", bad)
        assert str(info.value).endswith(f"cannot be converted to '{kind}'")
        assert str(info.value).startswith("argument 'value': '")


def test_internal_failure_escapes_except_exception(hooks):
    caught = None
    try:
        try:
            hooks.internal_failure()
        except Exception:  # noqa: BLE001 - must not catch it
            pytest.fail("NativeInternalError was caught as Exception")
    except BaseException as exc:  # noqa: BLE001
        caught = exc
    assert type(caught).__name__ == "NativeInternalError"
    assert type(caught).__qualname__ == "NativeInternalError"
    assert type(caught).__module__ == "venlora_runtime"
    assert type(caught).__bases__ == (BaseException,)
    assert str(caught) == "forced internal failure"
    with pytest.raises(BaseException) as info:
        hooks.internal_failure_opaque()
    assert type(info.value) is type(caught) and "panicked" in str(info.value)


def test_internal_failure_stays_internal_across_python_frames(hooks, capfd):
    def inner():
        hooks.internal_failure()

    with pytest.raises(BaseException) as info:
        hooks.call_and_fetch(inner)
    assert type(info.value).__name__ == "NativeInternalError"
    assert str(info.value) == "forced internal failure"
    assert "Python stack trace below:" in capfd.readouterr().err
    # Ordinary exceptions pass through unchanged.
    with pytest.raises(KeyError):
        hooks.call_and_fetch(lambda: {}["k"])
    assert hooks.call_and_fetch(lambda: 7) == 7


def test_wrapped_argument_errors_keep_their_cause(hooks):
    class Bad:
        def __float__(self):
            raise TypeError("nope") from KeyError("k")

    class SubTypeError(TypeError):
        pass

    class Bad2:
        def __float__(self):
            raise SubTypeError("sub")

    with pytest.raises(TypeError) as info:
        hooks.convert("f64", Bad())
    assert str(info.value) == "argument 'value': nope" and isinstance(info.value.__cause__, KeyError)
    # Only an exact TypeError gets the prefix; a subclass passes unchanged.
    with pytest.raises(SubTypeError, match="^sub$"):
        hooks.convert("f64", Bad2())
