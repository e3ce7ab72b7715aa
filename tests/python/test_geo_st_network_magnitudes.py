"""How far the graph networks' and the graph transformer's numbers reach: the
four networks fit targets up to the double range (scale formed without
overflow) or refuse them at fit, and every recursive forecast is refused,
naming the model and the step, where it leaves the forecast magnitude
guard."""

import json
import re

import numpy as np
import pytest

from venlora import _native
from forecast_bound_reference import step_bound

Frame = _native.GraphTemporalFrame
NETWORKS = [("DCRNNForecaster", {}), ("GraphWaveNetForecaster", dict(lookback=4)),
            ("STAEformerForecaster", dict(lookback=4)), ("PropagationDelayGraphForecaster", {})]
PREFIX = "invalid graph temporal frame: "


def chain_frame(y, horizon=3, frequency="hourly"):
    n = y.shape[1]
    indptr, indices = [0], []
    for i in range(n):
        indices += [j for j in (i - 1, i + 1) if 0 <= j < n]
        indptr.append(len(indices))
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(y.shape[0])), y, indptr, indices,
                            [1.0] * len(indices), horizon, frequency)


def unit_target():
    rng = np.random.default_rng(1)
    return 5 + np.sin(np.arange(96) / 4)[:, None] + 0.3 * rng.standard_normal((96, 6))


def scaled_mean_and_deviation(y):
    """The population mean and deviation formed over y / max|y|."""
    m = np.abs(y).max()
    e = y / m
    return e.mean() * m, np.sqrt(((e - e.mean()) ** 2).mean()) * m


def large_targets():
    y = unit_target()
    one = y.copy()
    one[16, 4] = 1e300
    return {"largest 2.7e154": y / y.max() * 2.7e154, "x 1e200": y * 1e200, "x 1e300": y * 1e300,
            "x 1e307": y * 1e307, "one cell of 1e300": one}


@pytest.mark.parametrize("case", sorted(large_targets()))
@pytest.mark.parametrize("name,settings", NETWORKS)
def test_targets_near_the_double_range_fit_forecast_and_round_trip(name, settings, case, tmp_path):
    y = large_targets()[case]
    cls = getattr(_native, name)
    m = cls(**settings)
    m.fit(chain_frame(y))
    forecast = np.array(m.predict(3))
    assert forecast.shape == (3, 6) and np.all(np.isfinite(forecast))
    record = json.loads(m.to_json())
    mean, deviation = scaled_mean_and_deviation(y)
    assert record["target_mean"] == pytest.approx(mean, rel=1e-12)
    assert record["target_scale"] == pytest.approx(deviation, rel=1e-12)
    assert cls.from_json(m.to_json()).predict(3) == forecast.tolist()
    m.save(str(tmp_path / "m.json"))
    assert cls.load(str(tmp_path / "m.json")).predict(3) == forecast.tolist()
    # In the target's units the forecast stays near the data's level.
    assert np.all(np.abs(forecast) / 100 <= np.abs(y).max())


@pytest.mark.parametrize("name,settings", NETWORKS)
def test_a_target_whose_spread_overflows_is_refused_at_fit_and_the_model_kept(name, settings):
    cls = getattr(_native, name)
    m = cls(**settings)
    m.fit(chain_frame(unit_target()))
    before = m.to_json()
    y = np.full((96, 6), 1.7e308)
    y[5, 2] = -1.7e308
    with pytest.raises(ValueError) as info:
        m.fit(chain_frame(y))
    assert str(info.value) == (PREFIX + name + " cannot hold this target in finite numbers: its spread is beyond "
                               "the double range")
    assert m.to_json() == before


@pytest.mark.parametrize("unit", [1e-9, 1.0, 1e9])
def test_plain_sums_keep_their_bits(unit):
    y = unit_target() * unit
    for name, settings in NETWORKS:
        m = getattr(_native, name)(**settings)
        m.fit(chain_frame(y))
        record = json.loads(m.to_json())
        # The plain sums, as NumPy adds them in time then node order.
        flat = y.ravel()
        total = 0.0
        for v in flat:
            total += v
        mean = total / flat.size
        squares = 0.0
        for v in flat:
            squares += (v - mean) * (v - mean)
        assert record["target_mean"] == mean
        assert record["target_scale"] == np.sqrt(squares / flat.size)


def weekly_chain(nodes, rows, seed):
    rng = np.random.default_rng(seed)
    return 50 + 5 * np.sin(2 * np.pi * np.arange(rows) / 7)[:, None] + 0.5 * rng.standard_normal((rows, nodes))


DIVERGED = re.compile(r"^" + PREFIX + r"graph transformer training diverged: its one-step in-sample RMSE is "
                      r"[\d.e+]+ times (the last value's|its nodes' own deviation) \(try a lower learning_rate\)$")
RUNAWAY = re.compile(r"^" + PREFIX + r"(\w+) forecast runs away at step (\d+): a value is not finite or beyond 100 "
                     r"times the training magnitude$")


def refused_step(m, steps):
    with pytest.raises(ValueError) as info:
        m.predict(steps)
    match = RUNAWAY.match(str(info.value))
    assert match, str(info.value)
    return match.group(1), int(match.group(2))


def bound(y):
    return max(100 * max(np.abs(y).max(), 1.0), 1000.0)


@pytest.mark.parametrize("model,settings,rows,nodes", [
    ("STAEformerForecaster", dict(lookback=7), 300, 8),
    ("PaperGraphTransformerForecaster", dict(profile="efficient_high_order", epochs=20), 150, 4),
])
def test_a_recursion_that_runs_away_is_refused_where_it_leaves_the_bound(model, settings, rows, nodes):
    y = weekly_chain(nodes, rows, 3)
    m = getattr(_native, model)(**settings)
    m.fit(chain_frame(y, horizon=1, frequency="daily"))
    name, step = refused_step(m, 10000)
    assert name == model
    # The steps before it are inside the bound and kept as they were; the
    # same step is refused however far the call reaches.
    kept = np.array(m.predict(step - 1))
    assert np.all(np.abs(kept) <= bound(y))
    assert refused_step(m, step) == (model, step)
    assert np.array(m.predict(step - 1)[: step // 2]).tolist() == m.predict(step // 2)


@pytest.mark.parametrize("name,settings", NETWORKS[1:])
def test_a_stored_model_forecasting_beyond_the_bound_is_refused_at_its_first_step(name, settings):
    y = unit_target()
    cls = getattr(_native, name)
    m = cls(**settings)
    m.fit(chain_frame(y))
    record = json.loads(m.to_json())
    # Edited read-outs whose first step lands 2,000 scales above the level,
    # and ones that stay inside.
    key = "coefficients" if name == "PropagationDelayGraphForecaster" else "intercepts"
    inside = dict(record)
    inside[key] = [v + 0.5 for v in record[key]] if key == "intercepts" else [record[key][0] + 0.5] + record[key][1:]
    assert np.all(np.isfinite(cls.from_json(json.dumps(inside)).predict(3)))
    jump = (bound(y) + 2000 * record["target_scale"]) / record["target_scale"]
    record[key] = [v + jump for v in record[key]] if key == "intercepts" else [record[key][0] + jump] + record[key][1:]
    assert refused_step(cls.from_json(json.dumps(record)), 3) == (name, 1)


def test_bounded_networks_forecast_far_ahead():
    # On the frame that sends STAEformer away, the other three stay near the data.
    y = weekly_chain(8, 300, 3)
    for name, settings in (("DCRNNForecaster", {}), ("GraphWaveNetForecaster", dict(lookback=7)),
                           ("PropagationDelayGraphForecaster", {})):
        m = getattr(_native, name)(**settings)
        m.fit(chain_frame(y, horizon=1, frequency="daily"))
        far = np.array(m.predict(2200))
        assert np.all(np.abs(far - 50) < 2 * (y.max() - y.min()))


@pytest.mark.parametrize("name,settings", NETWORKS)
def test_graph_weights_whose_sums_overflow_are_refused_at_fit_or_fit_finitely(name, settings):
    # Edge weights of 1e308: the delay model's signal overflows and its fit is
    # refused; the other three row-normalise the graph first and fit.
    y = unit_target()
    cls = getattr(_native, name)
    m = cls(**settings)
    m.fit(chain_frame(y))
    before = m.to_json()
    n = y.shape[1]
    indptr, indices = [0], []
    for i in range(n):
        indices += [j for j in (i - 1, i + 1) if 0 <= j < n]
        indptr.append(len(indices))
    heavy = Frame.from_numpy([f"n{i}" for i in range(n)], list(range(96)), y, indptr, indices,
                             [1e308] * len(indices), 3, "hourly")
    try:
        m.fit(heavy)
    except ValueError as info:
        assert str(info) == (PREFIX + name + " fit produced non-finite values; the target or the graph weights are too "
                             "large for it")
        assert m.to_json() == before
        return
    assert name != "PropagationDelayGraphForecaster"
    assert np.all(np.isfinite(cls.from_json(m.to_json()).predict(3)))


def _standardised(m, rows):
    record = json.loads(m.to_json())
    return (np.array(rows) - record["target_mean"]) / record["target_scale"], record


@pytest.mark.parametrize("history", ["stationary", "trend", "growth", "fast growth", "one node grows"])
@pytest.mark.parametrize("name,key", [("GraphWaveNetForecaster", "intercepts"),
                                      ("PropagationDelayGraphForecaster", "coefficients")])
def test_the_first_step_is_refused_just_past_the_bound_the_history_gives(name, key, history):
    # The bound from NumPy's reading of the standardised history; the fitted
    # first step moved to 0.99 and 1.01 of it.
    t = np.arange(60)
    y = {"stationary": unit_target()[:60], "trend": np.outer(0.25 * t, [1, 1, 1]) + 3,
         "growth": np.outer(1.05 ** t, [1, 1.05, 1.1]), "fast growth": np.outer(1.3 ** t, [1, 1.1]),
         "one node grows": np.column_stack([5 + np.sin(t / 4), 5 + np.cos(t / 4), 1.04 ** t])}[history]
    cls = getattr(_native, name)
    m = cls(**({"lookback": 4} if name == "GraphWaveNetForecaster" else {}))
    m.fit(chain_frame(y, horizon=1))
    z, record = _standardised(m, m.predict(1))
    lo, hi, allowance = step_bound(record["history"])
    for share, kept in ((0.99, True), (1.01, False)):
        edited = dict(record)
        jump = hi + share * allowance(1) - z.max()
        edited[key] = [v + jump for v in record[key]] if key == "intercepts" else [record[key][0] + jump] + record[key][1:]
        moved = cls.from_json(json.dumps(edited))
        if kept:
            assert np.all(np.isfinite(moved.predict(1)))
        else:
            assert refused_step(moved, 1) == (name, 1)


@pytest.mark.parametrize("scale,shift", [(1.0, 0.0), (1e-6, 0.0), (1e6, 0.0), (1.0, 1e6), (1.0, -1e9)])
def test_forecasts_continuing_the_historys_growth_pass_at_every_unit(scale, shift):
    g60 = np.outer(1.05 ** np.arange(60), [1, 1.05, 1.1]) * scale + shift
    m = _native.PropagationDelayGraphForecaster()
    m.fit(chain_frame(g60, horizon=1))
    step100 = (np.array(m.predict(100))[-1] - shift) / scale
    assert step100[1] == pytest.approx(1.05 ** 159 * 1.05, rel=1e-6 if shift == 0 else 1e-3)
    g400 = np.outer(1.02 ** np.arange(400), [1, 1.05, 1.1]) * scale + shift
    truth = 1.02 ** 699 * np.array([1, 1.05, 1.1])
    for cls, rel in ((_native.GraphWaveNetForecaster, 0.03), (_native.PropagationDelayGraphForecaster, 1e-4)):
        m = cls()
        m.fit(chain_frame(g400, horizon=300))
        far = (np.array(m.predict(300))[-1] - shift) / scale
        assert np.all(np.abs(far / truth - 1) < rel)


def _seasonal_six(rows=120):
    rng = np.random.default_rng(0)
    return 50 + 5 * np.sin(2 * np.pi * np.arange(rows) / 7)[:, None] + 0.5 * rng.standard_normal((rows, 6))


@pytest.mark.parametrize("scale,shift", [(1.0, 0.0), (1e-6, 0.0), (1e6, 0.0), (1.0, 1e6)])
@pytest.mark.parametrize("model,settings,steps", [
    ("STAEformerForecaster", dict(lookback=7, epochs=40), 10000),
    ("PaperGraphTransformerForecaster", dict(profile="heterogeneous_moe", epochs=20), 1000),
])
def test_a_stationary_historys_runaway_is_never_returned_beyond_a_thousand_ranges(model, settings, steps, scale, shift):
    y = _seasonal_six()
    m = getattr(_native, model)(**settings)
    try:
        m.fit(chain_frame(y * scale + shift, horizon=1, frequency="daily"))
    except ValueError as info:
        # A transformer fit this far off its own history is refused: it returns no forecast at all.
        assert DIVERGED.match(str(info)), str(info)
        return
    try:
        out = np.array(m.predict(steps))
    except ValueError as info:
        assert RUNAWAY.match(str(info)), str(info)
        step = int(RUNAWAY.match(str(info)).group(2))
        out = np.array(m.predict(step - 1)) if step > 1 else np.empty((0, 6))
    back = (out - shift) / scale
    assert np.all(np.abs(back - 50) <= 1000 * (y.max() - y.min()))


@pytest.mark.parametrize("scale,shift", [(1.0, 0.0), (1e-6, 0.0), (1e6, 0.0), (1.0, 1e6), (1.0, -1e9)])
@pytest.mark.parametrize("widths", [[1, 1.05, 1.1], [1, 1, 1]])
def test_a_growth_whose_graph_signal_overflows_is_refused_with_the_guards_message(widths, scale, shift):
    # Four rows of exact 20 % growth: the forecast continues it until the sum
    # over a node's neighbours passes the largest double, at step 3,881 (in
    # units of 1e6 the forecast in units overflows a little earlier).
    y = np.outer(1.2 ** np.arange(4), widths) * scale + shift
    m = _native.PropagationDelayGraphForecaster()
    m.fit(chain_frame(y, horizon=1))
    name, step = refused_step(m, 5000)
    assert name == "PropagationDelayGraphForecaster"
    assert step == 3881 if scale <= 1.0 else 3700 < step < 3881
    assert refused_step(m, step) == (name, step)
    before = np.array(m.predict(step - 1))
    assert np.all(np.isfinite(before))
    if shift == 0.0:
        truth = 1.2 ** (3 + step - 1) * np.array(widths) * scale
        assert np.all(np.abs(before[-1] / truth - 1) < 1e-2)
