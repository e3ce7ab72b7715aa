"""The neural and lane panels at the edge of what they can fit: quantiles
from fewer than two pooled training residuals are refused (one residual has
no spread, and every band would have width 0), and so are quantiles from no
more windows than the networks fit weights to a step (the networks can meet
every window, and the band covers next to nothing), while panels with more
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


def met(weights, windows):
    return (f"invalid input: quantiles other than 0.5 need more training windows than the {weights} weights the "
            f"networks fit to each step, the fit has {windows}; give more rows or series or fewer lags")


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


# (series lengths, settings, the refusal or None): one window of one step is
# the fewest any fit accepts, and quantiles need more windows than the
# networks' weights of a step: one per unit feeding the step's output and a
# bias (n_lags + 1 without hidden layers, the last hidden width + 1 with them).
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("lengths,settings,refusal", [
    ({"a:b": 9}, {}, FEW),                                    # n_lags 8, one window
    ({"a:b": 4}, dict(n_lags=3), FEW),
    ({"a:b": 10}, {}, met(9, 2)),                             # two windows
    ({"a:b": 9, "c:d": 9}, {}, met(9, 2)),                    # one window in each of two series
    ({"a:b": 5}, dict(n_lags=3, n_forecasts=2), met(4, 1)),   # one window of two steps
    ({"a:b": 17}, {}, met(9, 9)),
    ({"a:b": 18}, {}, None),                                  # ten windows for nine weights
    ({"a:b": 5, "c:d": 5}, dict(n_lags=3), met(4, 4)),
    ({"a:b": 5, "c:d": 6}, dict(n_lags=3), None),             # unequal series, five windows
    ({"a:b": 8}, dict(n_lags=3, ar_layers=[4]), met(5, 5)),   # the last hidden width counts
    ({"a:b": 9}, dict(n_lags=3, ar_layers=[4]), None),
    ({"a:b": 9}, dict(n_lags=3, ar_layers=[16, 2]), None),    # only the last hidden width
    ({"a:b": 3}, dict(n_lags=0), None),                       # no networks: the trend alone
])
def test_quantiles_need_residuals_the_fit_does_not_meet(kind, lengths, settings, refusal):
    m = KINDS[kind](quantiles=[0.1, 0.9], **settings)
    if refusal:
        with pytest.raises(ValueError) as info:
            m.fit(frame(lengths))
        assert str(info.value) == refusal
        # The point forecast alone needs no spread: the same rows fit.
        KINDS[kind](quantiles=[0.5], **settings).fit(frame(lengths))
        KINDS[kind](**settings).fit(frame(lengths))
    else:
        m.fit(frame(lengths))
        lo, mid, hi = json.loads(m.quantiles_json(1))["series"]["a:b"][0]
        assert lo <= mid <= hi and hi > lo


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("rows,refusal", [(10, met(7, 7)), (11, None)])
def test_a_lagged_regressor_network_adds_its_weights(kind, rows, refusal):
    # n_lags 3 and a lagged regressor of 2 lags: 3 + 1 and 2 + 1 weights.
    rng = np.random.default_rng(0)
    data = venlora.ForecastFrame([("a:b", day(d), float(20 + rng.standard_normal())) for d in range(rows)], "D",
                                 row_covariates=[{"x": float(d % 3)} for d in range(rows)])
    m = KINDS[kind](n_lags=3, lagged_regressors={"x": 2}, quantiles=[0.1, 0.9])
    if refusal:
        with pytest.raises(ValueError) as info:
            m.fit(data)
        assert str(info.value) == refusal
    else:
        m.fit(data)
        lo, _, hi = json.loads(m.quantiles_json(1))["series"]["a:b"][0]
        assert hi > lo


def panel_of(n, rows=9, scale=1.0, level=20.0, seed=0):
    rng = np.random.default_rng(seed)
    values = level + scale * rng.standard_normal((n, rows))
    ids = [f"o{k}:d{k}" for k in range(n)]
    frame = venlora.ForecastFrame([(ids[k], day(d), float(values[k, d])) for k in range(n) for d in range(rows)], "D")
    return frame, ids, level + scale * rng.standard_normal((n, 10))


# Panels of one window per series of 20 + N(0, 1): the networks meet every
# window, and their band, 1e-4 wide or less, held no fresh value. Refused in
# any unit and at any level, the point forecast unchanged by the refusal.
@pytest.mark.parametrize("kind,n", [("panel", 2), ("panel", 3), ("panel", 5), ("lane", 3)])
@pytest.mark.parametrize("scale,level", [(1.0, 20.0), (1e-9, 20e-9), (1e9, 20e9), (1.0, 1e9), (1.0, -1e9)])
def test_one_window_per_series_refuses_its_quantiles(kind, n, scale, level):
    frame, _, _ = panel_of(n, scale=scale, level=level)
    with pytest.raises(ValueError) as info:
        KINDS[kind](quantiles=[0.1, 0.9]).fit(frame)
    assert str(info.value) == met(9, n)
    point = KINDS[kind]()
    point.fit(frame)
    assert len(point.predict(1).predictions()) == n


def test_past_the_weights_the_band_covers_fresh_values():
    # Ten and twenty series of nine rows give ten and twenty windows for nine
    # weights: they fit, and the band holds a share of fresh draws that grows
    # with the windows.
    shares = []
    for n in (10, 20):
        frame, ids, fresh = panel_of(n)
        m = KINDS["panel"](quantiles=[0.1, 0.9])
        m.fit(frame)
        bands = json.loads(m.quantiles_json(1))["series"]
        lo = np.array([bands[i][0][0] for i in ids])[:, None]
        hi = np.array([bands[i][0][2] for i in ids])[:, None]
        shares.append(np.mean((fresh >= lo) & (fresh <= hi)))
    assert 0.2 < shares[0] < shares[1]


def test_a_refused_refit_keeps_the_fitted_model():
    m = venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu")
    m.fit(frame({"s": 30}))
    saved = m.to_json()
    with pytest.raises(ValueError, match="need at least 2 finite training residuals"):
        m.fit(frame({"s": 9}, seed=1))
    assert m.to_json() == saved
    with pytest.raises(ValueError, match="need more training windows than the 9 weights"):
        m.fit(frame({"s": 12}, seed=1))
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
