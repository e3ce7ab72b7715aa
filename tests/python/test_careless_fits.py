"""What a careless user meets when fitting: weights or a learning rate that
make the model non-finite (refused, the previous model kept), a typo that
makes the fit endless (Ctrl-C must stop it), more threads than the machine
has (no noise on stderr). Each case runs over every class in model_cases that
can meet it: an endless setting, a thread count of its own, sample weights."""

import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from machine_load import bound
from model_cases import X, cases_where
from sanitizer_mode import scaled

TESTS = os.path.dirname(os.path.abspath(__file__))


def child(code):
    """A Python child running `code` with the same interpreter and package."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([TESTS] + sys.path))
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def read_line(p, timeout):
    ready, _, _ = select.select([p.stdout], [], [], timeout)
    return p.stdout.readline().strip() if ready else "<nothing>"


@pytest.mark.xdist_group("timing")
@pytest.mark.parametrize("case", cases_where(lambda c: c.endless is not None, "sigint"))
def test_sigint_stops_an_endless_fit_and_keeps_the_instance(case):
    p = child(f"""
        import signal, sys, time
        from machine_load import calibration_seconds
        from model_cases import CASES
        # As in an interactive interpreter, whatever this test runner inherited.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        case = next(c for c in CASES if c.name == {case.name!r})
        m = case.make(**case.endless)
        calibrated = calibration_seconds()
        print("fitting", flush=True)
        try:
            case.fit(m)
        except KeyboardInterrupt:
            stopped = time.monotonic()
            print(stopped, calibrated, calibration_seconds(), flush=True)
            # Nothing of the stopped fit was committed.
            try:
                case.predict(m)
                print("interrupted but fitted", flush=True)
            except Exception as exc:
                print("interrupted", (type(exc).__name__, str(exc)) == case.unfitted, flush=True)
            sys.exit(0)
        print("finished", flush=True)
    """)
    try:
        assert read_line(p, scaled(60)) == "fitting", p.stderr.read()
        time.sleep(0.5)  # well inside the endless fit
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        timing = read_line(p, scaled(30))
        line = read_line(p, scaled(30))
        assert p.wait(timeout=scaled(30)) == 0, p.stderr.read()
    finally:
        p.kill()
        p.wait()
    assert line == "interrupted True", timing
    # Rounds of this size take milliseconds; the signal is seen within a poll.
    # The child times the stop on the system's monotonic clock, as the parent
    # timed the sending, and calibrates the bound to the machine's load.
    stopped, *calibrations = (float(x) for x in timing.split())
    assert stopped - sent < bound(1.0, *calibrations), timing


@pytest.mark.parametrize("case", cases_where(lambda c: c.threaded))
def test_more_threads_than_the_machine_fit_quietly(case):
    n = 8 * (os.cpu_count() or 1) + 3
    p = child(f"""
        from model_cases import CASES
        case = next(c for c in CASES if c.name == {case.name!r})
        small = case.fitted(n_threads=1)
        big = case.fitted(n_threads={n})
        assert case.predict(big) == case.predict(small)
        print("ok")
    """)
    out, err = p.communicate(timeout=120)
    assert (out, err) == ("ok\n", "")


WEIGHT_SUM = "invalid input: sample weights must have a positive finite sum"
NON_FINITE = "invalid input: fit produced non-finite values; learning_rate or sample_weight is too large"
NON_FINITE_FITS = [
    ("zero weights", {}, np.zeros(len(X)), {WEIGHT_SUM}),
    ("weights summing past the largest double", {}, np.full(len(X), 1e308), {WEIGHT_SUM}),
    # The classifier's and ranker's objectives already refuse the overflowing
    # scores of their second round.
    ("learning rate of 1e308", {"learning_rate": 1e308}, None,
     {NON_FINITE, "invalid input: objective raw predictions must be finite",
      "invalid input: ranking scores must be finite"}),
]


@pytest.mark.parametrize("case", cases_where(lambda c: c.weighted))
@pytest.mark.parametrize("what,settings,weights,message", NON_FINITE_FITS, ids=[f[0] for f in NON_FINITE_FITS])
def test_a_fit_that_would_be_non_finite_is_refused_and_the_model_kept(case, what, settings, weights, message):
    m = case.make(**settings)
    previous = None
    if not settings:  # settings that spoil every fit leave no earlier model to keep
        case.fit(m)
        previous = case.predict(m)
    with pytest.raises(ValueError) as refused:
        case.fit(m, sample_weight=weights)
    assert str(refused.value) in message
    if previous is None:
        with pytest.raises(RuntimeError, match="is not fitted"):
            case.predict(m)
    else:
        assert case.predict(m) == previous
