import threading
import time
import weakref

import pytest

from machine_load import bound, calibration_seconds
from sanitizer_mode import scaled
from venlora import _native


def test_type_object_shape():
    cls = _native.ForecastMetricSet
    assert cls.__module__ == "builtins" and cls.__qualname__ == "ForecastMetricSet"
    assert cls.__text_signature__ == "(mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None)"
    assert cls.__doc__ == ""
    assert cls.to_json.__doc__ is None and cls.to_json.__text_signature__ == "($self)"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    m = cls()
    with pytest.raises(AttributeError):
        m.extra = 1
    with pytest.raises(AttributeError):
        m.mae = 2.0
    with pytest.raises(TypeError):
        weakref.ref(m)
    assert m != cls() and m == m and hash(m) == hash(m)
    assert repr(m).startswith("<builtins.ForecastMetricSet object at ")
    with pytest.raises(TypeError):
        m.to_json(1)


def test_wrong_receiver_is_refused():
    with pytest.raises(TypeError):
        _native.ForecastMetricSet.to_json(5)


def test_constructor_argument_errors():
    with pytest.raises(TypeError, match=r"^ForecastMetricSet.__new__\(\) got an unexpected keyword argument 'x'$"):
        _native.ForecastMetricSet(x=1)
    with pytest.raises(TypeError, match=r"^argument 'mae': "):
        _native.ForecastMetricSet(None)
    assert _native.ForecastMetricSet(mase=None).mase is None


def test_probe_classes_are_builtins(hooks):
    assert hooks.BorrowProbe.__module__ == "builtins"
    with pytest.raises(TypeError, match=r"^argument 'seconds': "):
        hooks.BorrowProbe().hold("x")


def run_in_thread(fn):
    out = {}

    def target():
        while True:
            try:
                out["value"] = fn()
                return
            except RuntimeError as exc:
                # The main thread's probe held a borrow before this call began: try again.
                if str(exc) not in ("Already borrowed", "Already mutably borrowed"):
                    out["error"] = exc.with_traceback(None)
                    return
            except BaseException as exc:  # noqa: BLE001
                out["error"] = exc.with_traceback(None)
                return

    t = threading.Thread(target=target)
    t.start()
    return t, out


def wait_until_refused(call, message, deadline=10.0):
    """Calls `call` until it is refused with `message` (another thread holds a borrow)."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            call()
        except RuntimeError as exc:
            assert str(exc) == message
            return True
        time.sleep(0.005)
    return False


@pytest.mark.xdist_group("timing")
def test_exclusive_borrow_refuses_at_once(hooks):
    probe = hooks.BorrowProbe()
    # Long enough that a loaded machine cannot end the hold before the checks below.
    t, out = run_in_thread(lambda: probe.hold(4.0))
    assert wait_until_refused(lambda: probe.read(0), "Already mutably borrowed")
    start = time.monotonic()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        probe.hold(0)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.read(0)
    elapsed = time.monotonic() - start
    assert elapsed < bound(1.0, calibration_seconds()), "a conflicting borrow must fail at once"
    # Argument errors are reported before the receiver is looked at.
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        probe.read(secs=0)
    t.join()
    assert out == {"value": 1}
    assert probe.read(0) == 1 and probe.hold(0) == 2


def test_shared_borrows_run_together(hooks):
    probe = hooks.BorrowProbe()
    threads = [run_in_thread(lambda: probe.read(3.0)) for _ in range(4)]
    assert wait_until_refused(lambda: probe.hold(0), "Already borrowed")
    for t, out in threads:
        t.join()
        assert "error" not in out
    assert probe.read(0) == probe.hold(0) - 1


def test_failed_call_releases_its_borrow(hooks):
    probe = hooks.BorrowProbe()
    with pytest.raises(TypeError):
        probe.hold(None)
    assert probe.hold(0) == 1


def test_thread_bound_instance_refuses_other_threads(hooks):
    owned = hooks.OwnedProbe()
    assert owned.value() == 0
    t, out = run_in_thread(owned.value)
    t.join()
    err = out["error"]
    assert type(err).__name__ == "NativeInternalError"
    assert "_native::NativeOwnedProbe is unsendable, but sent to another thread" in str(err)
    assert len(str(err).splitlines()) == 3
    assert owned.value() == 0


def test_registered_classes_follow_the_class_table():
    from interface_data import CLASSES

    assert len(CLASSES) == 72
    assert sum(len(c["methods"]) for c in CLASSES.values()) == 383
    assert sum(len(c["getters"]) for c in CLASSES.values()) == 160
    for name in _native.__all__:
        cls = getattr(_native, name)
        if not isinstance(cls, type):
            continue
        row = CLASSES[name]
        if row["constructor"] is None:
            assert cls.__doc__ is None
            with pytest.raises(TypeError):
                cls()
        else:
            assert cls.__text_signature__ == f"({row['constructor']})"
        own = {k for k, v in vars(cls).items() if not k.startswith("__")}
        table = {m[0] for m in row["methods"]} | set(row["getters"])
        assert own <= table, f"{name} offers callables outside its table: {own - table}"
        for method, kind, params, _exclusive in row["methods"]:
            if method not in own:
                continue
            receiver = {"Method": "$self", "NoArgsMethod": "$self", "ClassMethod": "$cls", "StaticMethod": ""}[kind]
            expected = ", ".join(p for p in (receiver, params) if p)
            assert getattr(cls, method).__text_signature__ == f"({expected})", (name, method)
            raw = vars(cls)[method]
            kinds = {"ClassMethod": "classmethod_descriptor", "StaticMethod": "staticmethod"}
            assert type(raw).__name__ == kinds.get(kind, "method_descriptor"), (name, method)
        for getter in row["getters"]:
            if getter in own:
                assert type(vars(cls)[getter]).__name__ == "getset_descriptor"
        if name in ("VenloraRegressor", "VenloraClassifier"):
            assert set(row["getters"]) <= own, f"{name} lacks {set(row['getters']) - own}"
