"""What docs/development.md says of the tests that bound how soon something
happens: the calibration's quiet-machine figure, and the defaults and files
of scripts/test-loaded, whose tests stretch their bounds by the calibration."""

import re
from pathlib import Path

import machine_load

ROOT = Path(__file__).resolve().parents[2]
PAGE = (ROOT / "docs" / "development.md").read_text()
SCRIPT = (ROOT / "scripts" / "test-loaded").read_text()


def page_text():
    return " ".join(PAGE.split())


def test_the_calibration_figure_is_the_one_the_bounds_use():
    assert f"about {machine_load.QUIET_SECONDS:g} s on a quiet machine" in page_text()


def test_the_loaded_run_defaults_are_the_pages():
    text = page_text()
    cores = re.search(r"VENLORA_LOADED_CORES:-(\d+),(\d+)", SCRIPT).groups()
    assert f"pinned to cores {cores[0]} and {cores[1]} (`VENLORA_LOADED_CORES`)" in text
    rounds = re.search(r"rounds=\$\{1:-(\d+)\}", SCRIPT).group(1)
    assert f"{rounds} rounds in a row by default" in text
    assert SCRIPT.count('taskset -c "$cores" sh -c') == 1 and "for _ in 1 2; do" in SCRIPT  # two busy loops


def test_the_loaded_run_files_are_the_pages_and_calibrate_their_bounds():
    files = re.search(r"files=\((tests/python/.*?)\)", SCRIPT, re.S).group(1).split()
    names = [Path(f).name for f in files]
    listed = re.search(r"Its default files are (.*?)\.(?: |$)", page_text()).group(1)
    assert re.findall(r"`([^`]+)`", listed) == names
    for f in files:
        source = (ROOT / f).read_text()
        assert "from machine_load import" in source, f
        # No stop or refusal is bounded by a fixed wall-clock figure any more.
        assert not re.search(r"(elapsed|- start|- sent)\s*<\s*scaled\(", source), f
