"""The typed stub python/venlora/_native.pyi: written by the generator from the
interface data, true to the module, and the stub-only data (descriptions,
annotations) kept out of the module's own texts."""

import importlib.util
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

from interface_data import INTERFACE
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
    text = booster.read_text()
    old = '{ name = "loads", kind = "staticmethod", borrow = "shared", params = "payload"'
    assert old in text
    booster.write_text(text.replace(old, '{ name = "loads", kind = "staticmethod", borrow = "shared", ' + row, 1))
    with pytest.raises(generate.InterfaceError, match=message.replace("[", r"\[").replace("]", r"\]")):
        generate.generate_stub(data)


def test_stubtest_finds_the_stub_true_to_the_module(tmp_path):
    done = _mypy("mypy.stubtest", "venlora._native", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success" in done.stdout


def test_the_examples_type_check_against_the_stub(tmp_path):
    examples = sorted((ROOT / "examples").glob("*.py"))
    assert examples
    # Plain scripts: their own untyped locals are not the point, the library's names, arguments and
    # results are.
    done = _mypy("mypy", "--allow-untyped-globals", "--allow-redefinition-new", "--local-partial-types",
                 *map(str, examples), cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
