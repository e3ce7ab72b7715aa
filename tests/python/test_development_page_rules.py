"""What docs/development.md says of the tests that bound how soon something
happens: the calibration's quiet-machine figure, the interrupt test's bounds
on CPU time, and the defaults and files of scripts/test-loaded, whose tests
stretch their bounds by the calibration."""

import re
from pathlib import Path

import machine_load
import test_interrupts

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


def test_the_interrupt_tests_cpu_bounds_are_the_pages():
    source = (ROOT / "tests" / "python" / "test_interrupts.py").read_text()
    within = {case[0]: case[-1] for case in test_interrupts.WITHIN_A_SECOND}
    phases = {name for name in within if name.endswith((" reading its candidates", " writing its points"))}
    assert phases and {within[name] for name in phases} == {0.4}
    assert {within[name] for name in set(within) - phases} == {1.0}
    # The wall time stretches by the calibration, the CPU time only by a sanitizer's scale.
    assert "assert elapsed < bound(1.0, *calibrations), line" in source
    assert 'assert cpu < scaled(within) + 2 / os.sysconf("SC_CLK_TCK"), line' in source
    assert "time.process_time()" in source and 'open(f"/proc/{pid}/stat")' in source
    assert ("bounds the CPU time the child spends from the signal to the stop as well: 0.4 s where the signal comes "
            "while a call reads its candidates or writes its points, 1 s elsewhere. That bound is not "
            "stretched by the loop: a busy machine lengthens the wall-clock wait by the stretches in which the child "
            "gets no core, but not the work the child does, which the child reads itself (`time.process_time()`) "
            "where its own thread sends the signal and the parent reads from `/proc` to two clock ticks where the "
            "parent sends it.") in page_text()
