"""The neural and lane panels at the edge of what they can fit: quantiles
from fewer than two pooled training residuals are refused (one residual has
no spread, and every band would have width 0), while panels with two or more
fit; and a trend whose ridge matrix cannot be held is refused before it is
allocated, under an address-space limit too."""

import datetime
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import venlora
from sanitizer_mode import ADDRESS

START = datetime.date(2024, 1, 1)
FEW = ("invalid input: quantiles other than 0.5 need at least 2 finite training residuals, the fit has 1; "
       "give more rows or lower n_lags or n_forecasts")


def day(d):
    return (START + datetime.timedelta(days=int(d))).isoformat()


def frame(lengths, seed=0):
    rng = np.random.default_rng(seed)
    return venlora.ForecastFrame([(sid, day(d), float(20 + rng.standard_normal())) for sid, n in lengths.items()
                                  for d in range(n)], "D")


KINDS = {
    "panel": lambda **k: venlora.NeuralPanelForecaster(backend="cpu", **k),
    "lane": lambda **k: venlora.LaneNeuralPanelForecaster(embedding_dim=2, backend="cpu", **k),
}


# (series lengths, settings, residuals the fit pools): one window of one
# step is the fewest any fit accepts.
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("lengths,settings,refused", [
    ({"a:b": 9}, {}, True),                                   # n_lags 8, one window
    ({"a:b": 4}, dict(n_lags=3), True),
    ({"a:b": 10}, {}, False),                                 # two windows
    ({"a:b": 9, "c:d": 9}, {}, False),                        # one window in each of two series
    ({"a:b": 5}, dict(n_lags=3, n_forecasts=2), False),       # one window of two steps
])
def test_quantiles_need_two_pooled_residuals(kind, lengths, settings, refused):
    m = KINDS[kind](quantiles=[0.1, 0.9], **settings)
    if refused:
        with pytest.raises(ValueError) as info:
            m.fit(frame(lengths))
        assert str(info.value) == FEW
        # The point forecast alone needs no spread: the same rows fit.
        KINDS[kind](quantiles=[0.5], **settings).fit(frame(lengths))
        KINDS[kind](**settings).fit(frame(lengths))
    else:
        m.fit(frame(lengths))
        lo, mid, hi = json.loads(m.quantiles_json(1))["series"]["a:b"][0]
        assert lo <= mid <= hi and hi > lo


def test_a_refused_refit_keeps_the_fitted_model():
    m = venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu")
    m.fit(frame({"s": 30}))
    saved = m.to_json()
    with pytest.raises(ValueError, match="need at least 2 finite training residuals"):
        m.fit(frame({"s": 9}, seed=1))
    assert m.to_json() == saved


CHILD = """
import datetime, resource
import venlora
start = datetime.date(2024, 1, 1)
rows = [("a:b", (start + datetime.timedelta(days=d)).isoformat(), 20.0 + (d % 7)) for d in range(70)]
frame = venlora.ForecastFrame(rows, "D")
def mapped():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * resource.getpagesize()
{limit}
for make in (venlora.NeuralPanelForecaster, lambda **k: venlora.LaneNeuralPanelForecaster(embedding_dim=2, **k)):
    try:
        make(n_changepoints=1000000, backend="cpu").fit(frame)
        print("fitted")
    except Exception as exc:
        print(type(exc).__name__, exc)
"""


@pytest.mark.xdist_group("machine")
def test_a_trend_ridge_too_large_to_hold_is_refused_before_it_is_allocated():
    # 10**6 changepoints make a normal matrix of (10**6 + 2)**2 doubles, 8e12
    # bytes, from a trend design of 70 rows: refused by the check, never by
    # an allocation that fails (or, without a limit, kills the process).
    limit = "pass" if ADDRESS else ("resource.setrlimit(resource.RLIMIT_AS, "
                                    "(mapped() + 2**30, resource.RLIM_INFINITY))")
    code = textwrap.dedent(CHILD).format(limit=limit)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr[-2000:]
    message = ("ValueError invalid input: invalid argument: trend ridge normal matrix of 1000004000004 values "
               "cannot be allocated")
    assert p.stdout.splitlines() == [message, message]
