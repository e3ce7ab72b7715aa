"""The typed stub python/venlora/_native.pyi: written by the generator from the
interface data, true to the module, and the stub-only data (descriptions,
annotations) kept out of the module's own texts."""

import importlib.util
import subprocess
import sys
import tomllib
import types
import typing

import numpy as np
import pytest

from interface_data import INTERFACE
from model_cases import CASES
from sanitizer_mode import SANITIZER
from venlora import _native

ROOT = INTERFACE.parent
STUB = ROOT / "python" / "venlora" / "_native.pyi"
spec = importlib.util.spec_from_file_location("interface_generate_for_stubs", INTERFACE / "generate.py")
generate = importlib.util.module_from_spec(spec)
spec.loader.exec_module(generate)

STUB_KEYS = ("summary", "returns", "types", "constructor_types")


def _mypy(*args, cwd):
    pytest.importorskip("mypy", reason="mypy is installed by scripts/bootstrap")
    # The cache goes to the test's own folder, never into the checkout.
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=600)


def test_the_stub_is_the_generators_output():
    assert STUB.read_text() == generate.generate_stub(INTERFACE), \
        "python/venlora/_native.pyi is stale: run .venv/bin/python interface/generate.py --stub interface " \
        "python/venlora/_native.pyi"
    assert (STUB.parent / "py.typed").exists()


class _WithoutStubKeys:
    """tomllib as the generator sees it, with every stub-only key dropped after parsing."""
    TOMLDecodeError = tomllib.TOMLDecodeError
    dropped = 0

    @classmethod
    def loads(cls, text):
        data = tomllib.loads(text)
        cls.dropped += "parameters" in data
        data.pop("parameters", None)
        for entry in data.get("function", []) + data.get("class", []):
            for item in [entry] + entry.get("callables", []):
                for key in STUB_KEYS:
                    cls.dropped += key in item
                    item.pop(key, None)
        return data


def test_the_cxx_tables_do_not_read_the_stub_keys(monkeypatch):
    with_keys = generate.generate(INTERFACE, None)
    monkeypatch.setattr(generate, "tomllib", _WithoutStubKeys)
    assert generate.generate(INTERFACE, None) == with_keys
    # Every class and function carries its description, so the comparison above saw them.
    assert _WithoutStubKeys.dropped >= len(_native.__all__)


def test_the_descriptions_stay_out_of_the_module():
    order, families, _ = generate.load(INTERFACE)
    rows = {e["name"]: e for data in families.values() for e in data.get("function", []) + data.get("class", [])}
    for name in _native.__all__:
        row, obj = rows[name], getattr(_native, name)
        assert row.get("summary"), f"{name} has no one-line description in interface/*.toml"
        if isinstance(obj, type):
            assert obj.__doc__ == ("" if "constructor" in row else None), name
            for k in row["callables"]:
                if k["kind"] != "getter" and k["name"] in vars(obj):
                    assert getattr(obj, k["name"]).__doc__ == k.get("doc"), (name, k["name"])
        else:
            assert obj.__doc__ == row.get("doc"), name


BAD = [
    # (what is wrong, the row's text, what the generator says)
    ("types for a parameter it lacks", 'params = "payload", types = { paylod = "str" }',
     "types for parameters it does not have: ['paylod']"),
    ("a summary over two lines", 'params = "payload", summary = "one\\ntwo"', "a summary is one line of plain text"),
]


@pytest.mark.parametrize("what, row, message", BAD, ids=[b[0] for b in BAD])
def test_the_stub_generator_refuses_inconsistent_data(tmp_path, what, row, message):
    data = tmp_path / "interface"
    data.mkdir()
    for path in INTERFACE.glob("*.toml"):
        (data / path.name).write_text(path.read_text())
    booster = data / "booster.toml"
    lines = booster.read_text().splitlines()
    at = next(i for i, line in enumerate(lines) if line.startswith('  { name = "loads", kind = "staticmethod"'))
    lines[at] = '  { name = "loads", kind = "staticmethod", borrow = "shared", ' + row + " },"
    booster.write_text("\n".join(lines) + "\n")
    with pytest.raises(generate.InterfaceError, match=message.replace("[", r"\[").replace("]", r"\]")):
        generate.generate_stub(data)


def test_stubtest_finds_the_stub_true_to_the_module(tmp_path):
    done = _mypy("mypy.stubtest", "venlora._native", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success" in done.stdout


def test_the_examples_type_check_against_the_stub(tmp_path):
    # A static check of one .pyi file, alike under either interpreter. Where mypy runs interpreted (it
    # ships no compiled build for the free-threaded one), NumPy 2.6's array annotations take it many
    # minutes; the regular suite's compiled mypy checks the same files.
    checker = importlib.util.find_spec("mypy.checker")
    if checker is not None and checker.origin.endswith(".py"):
        pytest.skip("mypy is interpreted here; the compiled mypy of the regular suite checks the examples")
    # A sanitizer changes nothing a static check reads, and on a loaded machine the check alone takes
    # most of its guard there: the plain suites run it.
    if SANITIZER:
        pytest.skip(f"a static check of the .pyi file, the same without {SANITIZER}: the plain suites run it")
    examples = sorted((ROOT / "examples").glob("*.py"))
    assert examples
    # Plain scripts: their own untyped locals are not the point, the library's names, arguments and
    # results are.
    done = _mypy("mypy", "--allow-untyped-globals", "--allow-redefinition-new", "--local-partial-types",
                 *map(str, examples), cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


# The names the stub's annotations use, as its header defines them.
ANNOTATION_NAMES = {name: getattr(_native, name) for name in _native.__all__}
exec(generate.STUB_HEADER, ANNOTATION_NAMES)


def _conforms(value, annotation):
    """Whether a run-time value is of an annotation's type (the forms the interface files use)."""
    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if annotation is typing.Any:
        return True
    if annotation is None or annotation is type(None):
        return value is None
    if origin in (typing.Union, types.UnionType):
        return any(_conforms(value, a) for a in args)
    if origin is list:
        return isinstance(value, list) and all(_conforms(v, args[0]) for v in value)
    if origin is tuple:
        return isinstance(value, tuple) and len(value) == len(args) and all(map(_conforms, value, args))
    if origin is dict:
        return isinstance(value, dict) and all(_conforms(k, args[0]) and _conforms(v, args[1])
                                               for k, v in value.items())
    if origin is np.ndarray:
        return isinstance(value, np.ndarray) and value.dtype == typing.get_args(args[1])[0]
    if annotation is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, annotation)


def _declared_returns(case):
    order, families, _ = generate.load(INTERFACE)
    row = next(c for data in families.values() for c in data.get("class", []) if c["name"] == case.name)
    return {k["name"]: (k["kind"], eval(k["returns"], ANNOTATION_NAMES)) for k in row["callables"] if "returns" in k}


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_declared_results_hold_at_run_time(case, tmp_path):
    declared = _declared_returns(case)
    model = case.factory() if case.factory else getattr(_native, case.name)(**case.settings)
    stages = [model]
    if case.fit:
        fitted = case.factory() if case.factory else getattr(_native, case.name)(**case.settings)
        case.fit(fitted)
        stages.append(fitted)
    checked = 0
    for m in stages:
        for name, (kind, annotation) in declared.items():
            if kind not in ("getter", "noargs"):
                continue
            try:
                value = getattr(m, name) if kind == "getter" else getattr(m, name)()
            except (ValueError, RuntimeError):
                continue  # refused before a fit
            assert _conforms(value, annotation), (case.name, name, value, annotation)
            checked += 1
    whole = stages[-1]
    if "save" in declared and "load" in declared:
        path = case.path(tmp_path / "model.json")
        assert _conforms(whole.save(path), declared["save"][1])
        assert _conforms(getattr(_native, case.name).load(path), declared["load"][1])
        checked += 2
    if "from_json" in declared:
        assert _conforms(getattr(_native, case.name).from_json(whole.to_json()), declared["from_json"][1])
        checked += 1
    assert checked or not declared
