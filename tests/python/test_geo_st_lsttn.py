"""The long/short fusion profile of PaperGraphTransformerForecaster: the
patch geometry of its lookback, the progress lines of pretraining, the frozen
patch cache and the batched supervision, the sizes in its record, its
checkpoints (a killed fit resumes to the same record), the time-of-day
channel, forecasts on the accelerator, the same fit on one and eight
threads and in any unit of the data, and files stored by earlier builds."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from machine_load import bound
from sanitizer_mode import ADDRESS, scaled
from transformer_fits import shared_fit
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
PREFIX = "invalid graph temporal frame: "
INDPTR = [0, 2, 3, 5, 5]
INDICES = [1, 3, 2, 3, 0]
DATA = [1.0, 0.5, 2.0, 0.25, 1.5]
# Weekly with periodicity 4: patches of one row and a seasonal lag of four.
SMALL = dict(lookback=6, hidden_size=4, attention_heads=2, periodicity=4, recent_window=4, epochs=3, batch_size=4)


def frame(t_count=16, n=4, horizon=2, frequency="weekly", seed=3, **optional):
    rng = np.random.default_rng(seed)
    y = np.round(10 + np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, INDPTR, INDICES, DATA, horizon,
                            frequency, **optional)


@pytest.mark.parametrize("lookback, periodicity, frequency, accepted", [
    (168, 24, "daily", False), (169, 24, "daily", True),
    (2028, 288, "5min", True), (2016, 288, "5min", False), (2030, 288, "5min", False),
    (54, 52, "Weekly", True), (52, 52, "Weekly", False), (55, 52, "wEEKLY", False),
])
def test_patch_geometry_of_the_lookback(lookback, periodicity, frequency, accepted):
    m = Model("long_short_fusion", lookback=lookback, periodicity=periodicity, recent_window=12)
    # A frame too short for any lookback: the geometry is checked before its length.
    with pytest.raises(ValueError) as caught:
        m.fit(frame(t_count=20, frequency=frequency))
    width = max(periodicity // 24, 1)
    periods = max(periodicity // width, 1)
    lag = periods if frequency.lower() == "weekly" else 7 * periods
    geometry = (f"{PREFIX}LSTTN lookback must contain complete patches and exceed its seasonal lag: "
                f"lookback={lookback}, patch_width={width}, seasonal_lag_patches={lag}")
    length = f"{PREFIX}target length must exceed lookback plus horizon"
    assert str(caught.value) == (length if accepted else geometry)


def test_recent_window_above_lookback_is_refused_at_construction():
    with pytest.raises(ValueError, match=f"^{PREFIX}invalid paper graph transformer configuration$"):
        Model("long_short_fusion", lookback=169, recent_window=170)
    Model("long_short_fusion", lookback=169, recent_window=169)


def test_progress_lines_in_order(capfd):
    m = Model("long_short_fusion", **SMALL)
    capfd.readouterr()
    m.fit(frame())
    lines = capfd.readouterr().err.splitlines()
    # T = 16, L = 6: windows 0, 6, 10; one pretraining epoch of three; nine
    # origins in batches of 4, 4, 1 over three epochs.
    assert lines[:4] == [
        "LSTTN pretrain epoch 1/1 window 1/3 (1/3)",
        "LSTTN pretrain epoch 1/1 window 2/3 (2/3)",
        "LSTTN pretrain epoch 1/1 window 3/3 (3/3)",
        "LSTTN caching frozen MST patch representations for 9 supervised windows (0.0 MiB)",
    ]
    supervised = lines[4:]
    assert len(supervised) == 9
    for g, line in enumerate(supervised):
        e, b = divmod(g, 3)
        head, loss = line.split(" loss=")
        assert head == f"LSTTN supervised epoch {e + 1}/3 batch {b + 1}/3 ({g + 1}/9)"
        assert len(loss.split(".")[1]) == 8 and np.isfinite(float(loss))


def test_forecasts_scores_and_historical_fits():
    m = Model("long_short_fusion", **SMALL)
    f = frame()
    m.fit(f)
    five = m.predict(5)
    assert len(five) == 5 and all(len(r) == 4 for r in five)
    assert m.predict(2) == five[:2]
    assert m.predict_median(5) == five
    assert np.isfinite(np.array(five)).all()
    first, fits = m.historical_fits()
    assert first == 6 and len(fits) == 10
    actual = (np.array(five[:3]) + 0.5).tolist()
    expected = float(np.sqrt(np.mean((np.array(five[:3]) - np.array(actual)) ** 2)))
    assert m.score(actual) == pytest.approx(expected, rel=1e-12)
    assert len(json.loads(m.architecture_json())["components"]) == 13


def covariate_frame(roles, channel, phase_start=0.0):
    t_count, n = 16, 4
    phases = (phase_start + np.arange(t_count)[:, None] / 4.0 + np.zeros((1, n))) % 1.0
    cov = np.zeros((t_count, n, 2))
    cov[:, :, channel] = phases
    cov[:, :, 1 - channel] = 7.0  # a day-of-week channel that must not be read
    return frame(covariates=cov, covariate_roles=roles)


def test_time_of_day_channel_by_its_role():
    by_second = Model("long_short_fusion", **SMALL)
    by_second.fit(covariate_frame(["day_of_week", "time_of_day"], 1))
    by_first = Model("long_short_fusion", **SMALL)
    by_first.fit(covariate_frame(["time_of_day", "day_of_week"], 0))
    assert by_second.predict(5) == by_first.predict(5)
    plain = Model("long_short_fusion", **SMALL)
    plain.fit(covariate_frame(["time_of_day", "day_of_week"], 0, phase_start=0.5))
    assert plain.predict(5) != by_first.predict(5)
    with pytest.raises(ValueError, match="declared 'time_of_day' role; positional channel 0 is no longer supported$"):
        Model("long_short_fusion", **SMALL).fit(covariate_frame(["day_of_week", "Time_Of_Day"], 1))


CHILD = """
import sys
sys.path[:0] = {paths}
from test_geo_st_lsttn import Model, SMALL, frame
m = Model("long_short_fusion", **SMALL)
m.fit(frame(t_count=20, n=4))
print(m.to_json())
print(repr(m.predict(4)))
"""


def test_same_fit_on_one_and_eight_threads():
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = []
    for threads in ("1", "8"):
        env = dict(os.environ, VENLORA_NUM_THREADS=threads)
        p = subprocess.run([sys.executable, "-c", CHILD.format(paths=[here] + sys.path)], env=env,
                           capture_output=True, text=True, timeout=600)
        assert p.returncode == 0, p.stderr[-2000:]
        outputs.append(p.stdout)
    assert outputs[0] == outputs[1] and outputs[0].count("\n") == 2
    assert '"long_short_fusion"' in outputs[0]


# 330 nodes: each sample's tape may take some 5 GiB of address space, close
# to the pass limit. The batch's two samples are recorded one after the other
# even on two threads, so a child held to 13 GiB still fits.
TAPES_CHILD = """
import resource, sys
import numpy as np
sys.path[:0] = {paths}
from test_geo_st_lsttn import Frame, Model
n, t = 330, 8
y = np.round(10 + np.cumsum(np.random.default_rng(0).standard_normal((t, n)), axis=0), 3)
f = Frame.from_numpy([str(i) for i in range(n)], list(range(t)), y, np.arange(n + 1), (np.arange(n) + 1) % n,
                     np.ones(n), 1, "weekly")
m = Model("long_short_fusion", lookback=6, hidden_size=8, attention_heads=2, periodicity=4, recent_window=4, epochs=1,
          batch_size=2)
resource.setrlimit(resource.RLIMIT_AS, (13 * 2**30, 13 * 2**30))
m.fit(f)
print(len(m.predict(1)[0]))
"""


@pytest.mark.xdist_group("memory")
@pytest.mark.skipif(ADDRESS, reason="ASan's shadow memory leaves no address-space limit to hold the fit to")
def test_the_tapes_of_a_batch_together_stay_within_one_pass_limit():
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, VENLORA_NUM_THREADS="2")
    p = subprocess.run([sys.executable, "-c", TAPES_CHILD.format(paths=[here] + sys.path)], env=env,
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout == "330\n"


@pytest.mark.skipif("webgpu" not in _native.graph_st_available_backends_value(), reason="no WebGPU adapter")
def test_forecasts_through_the_accelerator():
    on_cpu = Model("long_short_fusion", **SMALL)
    on_gpu = Model("long_short_fusion", backend="webgpu", **SMALL)
    components = json.loads(on_gpu.architecture_json())["components"]
    assert len(components) == 14 and components[-1] == "webgpu_accelerated_graph_training_and_inference"
    for m in (on_cpu, on_gpu):
        m.fit(frame())
    assert np.isfinite(np.array(on_gpu.predict(3))).all()
    # Training on the device rounds through single precision; both models
    # still forecast the same scale.
    assert np.allclose(on_gpu.predict(3), on_cpu.predict(3), rtol=0.05, atol=0.5)


SIGINT_CHILD = """
import signal, sys, time
sys.path[:0] = {paths}
from test_geo_st_lsttn import Model, SMALL, frame
from machine_load import calibration_seconds
signal.signal(signal.SIGINT, signal.default_int_handler)
m = Model("long_short_fusion", **dict(SMALL, epochs=2**40))
calibrated = calibration_seconds()
print("fitting", flush=True)
try:
    m.fit(frame())
except KeyboardInterrupt:
    stopped = time.monotonic()
    print(stopped, calibrated, calibration_seconds(), flush=True)
    try:
        m.predict(1)
        print("interrupted but fitted", flush=True)
    except ValueError as exc:
        print("interrupted", str(exc), flush=True)
    sys.exit(0)
print("finished", flush=True)
"""


@pytest.mark.xdist_group("timing")
def test_sigint_stops_an_endless_pretraining():
    import select
    import signal
    import time
    here = os.path.dirname(os.path.abspath(__file__))
    p = subprocess.Popen([sys.executable, "-c", SIGINT_CHILD.format(paths=[here] + sys.path)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def line(timeout):
        ready, _, _ = select.select([p.stdout], [], [], timeout)
        return p.stdout.readline().strip() if ready else "<nothing>"

    try:
        assert line(scaled(60)) == "fitting"
        time.sleep(0.5)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        timing = line(scaled(30))
        out = line(scaled(30))
        assert p.wait(timeout=30) == 0
    finally:
        p.kill()
        p.wait()
    assert out == "interrupted model must be fit before prediction", timing
    # Timed in the child from the sending (one monotonic clock for both), the
    # bound stretched by the load the child's calibration saw.
    stopped, *calibrations = (float(x) for x in timing.split())
    assert stopped - sent < bound(1.0, *calibrations), timing


def test_a_lookback_whose_pretraining_tape_is_too_large_is_refused_before_training(capfd):
    t_count = 2004
    y = np.ones((t_count, 2)) + np.arange(t_count)[:, None] * 0.01
    f = Frame.from_numpy(["a", "b"], list(range(t_count)), y, [0, 1, 2], [1, 0], [1.0, 1.0], 2, "daily")
    m = Model("long_short_fusion", lookback=2000, recent_window=12)
    with pytest.raises(ValueError, match=f"^{PREFIX}graph transformer pass exceeds the activation tape size limit$"):
        m.fit(f)
    assert capfd.readouterr().err == ""


def test_record_sizes_and_a_saved_model(tmp_path):
    m = Model("long_short_fusion", **SMALL)
    m.fit(frame())
    record = json.loads(m.to_json())
    # Six one-row patches per origin, nine origins, four nodes, four units,
    # four bytes each; the tape estimate is batch x lookback x N x H x 16.
    assert record["fit_frozen_patch_cache_bytes"] == 6 * 9 * 4 * 4 * 4
    assert record["fit_activation_tape_bytes"] == 4 * 6 * 4 * 4 * 16
    assert record["config"]["profile"] == "long_short_fusion"
    path = str(tmp_path / "lsttn.json")
    m.save(path)
    loaded = Model.load(path)
    assert loaded.to_json() == m.to_json()
    assert loaded.predict(5) == m.predict(5)
    assert Model.from_json(m.to_json()).historical_fits() == m.historical_fits()


def test_checkpoint_counters_follow_the_lines(tmp_path, capfd):
    path = str(tmp_path / "ckpt" / "run.json")
    m = Model("long_short_fusion", **SMALL)
    capfd.readouterr()
    m.fit(frame(), path)
    lines = capfd.readouterr().err.splitlines()
    ckpt = json.loads(open(path).read())
    assert ckpt["complete"] is True
    assert ckpt["pretraining_completed"] == sum(l.startswith("LSTTN pretrain ") for l in lines) == 3
    assert ckpt["supervised_batches_completed"] == sum(l.startswith("LSTTN supervised ") for l in lines) == 9
    plain = Model("long_short_fusion", **SMALL)
    plain.fit(frame())
    assert plain.to_json() == m.to_json()
    capfd.readouterr()
    # A second run on the complete checkpoint trains nothing more.
    again = Model("long_short_fusion", **SMALL)
    again.fit(frame(), path)
    assert capfd.readouterr().err.splitlines() == [
        "LSTTN caching frozen MST patch representations for 9 supervised windows (0.0 MiB)"]
    assert again.predict(4) == m.predict(4) and again.to_json() == m.to_json()


KILL_CHILD = """
import sys
sys.path[:0] = {paths}
from test_geo_st_lsttn import Model, SMALL, frame
Model("long_short_fusion", **dict(SMALL, epochs={epochs})).fit(frame(), {path!r})
"""


# Killed inside the pretraining or after it: the resumed fit is the whole one.
@pytest.mark.parametrize("stage, after", [("pretrain", 7), ("supervised", 3)])
def test_a_killed_fit_resumes_to_the_uninterrupted_record(stage, after, tmp_path):
    import signal
    epochs = 40  # 10 pretraining epochs of 3 windows, 120 batches
    path = str(tmp_path / "run.json")
    here = os.path.dirname(os.path.abspath(__file__))
    p = subprocess.Popen([sys.executable, "-c", KILL_CHILD.format(paths=[here] + sys.path, epochs=epochs, path=path)],
                         stderr=subprocess.PIPE, text=True)
    seen = 0
    try:
        for line in p.stderr:
            seen += line.startswith(f"LSTTN {stage} ")
            if seen == after:
                p.send_signal(signal.SIGKILL)
                break
    finally:
        p.wait()
    assert p.returncode == -signal.SIGKILL
    ckpt = json.loads(open(path).read())
    assert ckpt["complete"] is False
    # The line of a step comes before its checkpoint.
    if stage == "pretrain":
        assert after - 1 <= ckpt["pretraining_completed"] < 30 and ckpt["supervised_batches_completed"] == 0
    else:
        assert ckpt["pretraining_completed"] == 30 and after - 1 <= ckpt["supervised_batches_completed"] < 120
    resumed = Model("long_short_fusion", **dict(SMALL, epochs=epochs))
    resumed.fit(frame(), path)
    whole = Model("long_short_fusion", **dict(SMALL, epochs=epochs))
    whole.fit(frame())
    assert resumed.to_json() == whole.to_json()
    assert json.loads(open(path).read())["complete"] is True


def shard_identity(epoch):
    return json.dumps({"backbone_id": "backbone", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "reg", "graph_cutoff": "2024-01-01",
                       "shard_policy_fingerprint": "policy", "epoch": epoch})


def test_shard_phases_pick_the_stages_of_the_schedule(tmp_path, capfd):
    m = Model("long_short_fusion", **SMALL)
    f = frame()
    shared = tmp_path / "shared.json"

    def round_lines(phase, epoch):
        capfd.readouterr()
        text = m.fit_shard_round(f, str(shared), str(tmp_path / f"{phase}.json"), shard_identity(epoch), 1.0,
                                 phase=phase)
        return json.loads(text), [line.split(" ")[1] for line in capfd.readouterr().err.splitlines()]

    _, stages = round_lines("pretrain", 1)
    assert stages == ["pretrain"] * 3
    first, stages = round_lines("both", 2)
    assert stages == ["pretrain"] * 3 + ["caching"] + ["supervised"] * 9
    shared.write_text(Model.reduce_shard_rounds([json.dumps(first)], 0))
    _, stages = round_lines("supervised", 3)
    assert stages == ["caching"] + ["supervised"] * 9
    # Local adaptation leaves the shared segments as the shared file gave them.
    adapted, stages = round_lines("local_adaptation", 4)
    assert stages == ["caching"] + ["supervised"] * 9
    assert adapted["shared"]["segments"] == json.loads(shared.read_text())["segments"]


# Forecasts recorded from the build whose pretraining still moved every
# entry: a fit without weight decay never moved the blocks pretraining does
# not read, shard pretraining skips zero gradients, and the other profiles
# do not pretrain, so all of these stay bit for bit. The long/short fusion
# rows were recorded again when its fits started from the supervised blocks'
# draws at the scale of their fan-in, with the unrectified fusion, and again
# when its losses were taken on the normalised residual.
WITHOUT_DECAY = [["0x1.4fc4d1ab49e34p+3", "0x1.516a45c1e28f9p+3", "0x1.500abad4a55b4p+3", "0x1.4e36c6ac7735dp+3"],
                 ["0x1.2ff6b9b467b82p+3", "0x1.33298b89e0d55p+3", "0x1.30c6bfb9c4b71p+3", "0x1.2ce285fbac766p+3"]]
OTHERS = dict(lookback=4, hidden_size=4, attention_heads=2, epochs=2)
RECORDED = [
    ("fit", "long_short_fusion", dict(SMALL, weight_decay=0.0), WITHOUT_DECAY),
    ("checkpointed", "long_short_fusion", dict(SMALL, weight_decay=0.0), WITHOUT_DECAY),
    ("both", "long_short_fusion", dict(SMALL, weight_decay=0.0), WITHOUT_DECAY),
    ("pretrain", "long_short_fusion", dict(SMALL, weight_decay=0.0),
     [["0x1.638574529b8f5p+3", "0x1.6323c2dcbb3fep+3", "0x1.63d9760d8688cp+3", "0x1.64234b9451570p+3"],
      ["0x1.3f54bd2dc2a0cp+3", "0x1.3e0cb09ff704ep+3", "0x1.3ef9624233531p+3", "0x1.3ee08da997c15p+3"]]),
    ("pretrain", "long_short_fusion", SMALL,
     [["0x1.639404af3e43cp+3", "0x1.633acb4cccf9cp+3", "0x1.63cd74a025d56p+3", "0x1.63fd2e13b75c9p+3"],
      ["0x1.3f550f18a5ba5p+3", "0x1.3e00cdab350c1p+3", "0x1.3f05764585626p+3", "0x1.3f0a4a0654e89p+3"]]),
    ("levels", "long_short_fusion", dict(lookback=12, hidden_size=8, attention_heads=2, periodicity=1, epochs=30,
                                         weight_decay=0.0),
     [["0x1.41c884208ac8ep+3", "0x1.a2d8be23b8c73p+3", "0x1.fbf6e1a831509p+3", "0x1.2a06b01115e4ep+4"]]),
    ("fit", "heterogeneous_moe", OTHERS,
     [["0x1.5c868d459656cp+2", "0x1.fb418216dc88bp+3", "0x1.5f82a0cf337a8p+3", "0x1.e0394712d4db0p+1"],
      ["0x1.5b9a6f09f63f2p+2", "0x1.facb548f9c5e7p+3", "0x1.5f0ca086596bbp+3", "0x1.de60868504b76p+1"]]),
    ("fit", "efficient_high_order", OTHERS,
     [["0x1.5f3e62f563615p+2", "0x1.fb838d738a512p+3", "0x1.63aee2cc0f55ap+3", "0x1.e376415b40492p+1"],
      ["0x1.5e1c541d0092ep+2", "0x1.fad761d94f09bp+3", "0x1.62d89b249d473p+3", "0x1.dcf5c95f072cep+1"]]),
    ("fit", "gated_graph_temporal", OTHERS,
     [["0x1.5d830bb8e4e96p+2", "0x1.fba941eda955cp+3", "0x1.5ffd81d261cd1p+3", "0x1.e2344ab1796c2p+1"],
      ["0x1.5cf9dc4022f3dp+2", "0x1.fb623c923ea5cp+3", "0x1.5fb2474b0d24ap+3", "0x1.e14d08b06bc34p+1"]]),
    ("fit", "spatial_shift_graphon_moe", OTHERS,
     [["0x1.5f23bf7103a52p+2", "0x1.fc4abd55764f4p+3", "0x1.609c43bdb9628p+3", "0x1.e5359c69409e8p+1"],
      ["0x1.5f3e4352564eep+2", "0x1.fc7401350d4aep+3", "0x1.60a2490cb8391p+3", "0x1.e5bdfa471ccb6p+1"]]),
]


# The fit of the page's four levels without the decay is read by the page's
# tests too: that case shares their worker.
@pytest.mark.parametrize("route, profile, settings, expected", [
    pytest.param(*case, marks=pytest.mark.xdist_group("long/short fusion: the four levels' fits"))
    if case[0] == "levels" else case for case in RECORDED], ids=[f"{r[1]}-{r[0]}-{i}" for i, r in enumerate(RECORDED)])
def test_fits_the_pretraining_rule_leaves_as_they_were(route, profile, settings, expected, tmp_path):
    m = Model(profile, **settings)
    f = frame() if profile == "long_short_fusion" else frame(t_count=30)  # a whole period for the graph division
    if route == "fit":
        m.fit(f)
    elif route == "checkpointed":
        m.fit_checkpointed(f, str(tmp_path / "run.json"))
    elif route == "levels":
        from test_geo_st_lsttn_page_rules import level_fit
        m = level_fit(**settings)
    else:
        m.fit_shard_round(f, str(tmp_path / "shared.json"), str(tmp_path / "round.json"), shard_identity(1), 1.0,
                          phase=route)
    assert [[v.hex() for v in row] for row in m.predict(len(expected))] == expected


def test_a_shard_round_of_both_phases_learns_the_levels_under_the_default_decay(tmp_path):
    from test_geo_st_lsttn_page_rules import LEVELS, SETTINGS, level_frame
    m = Model("long_short_fusion", **SETTINGS)
    m.fit_shard_round(level_frame(), str(tmp_path / "shared.json"), str(tmp_path / "round.json"), shard_identity(1),
                      1.0, phase="both")
    forecast = np.array(m.predict(1)[0])
    assert np.abs(forecast[:, None] - LEVELS[None, :]).argmin(axis=1).tolist() == [0, 1, 2, 3]
    assert np.diff(np.sort(forecast)).min() > 0.1


def delayed_chain(seed, rows=60, delays=(1, 2, 3, 1, 2)):
    """Six nodes at one level: an AR(1) of 0.95 about 10 and each further
    node its upstream node a planted number of steps later; one row more
    than the fit sees."""
    rng = np.random.default_rng(seed)
    warm = sum(delays) + 5
    source = np.empty(rows + 1 + warm)
    source[0] = 10.0
    for t in range(1, len(source)):
        source[t] = 10.0 + 0.95 * (source[t - 1] - 10.0) + rng.standard_normal()
    columns = [source]
    for d in delays:
        columns.append(np.concatenate([np.full(d, columns[-1][0]), columns[-1][:-d]]))
    return np.stack(columns, axis=1)[warm:]


CHAIN = dict(lookback=12, hidden_size=8, attention_heads=2, periodicity=1, recent_window=4, epochs=5)


def chain_frame(y, rows=60):
    # Node j reads node j - 1 and repeats it 1, 2, 3, 1 or 2 steps later.
    return Frame.from_numpy([f"n{i}" for i in range(6)], list(range(rows)), y[:rows], [0, 0, 1, 2, 3, 4, 5],
                            [0, 1, 2, 3, 4], [1.0] * 5, 3, "hourly")


# The tests of the delay chains read one fit of each seed's chain of 60 rows
# at 5 epochs (and at 30 where they ask) from a fresh model; none changes it.
SHARES_THE_CHAIN_FITS = pytest.mark.xdist_group("long/short fusion: delay chain fits")


def chain_fit(seed, epochs=5):
    settings = dict(CHAIN, epochs=epochs)
    return shared_fit("long_short_fusion", settings, ("delayed_chain", seed, 60),
                      lambda: chain_frame(delayed_chain(seed, 60), 60))[0]


@SHARES_THE_CHAIN_FITS
def test_nodes_at_one_level_are_forecast_from_their_own_recent_values():
    rows, ratios, spans = 60, [], []
    for seed in range(6):
        y = delayed_chain(seed, rows)
        m = chain_fit(seed)
        forecast = np.array(m.predict(1)[0])
        # The nodes' next values span about a unit; the fits whose fusion
        # closed at every node spanned less than 0.002.
        assert np.ptp(forecast) > 0.2, (seed, forecast)
        spans.append(np.ptp(forecast))
        first, fits = m.historical_fits()
        fits = np.array(fits)
        assert (np.ptp(fits, axis=1) > 1e-3).all()
        actual = y[first:rows]
        ratios.append(np.sqrt(np.mean((fits - actual) ** 2)) / np.sqrt(np.mean(np.diff(actual, axis=0) ** 2)))
    assert np.median(ratios) < 2.0
    assert 1.35 <= np.median(ratios) < 1.45  # the page's figures
    assert round(min(spans), 2) == 0.21 and round(max(spans), 2) == 1.01


def test_a_shard_round_tells_nodes_at_one_level_apart(tmp_path):
    m = Model("long_short_fusion", **CHAIN)
    m.fit_shard_round(chain_frame(delayed_chain(4)), str(tmp_path / "shared.json"), str(tmp_path / "round.json"),
                      shard_identity(1), 1.0, phase="both")
    assert np.ptp(m.predict(1)[0]) > 0.2
    assert (np.ptp(np.array(m.historical_fits()[1]), axis=1) > 1e-3).all()


GOLDEN = os.path.join(os.path.dirname(__file__), "golden")
# Forecasts of the build that wrote these files, whose fusion rectified the
# representation before the head; the record is a fit whose units had all
# closed, so every node is forecast the head's bias.
RECTIFIED_RECORD = [["0x1.71cba6c334030p+3"] * 3, ["0x1.72552a7dc6c41p+3"] * 3, ["0x1.71cba6c334030p+3"] * 3]
RECTIFIED_CHECKPOINT = [
    ["0x1.3811aa99a54bbp+3", "0x1.3811aa99a549fp+3", "0x1.3811aa99a54abp+3", "0x1.3811aa99a54d9p+3"],
    ["0x1.3625331bf47a8p+3", "0x1.3625331bf47b7p+3", "0x1.3625331bf47b0p+3", "0x1.3625331bf4797p+3"],
    ["0x1.3811aa99a54bbp+3", "0x1.3811aa99a549fp+3", "0x1.3811aa99a54abp+3", "0x1.3811aa99a54d9p+3"]]


def test_files_stored_before_the_unrectified_fusion_forecast_as_they_did(tmp_path):
    text = open(os.path.join(GOLDEN, "long_short_fusion_rectified_model.json")).read()
    assert "linear_fusion_output" not in text
    stored = Model.from_json(text)
    assert [[v.hex() for v in row] for row in stored.predict(3)] == RECTIFIED_RECORD
    assert stored.to_json() == Model.from_json(stored.to_json()).to_json()
    assert "linear_fusion_output" not in stored.to_json()
    # The same parameters read under the new rule: the closed units pass
    # their (small) values to the head.
    doc = json.loads(text)
    doc["trainable_state"]["linear_fusion_output"] = True
    reopened = Model.from_json(json.dumps(doc)).predict(1)[0]
    assert all(v != float.fromhex(RECTIFIED_RECORD[0][0]) for v in reopened)
    # A complete checkpoint of that build: the fit resumes it, trains nothing
    # more and forecasts as that build did.
    path = tmp_path / "run.json"
    path.write_text(open(os.path.join(GOLDEN, "long_short_fusion_rectified_checkpoint.json")).read())
    m = Model("long_short_fusion", lookback=6, hidden_size=1, attention_heads=1, graph_order=1, experts=1,
              periodicity=4, recent_window=4, epochs=2, batch_size=4)
    m.fit(frame(), str(path))
    assert [[v.hex() for v in row] for row in m.predict(3)] == RECTIFIED_CHECKPOINT
    assert "linear_fusion_output" not in m.to_json()
    # A fresh fit holds the new rule and says so.
    fresh = Model("long_short_fusion", lookback=6, hidden_size=1, attention_heads=1, graph_order=1, experts=1,
                  periodicity=4, recent_window=4, epochs=2, batch_size=4)
    fresh.fit(frame())
    assert json.loads(fresh.to_json())["trainable_state"]["linear_fusion_output"] is True


def six_levels(unit):
    """Six nodes at levels 10 ... 25 with noise of 0.3, in the given unit, on
    a ring stored both ways."""
    y = (10 + 3 * np.arange(6) + 0.3 * np.random.default_rng(1000).standard_normal((96, 6))) * unit
    indices = [sorted({(i - 1) % 6, (i + 1) % 6}) for i in range(6)]
    return Frame.from_numpy([f"n{i}" for i in range(6)], list(range(96)), y, [0, 2, 4, 6, 8, 10, 12],
                            sum(indices, []), [1.0] * 12, 1, "hourly")


SIX = dict(lookback=12, hidden_size=8, attention_heads=2, periodicity=1, recent_window=4, epochs=30)


# The tests of the six levels compare with one fit at unit one, the page's
# tests' too.
SHARES_THE_SIX_LEVELS_FIT = pytest.mark.xdist_group("long/short fusion: six levels at unit one")


def six_fit_at_unit_one():
    return shared_fit("long_short_fusion", SIX, ("six_levels", 1.0), lambda: six_levels(1.0))[0]


@pytest.fixture(scope="module")
def six_at_unit_one():
    return np.array(six_fit_at_unit_one().predict(1)[0])


# Powers of two leave every normalised value bit for bit as it is; other
# units round it differently in the last bit, which thirty epochs of Adam
# carry to a fraction of a percent of the forecast (the other profiles' long
# fits alike). The page's figures: within 0.22 % at 1e-6, 0.15 % at 1e3.
@SHARES_THE_SIX_LEVELS_FIT
@pytest.mark.parametrize("unit, within", [(2.0**-20, 0.0), (2.0**10, 0.0), (1e-6, 0.0022), (1e3, 0.0015)])
def test_the_six_levels_fit_the_same_in_any_unit(unit, within, six_at_unit_one):
    m = Model("long_short_fusion", **SIX)
    m.fit(six_levels(unit))
    forecast = np.array(m.predict(1)[0]) / unit
    if within == 0.0:
        assert forecast.tolist() == six_at_unit_one.tolist()
    else:
        assert np.abs(forecast / six_at_unit_one - 1).max() < within
    if unit == 1e-6:
        assert np.round(forecast, 2).tolist() == [9.71, 13.16, 15.17, 18.82, 21.80, 25.23]
    # Each node keeps its own forecast: none is forecast the panel's mean.
    levels = 10 + 3 * np.arange(6)
    assert np.abs(forecast[:, None] - levels[None, :]).argmin(axis=1).tolist() == list(range(6))
    assert np.diff(np.sort(forecast)).min() > 0.5


@SHARES_THE_SIX_LEVELS_FIT
def test_the_page_figures_of_the_six_levels(six_at_unit_one):
    assert np.round(six_at_unit_one, 2).tolist() == [9.73, 13.18, 15.18, 18.80, 21.77, 25.22]


@SHARES_THE_CHAIN_FITS
@pytest.mark.parametrize("factor", [2.0, 2.0**-20])
def test_a_delay_chain_scaled_by_a_power_of_two_fits_bit_for_bit_the_same(factor):
    y = delayed_chain(0)
    plain, scaled = chain_fit(0), Model("long_short_fusion", **CHAIN)
    scaled.fit(chain_frame(y * factor))
    assert (np.array(scaled.predict(3)) / factor).tolist() == plain.predict(3)
    assert (np.array(scaled.historical_fits()[1]) / factor).tolist() == plain.historical_fits()[1]
    assert json.loads(scaled.to_json())["trainable_state"]["parameters"] == \
        json.loads(plain.to_json())["trainable_state"]["parameters"]


def test_the_progress_line_gives_the_loss_in_the_data_unit(capfd):
    y = np.round(10 + np.cumsum(np.random.default_rng(3).standard_normal((16, 4)), axis=0), 3)
    losses = []
    for factor in (1.0, 8.0):
        capfd.readouterr()
        Model("long_short_fusion", **SMALL).fit(Frame.from_numpy([f"n{i}" for i in range(4)], list(range(16)),
                                                                y * factor, INDPTR, INDICES, DATA, 2, "weekly"))
        lines = capfd.readouterr().err.splitlines()
        losses.append(np.array([float(line.split(" loss=")[1]) for line in lines if " loss=" in line]))
    assert len(losses[0]) == 9
    # The same fit: each line eight times the other, up to the eighth decimal.
    assert np.allclose(losses[1], 8 * losses[0], rtol=0, atol=5e-8)


# Files written by the build whose losses were taken in the data's unit: a
# fitted model, and a checkpoint of a fit of 8 epochs killed after 4 of its
# 24 batches. The model forecasts as that build did; the checkpoint resumes
# and trains its remaining batches under the normalised loss.
TARGET_UNIT_LOSS = dict(lookback=6, hidden_size=1, attention_heads=1, graph_order=1, experts=1, periodicity=4,
                        recent_window=4, epochs=8, batch_size=4)
TARGET_UNIT_LOSS_RECORD = [
    ["0x1.0bbde3d5f4a82p+3", "0x1.0b90f139d179cp+3", "0x1.0bad6a592eceep+3", "0x1.0bff9e7ca887ep+3"],
    ["0x1.0cf80f41572a6p+3", "0x1.0d560073aab89p+3", "0x1.0d1a7df1a08ccp+3", "0x1.0c6eaefeef283p+3"],
    ["0x1.0bacc14585d14p+3", "0x1.0b8b419d88770p+3", "0x1.0b9aeeb20ed2ep+3", "0x1.0be629ee81c76p+3"]]


def test_files_stored_under_the_loss_in_the_data_unit_read_as_saved(tmp_path, capfd):
    text = open(os.path.join(GOLDEN, "long_short_fusion_target_unit_loss_model.json")).read()
    stored = Model.from_json(text)
    assert [[v.hex() for v in row] for row in stored.predict(3)] == TARGET_UNIT_LOSS_RECORD
    assert stored.to_json() == text
    path = tmp_path / "run.json"
    path.write_text(open(os.path.join(GOLDEN, "long_short_fusion_target_unit_loss_checkpoint.json")).read())
    assert json.loads(path.read_text())["supervised_batches_completed"] == 4
    capfd.readouterr()
    resumed = Model("long_short_fusion", **TARGET_UNIT_LOSS)
    resumed.fit(frame(), str(path))
    lines = capfd.readouterr().err.splitlines()
    assert [line.split(" (")[1].split(")")[0] for line in lines if line.startswith("LSTTN supervised")] == \
        [f"{g}/24" for g in range(5, 25)]
    assert json.loads(path.read_text())["complete"] is True
    # The stored model is the whole fit of that build; the resumed one took
    # its last 20 steps under the new loss and forecasts otherwise.
    forecast = resumed.predict(3)
    assert forecast[0] != stored.predict(3)[0]
    assert np.allclose(forecast, stored.predict(3), rtol=0.05)


@SHARES_THE_CHAIN_FITS
def test_a_short_fit_can_bunch_nodes_at_one_level():
    # The page's caution: five epochs leave one chain of seed 21 nearly at one
    # value, and thirty spread it near the nodes' own spread.
    y = delayed_chain(21, 60)
    spans = []
    for epochs in (5, 30):
        m = chain_fit(21, epochs)
        spans.append(np.ptp(np.array(m.predict(1)[0])))
    assert round(spans[0], 2) == 0.04 and round(spans[1], 2) == 0.91
    assert round(np.ptp(y[60]), 2) == 1.13
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8").split())
    assert ("over seeds 0 to 23 the chain of seed 21 is forecast within 0.04 of one value where the nodes' next "
            "values span 1.13, and 30 epochs spread its forecasts over 0.91") in page


@SHARES_THE_CHAIN_FITS
def test_how_often_a_short_fit_bunches_a_delay_chain():
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8").split())
    # The page's words for the chain of seed s, built again from them.
    def worded_chain(s):
        rng = np.random.default_rng(s)
        x = [10.0]
        for _ in range(14 + 60):
            x.append(10 + 0.95 * (x[-1] - 10) + rng.standard_normal())
        nodes = [np.array(x)]
        for d in (1, 2, 3, 1, 2):
            nodes.append(np.concatenate([np.full(d, nodes[-1][0]), nodes[-1][:-d]]))
        return np.stack(nodes, axis=1)[14:]
    assert "the first 14 rows are dropped, the fit sees the next 60 and the 61st holds the next values" in page
    ratios = {}
    for seed in range(24):
        y = worded_chain(seed)
        # The page's chain is the shared fit's frame.
        assert np.array_equal(y, delayed_chain(seed, 60))
        m = chain_fit(seed)
        ratios[seed] = (np.ptp(np.array(m.predict(1)[0])), np.ptp(y[60]))
    bunched = [s for s, (span, nodes) in ratios.items() if span < 0.1 * nodes]
    assert bunched == [2, 17, 21]
    assert [(round(ratios[s][0], 2), round(ratios[s][1], 2)) for s in bunched] == [(0.49, 5.32), (0.24, 3.54),
                                                                                    (0.04, 1.13)]
    assert round(min(span for span, _ in ratios.values()), 2) == 0.04
    later = []
    for seed in bunched:
        m = chain_fit(seed, 30)
        later.append(round(np.ptp(np.array(m.predict(1)[0])), 2))
    assert later == [3.38, 0.82, 0.91]
    assert ("of the 24 chains of seeds 0 to 23, 3 (seeds 2, 17 and 21) have their six one-step forecasts within a "
            "tenth of the span of the nodes' next values (0.49 where those span 5.32, 0.24 where they span 3.54, and "
            "0.04 where they span 1.13), none has one forecast for every node (the narrowest span is 0.04), and 30 "
            "epochs spread all three (over 3.38, 0.82 and 0.91)") in page
