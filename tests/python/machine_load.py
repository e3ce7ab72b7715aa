"""How much slower the machine runs at the moment than a quiet one, for the
tests that bound how soon something happens. A fixed loop of interpreter work
is timed where the bound applies (in the child process that makes the call,
next to the call), and a bound stretches by as much as the loop took longer
than on a quiet machine: on a loaded machine the call and the loop slow down
alike, while a call that misses its bound by seconds still misses it."""

import time

from sanitizer_mode import scaled

# What calibration_seconds() takes on a quiet machine, on either interpreter.
QUIET_SECONDS = 0.08


def calibration_seconds():
    """The seconds of a fixed loop of interpreter work, run now."""
    start = time.perf_counter()
    total = 0
    for i in range(1_500_000):
        total += i % 7
    return time.perf_counter() - start


def slowdown(*calibrations):
    """How many times slower than a quiet machine the calibrations ran (1 at least)."""
    return max([1.0] + [c / QUIET_SECONDS for c in calibrations])


def bound(seconds, *calibrations):
    """A bound of `seconds` on a quiet machine, stretched by the slowdown the calibrations saw."""
    return scaled(seconds) * slowdown(*calibrations)
