"""What docs/geo_st.md says of the graph networks' forecasts step by step and
beyond the frame's horizon, of one target scale over every node, of time
stamps, which no fit reads, and of a masked last cell over a long horizon."""

import re
from functools import lru_cache
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))


def frame(target, horizon, indptr, indices, stamps=None, mask=None):
    n = target.shape[1]
    return venlora.GraphTemporalFrame.from_numpy([str(i) for i in range(n)],
                                                 list(range(len(target))) if stamps is None else stamps,
                                                 np.ascontiguousarray(target), indptr, indices, [1.0] * len(indices),
                                                 horizon, "daily", target_mask=mask)


@pytest.mark.parametrize("horizon", [1, 2, 3])
def test_each_read_out_reads_the_window_it_was_fitted_for(horizon):
    t = np.arange(130)
    sine = 5 + 2 * np.column_stack([np.sin(2 * np.pi * (t - k) / 12) for k in range(3)])
    for cls, bound in ((venlora.GraphWaveNetForecaster, 2.5e-6), (venlora.STAEformerForecaster, 1.2e-3)):
        model = cls(lookback=8)
        model.fit(frame(sine[:120], horizon, [0, 1, 2, 3], [1, 2, 0]))
        forecast = np.array(model.predict(9))
        assert np.abs(forecast - sine[120:129]).max() < bound, cls
    # A row one step late would be off by up to 1, the sine's largest change in a step.
    assert round(np.abs(sine[121:129] - sine[120:128]).max(), 2) == 1.0
    assert ("Graph WaveNet within 2.5e-6 and STAEformer within 1.2e-3 at each of nine steps at frame horizons 1, 2 and 3 "
            "(a row one step late would be off by up to 1.0)" in PAGE)


# A chain of eight nodes, node i's row listing node i - 1, with a weekly cycle.
CHAIN = ([0, 0] + list(range(1, 8)), list(range(7)))


@lru_cache(maxsize=None)
def chains():
    rng = np.random.default_rng(3)
    t = np.arange(400)
    season = 3 * np.sin(2 * np.pi * t / 7)[:, None]
    flat = 50 + season + 0.5 * rng.standard_normal((400, 8))
    levels = np.linspace(10, 80, 8) + season + 0.5 * rng.standard_normal((400, 8))
    return flat, levels


@pytest.mark.parametrize("cls,near,far", [(venlora.STAEformerForecaster, 0.52, 2.43),
                                          (venlora.GraphWaveNetForecaster, 0.54, 0.54),
                                          (venlora.PropagationDelayGraphForecaster, 1.38, 1.95)])
def test_beyond_the_frame_horizon_the_forecasts_read_their_own(cls, near, far):
    flat, _ = chains()
    assert (round(flat[:300].min(), 1), round(flat[:300].max(), 1)) == (45.6, 54.2)
    model = cls(lookback=7) if cls is not venlora.PropagationDelayGraphForecaster else cls()
    model.fit(frame(flat[:300], 3, *CHAIN))
    error = np.abs(np.array(model.predict(100)) - flat[300:400])
    assert (round(error[:3].mean(), 2), round(error[3:].mean(), 2)) == (near, far)
    if cls is venlora.STAEformerForecaster:
        assert round(error.max(), 1) == 17.2
    assert ("STAEformer scores a mean absolute error of 0.52 over steps 1 to 3 and 2.43 over steps 4 to 100 (largest "
            "17.2), Graph WaveNet 0.54 and 0.54, the delay model 1.38 and 1.95" in PAGE)


def test_far_beyond_the_horizon_nodes_at_other_levels_drift():
    _, levels = chains()
    final = {}
    for name, model, steps in (("wavenet", venlora.GraphWaveNetForecaster(lookback=7), 10000),
                               ("delay", venlora.PropagationDelayGraphForecaster(), 10000),
                               ("staeformer", venlora.STAEformerForecaster(lookback=7), 100),
                               ("gated", venlora.PaperGraphTransformerForecaster(
                                   "gated_graph_temporal", lookback=7, hidden_size=8, attention_heads=2,
                                   periodicity=7, epochs=10), 1000)):
        model.fit(frame(levels[:300], 3, *CHAIN))
        final[name] = np.array(model.predict(steps))
    wavenet = final["wavenet"][-1]
    assert (round(wavenet[0], 1), round(wavenet[7], 1), round(wavenet[1], 1), round(wavenet[2], 1)) == (15.7, 69.5, 29.1,
                                                                                                          25.4)
    delay = final["delay"][-1]
    assert (round(delay.min(), 1), round(delay.max(), 1)) == (44.7, 44.9)
    staeformer = final["staeformer"][-1]
    assert (round(staeformer.min(), 1), round(staeformer.max(), 1)) == (140.6, 579.7)
    gated = final["gated"][:, 7]
    assert (round(gated[99], 1), round(gated[999], 1)) == (87.2, 151.9)
    assert ("Graph WaveNet forecasts the level-10 node at 15.7 and the level-80 node at 69.5 at step 10,000, the "
            "level-20 one (29.1) above the level-30 one (25.4)" in PAGE
            and "the delay model every node at 44.7 to 44.9" in PAGE
            and "STAEformer forecasts 140.6 to 579.7 at step 100" in PAGE
            and "87.2 at step 100, 151.9 at step 1,000" in PAGE)


@lru_cache(maxsize=None)
def ar_nodes():
    rng = np.random.default_rng(5)
    base = np.zeros((160, 3))
    for t in range(1, 160):
        base[t] = 0.9 * base[t - 1] + 0.5 * rng.standard_normal(3)
    return base + np.array([10.0, 12.0, 14.0])


@pytest.mark.parametrize("cls,near,far", [(venlora.GraphWaveNetForecaster, 0.486, 12.40),
                                          (venlora.STAEformerForecaster, 0.488, 11.70),
                                          (venlora.DCRNNForecaster, 0.479, 719.15)])
def test_one_target_scale_over_every_node(cls, near, far):
    base = ar_nodes()
    ring = ([0, 1, 2, 3, 4], [1, 2, 3, 0])

    def step_one_rmse(shift):
        target = np.column_stack([base, base[:, 0] + shift])
        errors = []
        for origin in range(120, 160):
            model = cls()
            model.fit(frame(target[:origin], 1, *ring))
            errors.append(np.array(model.predict(1))[0, :3] - base[origin])
        return float(np.sqrt(np.mean(np.square(errors))))

    assert (round(step_one_rmse(1.0), 3), round(step_one_rmse(1e9), 2)) == (near, far)
    last = np.sqrt(np.mean(np.square(base[119:159] - base[120:160])))
    assert round(last, 3) == 0.473
    assert ("leaves the three nodes' step-1 RMSE at 0.486 (Graph WaveNet), 0.488 (STAEformer) and 0.479 (DCRNN), while "
            "node 0 + 1e9 raises it to 12.40, 11.70 and 719.15; the last value scores 0.473" in PAGE)


def weekly_ring():
    rng = np.random.default_rng(3)
    t = np.arange(127)
    target = 10 + np.column_stack([np.sin(2 * np.pi * (t - k) / 7) for k in range(4)]) + 0.2 * rng.standard_normal((127, 4))
    return target, rng.permutation(120)


MAKERS = {"DCRNN": (lambda: venlora.DCRNNForecaster(), 0.668, 0.767),
          "Graph WaveNet": (lambda: venlora.GraphWaveNetForecaster(), 0.240, 0.767),
          "STAEformer": (lambda: venlora.STAEformerForecaster(), 0.292, 0.746),
          "the delay model": (lambda: venlora.PropagationDelayGraphForecaster(), 0.876, 0.752),
          "gated_graph_temporal": (lambda: venlora.PaperGraphTransformerForecaster(
              "gated_graph_temporal", lookback=8, hidden_size=8, attention_heads=2, epochs=10), 0.316, 1.001)}


@pytest.mark.parametrize("name", list(MAKERS))
def test_no_fit_reads_the_time_stamps(name):
    make, ordered, shuffled = MAKERS[name]
    target, order = weekly_ring()
    ring = ([0, 1, 2, 3, 4], [1, 2, 3, 0])
    stamps = list(range(120))

    def forecast(rows, given):
        model = make()
        model.fit(frame(rows, 7, *ring, stamps=given))
        return np.array(model.predict(7))

    plain = forecast(target[:120], stamps)
    if name != "gated_graph_temporal":  # the slow fit: one other stamping is enough there
        assert np.array_equal(forecast(target[:120], [s + 1000 for s in stamps]), plain)
        assert np.array_equal(forecast(target[:120], [0] * 120), plain)
    assert np.array_equal(forecast(target[:120], stamps[::-1]), plain)
    mixed = forecast(target[order], [stamps[k] for k in order])
    rmse = lambda p: round(float(np.sqrt(np.mean((p - target[120:127]) ** 2))), 3)
    assert (rmse(plain), rmse(mixed)) == (ordered, shuffled)
    assert (f"{ordered:.3f} to {shuffled:.3f} for {name}" in PAGE or f"{ordered:.3f} to {shuffled:.3f} for `{name}`"
            in PAGE)


NODES, ROWS = 5, 60


@pytest.mark.parametrize("cls,masked,filled", [(venlora.DCRNNForecaster, 9.42, 9.42),
                                               (venlora.GraphWaveNetForecaster, 12.80, 11.68),
                                               (venlora.STAEformerForecaster, 12.96, 12.24),
                                               (venlora.PropagationDelayGraphForecaster, 14.97, 13.46)])
def test_a_masked_last_cell_keeps_its_pull_over_a_long_horizon(cls, masked, filled):
    rng = np.random.default_rng(0)
    target = (np.array([10.0, 12.5, 15.0, 17.5, 20.0]) + 0.3 * rng.standard_normal((ROWS + 1, NODES)))[:ROWS]
    mask = np.ones((ROWS, NODES), bool)
    mask[-1, 1] = False
    holed, forward = target.copy(), target.copy()
    holed[-1, 1] = np.nan
    forward[-1, 1] = forward[-2, 1]
    ring = ([0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 0])

    def step_96(t, m=None):
        model = cls()
        model.fit(frame(t, 1, *ring, mask=m))
        return np.asarray(model.predict(96))[95, 1]

    assert (round(step_96(holed, mask), 2), round(step_96(forward), 2)) == (masked, filled)
    if cls is venlora.DCRNNForecaster:
        assert round(target.min(), 2) == 9.42
    assert ("at step 96 the node is forecast 12.80 (Graph WaveNet), 12.96 (STAEformer) and 14.97 (propagation delay), "
            "where the filled cell gives 11.68, 12.24 and 13.46" in PAGE and "both fall to 9.42" in PAGE)
