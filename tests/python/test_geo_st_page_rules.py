"""The spatio-temporal page's rules and figures hold when the calls are run:
the frame's finiteness rule and masks, how each network reads the graph, the
propagation-delay model's settings and report, DCRNN's clamp, teacher forcing
and backtest, the transformer's checkpoints, optimiser, shard normalisation
and profile figures, and the market panel's never-observed lanes."""

import importlib.util
import json
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "geo_st.md").read_text())
Model = venlora.PaperGraphTransformerForecaster


def example_lines(name):
    spec = importlib.util.spec_from_file_location(f"example_{name}", ROOT / "examples" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.run()


def ring_frame(target, horizon=2, **options):
    n = target.shape[1]
    return venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(n)], list(range(len(target))), target,
                                                 list(range(n + 1)), [(i + 1) % n for i in range(n)], [1.0] * n,
                                                 horizon, "hourly", **options)


def walk(rows=30, nodes=3, seed=2):
    return 10 + np.cumsum(np.random.default_rng(seed).standard_normal((rows, nodes)), axis=0)


# Frames and masks.
def test_only_a_false_target_mask_exempts_a_cell_from_the_finiteness_rule():
    target = walk(4, 2)
    target[1, 0] = np.nan
    imputed = np.zeros((4, 2), bool)
    imputed[1, 0] = True
    masked = ~imputed
    message = "^invalid graph temporal frame: active target values must be finite with shape \\[time, node\\]$"
    for options in ({}, {"imputed_mask": imputed}, {"imputed_mask": imputed, "target_mask": np.ones((4, 2), bool)}):
        with pytest.raises(ValueError, match=message):
            ring_frame(target, 1, **options)
    ring_frame(target, 1, target_mask=masked)
    ring_frame(target, 1, target_mask=masked, imputed_mask=imputed)


@pytest.mark.parametrize("profile", ["gated_graph_temporal", "long_short_fusion"])
def test_the_transformer_honours_a_partial_target_mask(profile):
    mask = np.ones((30, 3), bool)
    mask[5, 1] = mask[12, 0] = False
    settings = dict(lookback=8, hidden_size=4, attention_heads=2, epochs=2)
    if profile == "long_short_fusion":
        settings.update(periodicity=1, recent_window=4)
    forecasts = []
    for stand_in in (0.0, 1e6, np.nan):
        target = walk()
        target[5, 1] = target[12, 0] = stand_in
        model = Model(profile, **settings)
        model.fit(ring_frame(target, target_mask=mask))
        forecasts.append(model.predict(2))
    assert forecasts[0] == forecasts[1] == forecasts[2]


@pytest.mark.parametrize("model", [venlora.DCRNNForecaster(), venlora.GraphWaveNetForecaster(lookback=4),
                                   venlora.STAEformerForecaster(lookback=4),
                                   venlora.PropagationDelayGraphForecaster(horizon=2)], ids=lambda m: type(m).__name__)
def test_the_four_networks_refuse_a_frame_with_nothing_active(model):
    frame = ring_frame(walk(), target_mask=np.zeros((30, 3), bool))
    with pytest.raises(ValueError, match="^invalid graph temporal frame: target mask must leave at least one "
                                         "target cell active$"):
        model.fit(frame)


# How the networks read the graph, on the example's chain.
def chain(feeds):
    if feeds:
        return list(range(8)) + [7], list(range(1, 8))
    return [0, 0] + list(range(1, 8)), list(range(7))


def chain_target():
    rng = np.random.default_rng(21)
    source = np.cumsum(rng.standard_normal(128))
    return np.round(np.column_stack([source[8 - i:128 - i] for i in range(8)]) + 0.05 * rng.standard_normal((120, 8)),
                    4)


def rolling_rmse(make, feeds):
    target, errors = chain_target(), []
    for origin in range(98, 118):
        frame = venlora.GraphTemporalFrame.from_numpy([f"s{i}" for i in range(8)], list(range(origin)),
                                                      target[:origin], *chain(feeds), [1.0] * 7, 3, "daily")
        model = make()
        model.fit(frame)
        errors.append(np.sqrt(np.mean((np.array(model.predict(3)) - target[origin:origin + 3]) ** 2)))
    return float(np.mean(errors))


def test_each_network_reads_a_row_its_own_way():
    wavenet = [rolling_rmse(lambda: venlora.GraphWaveNetForecaster(lookback=6), feeds) for feeds in (False, True)]
    staeformer = [rolling_rmse(lambda: venlora.STAEformerForecaster(lookback=6), feeds) for feeds in (False, True)]
    delay = [rolling_rmse(lambda: venlora.PropagationDelayGraphForecaster(horizon=3), feeds) for feeds in (False, True)]
    dcrnn = [rolling_rmse(lambda: venlora.DCRNNForecaster(hidden_size=8), feeds) for feeds in (False, True)]
    # A row as the nodes its node reads from, as the nodes it feeds, and both.
    assert wavenet[0] < 0.8 * wavenet[1] and staeformer[0] < 0.8 * staeformer[1]
    assert delay[1] < 0.8 * delay[0]
    assert abs(dcrnn[0] / dcrnn[1] - 1) < 0.1


def mean_reverting_chain(seed=0, nodes=6, rows=80):
    """A source at 10 + 0.9 (x - 10) + e from 10, e standard normal; node i
    copies node i - 1 one step late."""
    e, x, source = np.random.default_rng(seed).standard_normal(rows + nodes), 10.0, []
    for step in e:
        x = 10 + 0.9 * (x - 10) + step
        source.append(x)
    source = np.array(source)
    return np.column_stack([source[nodes - i:rows + nodes - i] for i in range(nodes)])


def one_step_fit_rmse(profile, feeds, target):
    """The RMSE of the transformer's one-step fits (historical_fits) with
    row i listing node i - 1 (the node i reads from) or node i + 1."""
    n = target.shape[1]
    indptr, indices = (list(range(n)) + [n - 1], list(range(1, n))) if feeds else \
        ([0, 0] + list(range(1, n)), list(range(n - 1)))
    frame = venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(n)], list(range(len(target))), target,
                                                  indptr, indices, [1.0] * len(indices), 1, "daily")
    model = Model(profile, hidden_size=8, attention_heads=2, periodicity=1, recent_window=4, epochs=40)
    model.fit(frame)
    first, fits = model.historical_fits()
    return round(float(np.sqrt(np.mean((np.array(fits) - target[first:]) ** 2))), 3)


@pytest.mark.parametrize("profile, reads, feeds", [("gated_graph_temporal", 0.527, 1.082),
                                                   ("efficient_high_order", 0.449, 1.007),
                                                   ("long_short_fusion", 0.678, 0.565)])
def test_the_transformer_profiles_read_a_row_as_the_nodes_read_from(profile, reads, feeds):
    target = mean_reverting_chain()
    last = round(float(np.sqrt(np.mean((target[12:] - target[11:-1]) ** 2))), 3)
    assert last == 0.992 and f"the last value scores {last}" in PAGE
    got = (one_step_fit_rmse(profile, False, target), one_step_fit_rmse(profile, True, target))
    assert got == (reads, feeds)
    assert f"{profile} {reads} and {feeds}" in PAGE
    if profile == "long_short_fusion":
        assert max(got) < 0.7 * last      # it reads the graph both ways
    else:
        assert reads < 0.6 * last and feeds > last


def test_the_example_and_the_page_quote_the_same_rolling_figures():
    text = "\n".join(example_lines("spatiotemporal"))
    rolling = dict(re.findall(r"(least squares|last value|DCRNN|Graph WaveNet|STAEformer|propagation delay"
                              r"(?: \(reversed\))?) ([\d.]+)", text.split("rolling origins: ")[1].split("\n")[0]))
    single = re.search(r"propagation delay \(reversed\) +RMSE ([\d.]+)", text)[1]
    r = rolling
    assert (f"the mean RMSE is {r['DCRNN']} for DCRNN, {r['Graph WaveNet']} for Graph WaveNet, {r['STAEformer']} "
            f"for STAEformer, {r['propagation delay']} for the delay model ({r['propagation delay (reversed)']} "
            f"reversed) and {r['last value']} for the last value") in PAGE
    assert f"upstream neighbour's, one equation for all, scores {r['least squares']}: better than every" in PAGE
    assert f"(the delay model given the chain as the others read it, {single})" in PAGE
    assert float(r["least squares"]) < min(float(v) for k, v in r.items() if k != "least squares")


# The propagation-delay model.
def test_the_delay_models_settings_and_report():
    with pytest.raises(ValueError, match="^invalid graph temporal frame: edge_delay_prior values must be positive$"):
        venlora.PropagationDelayGraphForecaster(edge_delay_prior=[1, 0])
    assert venlora.PropagationDelayGraphForecaster().edge_delay_sensitivity() == \
        '{"graph_signal_coefficient":0.0,"delay_counts":[]}'
    edgeless = venlora.GraphTemporalFrame.from_numpy(["a", "b"], list(range(10)), walk(10, 2), [0, 0, 0], [], [], 1,
                                                     "daily")
    with pytest.raises(ValueError, match="^invalid graph temporal frame: delay-aware graph transformer requires at "
                                         "least one directed edge$"):
        venlora.PropagationDelayGraphForecaster().fit(edgeless)
    model = venlora.PropagationDelayGraphForecaster(edge_delay_prior=[3, 1, 3])
    model.fit(ring_frame(walk(), 1))
    report = json.loads(model.edge_delay_sensitivity())
    assert list(report) == ["graph_signal_coefficient", "delay_counts"] and report["delay_counts"] == [[1, 1], [3, 2]]
    assert report["graph_signal_coefficient"] == json.loads(model.to_json())["coefficients"][2]


# DCRNN.
def test_dcrnn_clamps_to_the_range_of_the_whole_training_target():
    line = np.column_stack([np.arange(100.0), np.arange(100.0) + 0.5, 50 + np.sin(np.arange(100.0))])
    model = venlora.DCRNNForecaster()
    model.fit(ring_frame(line))
    forecast = np.array(model.predict(5))
    assert forecast.max() <= 99.5 and forecast.min() >= 0.0
    assert np.all(forecast[:, 1] == 99.5)  # the rising line is held at the largest value of the target


def test_dcrnn_teacher_forcing_shapes_the_later_steps():
    t = np.arange(300)
    waves = np.column_stack([np.sin(2 * np.pi * (t - k) / 7) for k in range(3)])
    frame = venlora.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(290)), waves[:290], [0, 1, 2, 3],
                                                  [1, 2, 0], [1.0] * 3, 4, "daily")
    errors = {}
    for rho in (None, 1.0, 0.0):
        settings = {} if rho is None else {"teacher_forcing_start": rho, "teacher_forcing_end": rho}
        model = venlora.DCRNNForecaster(hidden_size=32, **settings)
        model.fit(frame)
        errors[rho] = np.sqrt(np.mean((np.array(model.predict(4)) - waves[290:294]) ** 2, axis=1))
    assert errors[None][0] == errors[1.0][0] < 0.001  # the first step never sees the blend
    assert errors[1.0].max() < 0.001 < 0.1 < errors[None][1:].min()
    assert errors[0.0][1:].min() > errors[None][1:].max()


def test_dcrnn_backtest_is_one_fresh_fit_scored_on_the_next_horizon():
    target = walk(40)
    frame = ring_frame(target)
    model = venlora.DCRNNForecaster()
    report = json.loads(model.backtest(frame, 30))
    with pytest.raises(ValueError, match="model must be fit before prediction"):
        model.predict(2)  # the instance is left unfitted
    fresh = venlora.DCRNNForecaster()
    fresh.fit(ring_frame(target[:30]))
    residuals = np.array(fresh.predict(2)) - target[30:32]
    assert [row["rmse"] for row in report["by_horizon"]] == pytest.approx(np.sqrt((residuals ** 2).mean(axis=1)))
    assert [row["mae"] for row in report["by_node"]] == pytest.approx(np.abs(residuals).mean(axis=0))
    distance = report["graph_distance_residuals"]
    assert distance[0]["distance"] == 0 and distance[0]["count"] == 3 * 2
    assert distance[0]["mean_abs_residual"] == pytest.approx(np.abs(residuals).mean())
    assert fresh.predict(5)[:2] == fresh.predict(2)


# The graph transformer.
PER_ORIGIN = ["gated_graph_temporal", "efficient_high_order", "heterogeneous_moe", "spatial_shift_graphon_moe"]


@pytest.mark.parametrize("profile", PER_ORIGIN)
def test_a_per_origin_checkpoint_is_written_at_the_end_and_trains_on(profile, tmp_path):
    settings = dict(lookback=6, hidden_size=4, attention_heads=2)
    path = str(tmp_path / "run.json")
    first = Model(profile, epochs=2, **settings)
    first.fit_checkpointed(ring_frame(walk()), path)
    stored = json.loads(Path(path).read_text())
    assert stored["complete"] is True
    assert stored["pretraining_completed"] == stored["supervised_batches_completed"] == 0
    again = Model(profile, epochs=2, **settings)
    again.fit_checkpointed(ring_frame(walk()), path)
    four = Model(profile, epochs=4, **settings)
    four.fit(ring_frame(walk()))
    assert again.predict(2) == four.predict(2) != first.predict(2)
    steps = json.loads(four.to_json())["trainable_state"]["steps"]
    origins = 30 - 6 - 2 + 1
    assert steps == 4 * origins * (2 if profile == "spatial_shift_graphon_moe" else 1)


def test_long_short_fusion_skips_what_its_checkpoint_completed(tmp_path, capfd):
    settings = dict(lookback=8, hidden_size=4, attention_heads=2, periodicity=1, recent_window=4, epochs=4,
                    batch_size=8)
    path = str(tmp_path / "run.json")
    first = Model("long_short_fusion", **settings)
    first.fit_checkpointed(ring_frame(walk()), path)
    assert "LSTTN supervised epoch 4/4 batch 3/3" in capfd.readouterr().err
    stored = json.loads(Path(path).read_text())
    assert stored["complete"] is True and stored["supervised_batches_completed"] == 12
    again = Model("long_short_fusion", **settings)
    again.fit_checkpointed(ring_frame(walk()), path)
    printed = capfd.readouterr().err
    assert "LSTTN supervised" not in printed and "LSTTN pretrain" not in printed
    assert again.predict(2) == first.predict(2)


def test_the_merged_shard_state_carries_the_first_shards_normalisation(tmp_path):
    shared = str(tmp_path / "shared.json")
    rng = np.random.default_rng(0)

    def shard(name, level):
        target = level + np.cumsum(rng.standard_normal((24, 3)), axis=0)
        frame = venlora.GraphTemporalFrame.from_numpy([f"{name}{i}" for i in range(3)], list(range(24)), target,
                                                      [0, 1, 2, 3], [1, 2, 0], [1.0] * 3, 2, "hourly")
        return frame, Model("gated_graph_temporal", lookback=6, hidden_size=4, attention_heads=2, epochs=1)

    def identity(name, epoch):
        return json.dumps({"backbone_id": "grid", "equipment_category": "pump", "target_unit": "kW",
                           "node_registry_fingerprint": name, "graph_cutoff": "2024-06-01",
                           "shard_policy_fingerprint": "by-region", "epoch": epoch})

    shards = {"south": shard("south", 100.0), "north": shard("north", 10.0)}  # "north" sorts first
    means = {}
    for epoch in range(2):
        rounds = [model.fit_shard_round(frame, shared, str(tmp_path / f"{name}-{epoch}.json"), identity(name, epoch),
                                        1.0) for name, (frame, model) in shards.items()]
        means[epoch] = {name: json.loads(model.to_json())["target_mean"] for name, (_, model) in shards.items()}
        merged = Model.reduce_shard_rounds(rounds, json.loads(rounds[0])["base_shared_hash"])
        Path(shared).write_text(merged)
        assert json.loads(merged)["target_mean"] == means[epoch]["north"]
    assert means[0]["south"] > 90 and means[0]["north"] < 20
    assert means[1]["south"] == means[1]["north"] == means[0]["north"]


def transformer_panel():
    rng = np.random.default_rng(14)
    daily = np.sin(2 * np.pi * np.arange(98) / 24)
    return np.round(np.column_stack([10 + 3 * np.roll(daily, k) + 0.2 * rng.standard_normal(98) for k in range(6)]),
                    4)


@pytest.mark.parametrize("profile", PER_ORIGIN)
def test_the_per_origin_profiles_figures(profile):
    target = transformer_panel()
    frame = ring_frame(target[:96])
    same_hour_yesterday = float(np.sqrt(np.mean((target[96:] - target[72:74]) ** 2)))
    in_sample, held_out = {}, []
    for rate in (0.01, 0.001):
        for epochs in (1, 5, 30, 80):
            model = Model(profile, lookback=8, hidden_size=8, attention_heads=2, periodicity=24, epochs=epochs,
                          learning_rate=rate)
            model.fit(frame)
            first, fits = model.historical_fits()
            in_sample.setdefault(rate, []).append(float(np.sqrt(np.mean((np.array(fits) - target[first:96]) ** 2))))
            held_out.append(float(np.sqrt(np.mean((np.array(model.predict(2)) - target[96:]) ** 2))))
    assert ", ".join(f"{v:.2f}" for v in in_sample[0.01]) + f" for `{profile}`" in PAGE
    assert all(a > b for a, b in zip(in_sample[0.001], in_sample[0.001][1:]))
    assert 0.245 <= in_sample[0.001][-1] < 0.285  # "to 0.25 to 0.28 after 80 epochs"
    assert min(held_out) > same_hour_yesterday
    assert f"previous day (RMSE {same_hour_yesterday:.3f})" in PAGE
    assert min(held_out) >= 0.2285  # the best of all four, quoted as 0.229


# Market panels: lanes never observed.
DAYS = 42


def market_rates():
    rng = np.random.default_rng(5)
    market = np.cumsum(rng.normal(0, 0.05, DAYS))
    return np.exp(np.column_stack([2.0 + market, 2.2 + market, 1.8 + 0.5 * market]) + rng.normal(0, 0.02, (DAYS, 3)))


def market_fit(lanes, rates, origins, groups, **settings):
    coordinates = [[0, 0, 1, 1], [0, 0, 2, 0], [1, 1, 2, 0], [5, 5, 3, 3]][:len(lanes)]
    destinations = ["y", "z", "z", "w"][:len(lanes)]
    frame = venlora.MarketPanelFrame(lanes, list(range(DAYS)), ["rate", "volume"], rates, np.ones_like(rates), origins,
                                     destinations, coordinates, [[]] * DAYS, hierarchy_groups=groups, horizon=3)
    model = venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5, calibrate_intervals=False, **settings)
    model.fit(frame)
    return model


def test_a_never_observed_lane_takes_its_first_pooled_groups_level_or_is_refused():
    rates = market_rates()
    with_unseen = np.column_stack([rates, np.full(DAYS, np.nan)])
    lanes, origins = ["a", "b", "c", "d"], ["x", "x", "y", "q"]
    h_level = np.log(rates[:, 2]).mean()
    for groups in ([["g"], ["g"], ["h"], ["none", "h", "g"]], [["g"], ["g"], ["h"], ["h", "g"]]):
        means = json.loads(market_fit(lanes, with_unseen, origins, groups).to_json())["primary_means"]
        assert means[3] == pytest.approx(h_level, rel=1e-12)
    groups = [["g"], ["g"], ["h"], ["none"]]
    frame = venlora.MarketPanelFrame(lanes, list(range(DAYS)), ["rate", "volume"], with_unseen,
                                     np.ones_like(with_unseen), origins, ["y", "z", "z", "w"],
                                     [[0, 0, 1, 1], [0, 0, 2, 0], [1, 1, 2, 0], [5, 5, 3, 3]], [[]] * DAYS,
                                     hierarchy_groups=groups, horizon=3)  # the frame accepts it
    with pytest.raises(ValueError, match="^invalid graph temporal frame: lane 'd' has no observed primary values in "
                                         "any supplied hierarchy group$"):
        venlora.MarketStructureForecaster(neural_epochs=0, head_epochs=5).fit(frame)


def test_a_never_observed_related_lane_dilutes_its_partners_graph_term():
    rates = market_rates()
    held = {"head_learning_rate": 1e-12}  # the heads held at zero: the one-step value alone
    base = market_fit(["a", "b", "c"], rates, ["x", "x", "y"], [["g"], ["g"], ["h"]], **held)
    unseen = market_fit(["a", "b", "c", "d"], np.column_stack([rates, np.full(DAYS, np.nan)]), ["x", "x", "y", "x"],
                        [["g"], ["g"], ["h"], ["g"]], **held)
    weights = {(r["source_lane_id"], r["target_lane_id"]): r["weight"] for r in json.loads(unseen.relationships_json())}
    assert 0 < weights["a", "d"] < 1 and weights["a", "b"] + weights["a", "d"] == pytest.approx(1.0)
    first = {}
    for name, model in (("base", base), ("unseen", unseen)):
        rows = json.loads(model.predict_json(3, None))
        first[name] = {row["lane_id"]: row["primary"] for row in rows if row["timestamp"] == DAYS}
    assert first["unseen"]["c"] == pytest.approx(first["base"]["c"], rel=1e-12)  # c is not related to d
    assert abs(first["unseen"]["a"] / first["base"]["a"] - 1) > 0.005  # a and b share d's origin
    assert abs(first["unseen"]["b"] / first["base"]["b"] - 1) > 0.005


INTERRUPTED_FIT = """
import signal
import sys
import numpy as np
import venlora
# As in an interactive interpreter, whatever this test runner inherited: a
# parent that ignores SIGINT would leave the child without KeyboardInterrupt.
signal.signal(signal.SIGINT, signal.default_int_handler)
profile, path = sys.argv[1], sys.argv[2]
target = 10 + np.cumsum(np.random.default_rng(2).standard_normal((200, 8)), axis=0)
frame = venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(8)], list(range(200)), target, list(range(9)),
                                              [(i + 1) % 8 for i in range(8)], [1.0] * 8, 2, "hourly")
settings = dict(lookback=8, hidden_size=8, attention_heads=2, epochs=10**6)
if profile == "long_short_fusion":
    settings.update(periodicity=1, recent_window=4)
model = venlora.PaperGraphTransformerForecaster(profile, **settings)
print("ready", flush=True)
try:
    model.fit_checkpointed(frame, path)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


@pytest.mark.parametrize("profile, resumable", [("gated_graph_temporal", False), ("long_short_fusion", True)])
def test_an_interrupted_fit_leaves_a_checkpoint_only_for_long_short_fusion(profile, resumable, tmp_path):
    path = tmp_path / "run.json"
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_FIT, profile, str(path)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        if resumable:
            while "LSTTN pretrain" not in child.stderr.readline():  # a step done: its checkpoint written
                pass
        else:
            time.sleep(1.5)  # well into the first epochs
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert out.strip() == "interrupted"
    assert path.exists() == resumable


@pytest.mark.parametrize("levels, settings, rmse, at_bound", [
    (np.linspace(5, 25, 10), {}, 11.27, 8),
    (np.linspace(5, 25, 10), {"teacher_forcing_start": 1.0, "teacher_forcing_end": 1.0}, 10.84, 8),
    (np.full(10, 15.0), {}, 0.96, 10),
    (np.full(10, 15.0), {"teacher_forcing_start": 1.0, "teacher_forcing_end": 1.0}, 0.0, 10),
])
def test_dcrnn_drifts_to_the_clamp_on_nodes_at_different_levels(levels, settings, rmse, at_bound):
    from test_geo_st_dcrnn_rings_page_rules import ONE_WAY, drift
    forecast, truth, low, high = drift(ONE_WAY, levels, settings)
    values = levels[None, :] + np.sin(2 * np.pi * np.arange(321) / 7)[:, None]
    assert round(float(np.sqrt(np.mean((forecast - truth) ** 2))), 2) == rmse
    assert int(np.sum(np.isclose(forecast[20], low) | np.isclose(forecast[20], high))) == at_bound
    if levels[0] == 5:
        assert round(float(forecast[20][0]), 2) == round(high, 2) == 25.97
        last, seasonal = np.repeat(values[299:300], 21, 0), values[293:300][np.arange(21) % 7]
        assert round(float(np.sqrt(np.mean((last - truth) ** 2))), 2) == 1.2
        assert np.allclose(seasonal, truth, rtol=0, atol=1e-9)
