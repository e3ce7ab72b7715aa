"""What docs/errors.md says beside its Ctrl-C promise: the H3 and S2 id readers
read their text without letting go of the interpreter, so that on the regular
interpreter no other Python thread runs while they read, and on the
free-threaded one other threads run on."""

import re
import sys
import sysconfig
import threading
import time
from pathlib import Path

import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "errors.md").read_text())
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and not sys._is_gil_enabled()


@pytest.mark.parametrize("read, text", [
    (venlora.h3_normalize_id_text, " " * 100_000_000 + "8928308280fffff"),
    (venlora.s2_normalize_id_text, "0" * 100_000_000 + "31"),
])
def test_the_id_readers_hold_the_interpreter_while_they_read(read, text):
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    try:
        started = time.monotonic()
        value = read(text)
        ended = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    assert value == (0x8928308280FFFFF if read is venlora.h3_normalize_id_text else 31)
    longest = max(b - a for a, b in zip(ticks, ticks[1:]))
    if FREE_THREADED:
        # The other thread runs on: it ticks all through the call.
        assert len([t for t in ticks if started < t < ended]) >= 3
    else:
        # It waits for the call: its longest pause spans most of it.
        assert longest >= 0.8 * (ended - started)
    assert ("`h3_normalize_id_text` and `s2_normalize_id_text` read their text with no stop point and without "
            "letting go of the interpreter") in PAGE
