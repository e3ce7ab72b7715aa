"""Ctrl-C during OptimizedThetaForecaster.fit's grid search: a search of
millions of (theta, alpha) pairs over a short series stops within a second of
the signal and leaves the instance as it was, however many pairs were left.
The child times the stop from the signal's sending and a calibration loop
beside the call, and the bound stretches by the slowdown the loop saw, as in
test_interrupts.py."""

import os
import select
import signal
import subprocess
import sys
import textwrap

import pytest

from machine_load import bound
from sanitizer_mode import scaled

TESTS = os.path.dirname(os.path.abspath(__file__))


def child_code(delay):
    # 200,000 thetas by 200 alphas: 40 million pairs on 200 daily values, each
    # pair quick, so that a stopped search has tens of millions left to skip.
    # The search's length comes from the grids, so the instance is unfitted
    # before and must stay so.
    return textwrap.dedent(f"""
    import os, signal, sys, threading, time
    import numpy as np
    from venlora import _native
    from machine_load import calibration_seconds, slowdown

    signal.signal(signal.SIGINT, signal.default_int_handler)
    rng = np.random.default_rng(0)
    rows = [("s", str(np.datetime64("2000-01-01") + np.timedelta64(d, "D")),
             float(10 + np.sin(d / 7) + rng.normal())) for d in range(200)]
    frame = _native.ForecastFrame(rows, "D")
    m = _native.OptimizedThetaForecaster(theta_grid=list(np.linspace(1.0, 3.0, 200000)),
                                         alpha_grid=list(np.linspace(0.05, 0.95, 200)))
    def state():
        try:
            return m.metadata_json() + repr(m.predict(3).predictions())
        except ValueError as error:
            return m.metadata_json() + repr(error)
    before = state()
    calibrated = calibration_seconds()
    sent = []
    go = threading.Event()
    def send():
        go.wait()
        time.sleep({delay} * slowdown(calibrated))
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=send, daemon=True).start()
    try:
        print("ready", flush=True)
        go.set()
        m.fit(frame)
        print("finished", flush=True)
        time.sleep(60)
    except KeyboardInterrupt:
        stopped = time.monotonic()
        took = stopped - sent[0] if sent else -1.0
        same = state() == before
        print("interrupted", same, took, calibrated, calibration_seconds(), flush=True)
    """)


def read_line(p, timeout):
    ready, _, _ = select.select([p.stdout], [], [], timeout)
    return p.stdout.readline().strip() if ready else "<nothing>"


@pytest.mark.xdist_group("interrupts")
def test_a_long_theta_grid_search_stops_within_a_second():
    # The signal goes a second into the search (stretched by the slowdown);
    # should the machine ease and the search end first, it goes sooner.
    for delay in (1.0, 0.5, 0.25):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([TESTS] + sys.path))
        p = subprocess.Popen([sys.executable, "-c", child_code(delay)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            assert read_line(p, scaled(120)) == "ready", p.stderr.read()
            line = read_line(p, scaled(120))
            if line == "finished":
                continue
            assert p.wait(timeout=scaled(30)) == 0, p.stderr.read()
        finally:
            p.kill()
            p.wait()
        break
    else:
        pytest.fail("the search ended before every signal")
    word, same, took, *calibrations = line.split()
    assert (word, same) == ("interrupted", "True"), line
    assert 0 <= float(took) < bound(1.0, *map(float, calibrations)), line
