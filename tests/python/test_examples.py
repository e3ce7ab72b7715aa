"""Every example runs as a user runs it: quietly, within seconds, writing
nothing outside its temporary folder, and printing its one-line summary first;
the demo's family lines cover every example."""

import ast
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
import families  # noqa: E402
from machine_load import bound, calibration_seconds  # noqa: E402

FAMILY_EXAMPLES = sorted(families.EXAMPLES)
# A few seconds each, with room for a busy 2-core machine.
TIME_LIMIT = 30.0


@pytest.mark.parametrize("name", FAMILY_EXAMPLES + ["quickstart"])
def test_example_runs_quietly(name, tmp_path):
    # From an empty folder, with its own temporary root: both stay empty.
    scratch, temporary = tmp_path / "cwd", tmp_path / "tmp"
    scratch.mkdir()
    temporary.mkdir()
    before = calibration_seconds()
    started = time.monotonic()
    done = subprocess.run([sys.executable, str(EXAMPLES / f"{name}.py")], capture_output=True, text=True,
                          timeout=120, cwd=scratch, env=dict(os.environ, TMPDIR=str(temporary)))
    seconds = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert seconds < bound(TIME_LIMIT, before, calibration_seconds())
    assert list(scratch.iterdir()) == [] and list(temporary.iterdir()) == []
    lines = done.stdout.splitlines()
    assert len(lines) >= 2
    if name != "quickstart":
        # The summary: one unindented line naming its family, with figures;
        # then detail lines, indented.
        family, _, figures = lines[0].partition(": ")
        assert family and not family.startswith(" ") and any(c.isdigit() for c in figures)
        assert all(line.startswith("  ") for line in lines[1:])


def test_every_example_has_its_family_line():
    on_disk = sorted(p.stem for p in EXAMPLES.glob("*.py") if p.stem not in ("quickstart", "families"))
    assert FAMILY_EXAMPLES == on_disk
    for name in on_disk:
        tree = ast.parse((EXAMPLES / f"{name}.py").read_text())
        functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
        assert "summary" in functions and "main" in functions, name
        assert ast.unparse(functions["summary"].returns) == "str"
