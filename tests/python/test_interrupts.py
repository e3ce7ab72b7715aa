"""Ctrl-C during every call that can run for long: the call stops soon after
SIGINT with KeyboardInterrupt, and an instance keeps the model it had before
the interrupted fit. Each case runs in a child interpreter that sets up the
previous state, prints "ready", then starts the long call. The child times
the stop itself, from the signal's sending (the parent's or a thread's clock:
both read the system's monotonic clock) to the KeyboardInterrupt, and times a
calibration loop next to the call: the bound stretches by the slowdown the
loop saw, so a loaded machine meets it and a call deaf for seconds does not.
Where a phase must answer well within a second, the child's CPU time from the
signal to the stop is bounded as well: a deaf phase spends its rest working,
while the time a busy machine keeps the child waiting costs it none."""

import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from machine_load import bound, slowdown
from sanitizer_mode import scaled

TESTS = os.path.dirname(os.path.abspath(__file__))

# What every child has: the small fixtures and makers of long inputs.
PRELUDE = """
import os, pickle
import numpy as np
from venlora import _native
from machine_load import calibration_seconds, slowdown
from model_cases import FRAME, BOOSTED

def outcome(m):
    # The forecasts of a fitted instance, the refusal of an unfitted one.
    try:
        return repr(m.predict(3).predictions())
    except Exception as exc:
        return repr(exc)

def long_frame(n=3000, count=2):
    rng = np.random.default_rng(0)
    rows = [(f"s{s}", str(np.datetime64("2000-01-01") + np.timedelta64(d, "D")), float(10 + np.sin(d / 7) + rng.normal()))
            for s in range(count) for d in range(n)]
    return _native.ForecastFrame(rows, "D")

def panel_frame(n, count):
    # Many daily series at once, without the per-row date arithmetic of long_frame.
    rng = np.random.default_rng(0)
    days = [str(d) for d in np.datetime64("2000-01-01") + np.arange(n).astype("timedelta64[D]")]
    y = 10 + np.sin(np.arange(n) / 7) + rng.standard_normal((count, n))
    return _native.ForecastFrame([(f"s{s}", days[d], float(y[s, d])) for s in range(count) for d in range(n)], "D")

ENDLESS = dict(BOOSTED, n_estimators=10**12)
GRID = list(np.geomspace(1e-4, 10.0, 60))

def endless_lag():
    return _native.VenloraLagForecaster(lags=[1, 7], **ENDLESS)

def kept(build):
    # A long text is the same in every child that asks for it: the first one
    # builds it and leaves it in the session's folder, the later ones (the
    # other sender, a retry, another case) read it back in a fraction of the
    # time its building takes.
    def texts(*args):
        folder = os.environ.get("VENLORA_INTERRUPT_TEXTS")
        if not folder:
            return build(*args)
        path = os.path.join(folder, build.__name__ + "-" + "-".join(map(str, args)) + ".pickle")
        try:
            with open(path, "rb") as f:
                return pickle.load(f)
        except FileNotFoundError:
            pass
        made = build(*args)
        with open(path + f".{os.getpid()}", "wb") as f:
            pickle.dump(made, f, pickle.HIGHEST_PROTOCOL)
        os.replace(path + f".{os.getpid()}", path)
        return made
    texts.__wrapped__ = build
    return texts

@kept
def blend_texts(rows, count):
    # Candidates and actuals of sequence_blend_value, as JSON texts.
    rng = np.random.default_rng(0)
    actual = np.sin(np.arange(rows) * 0.01)
    def preds(values):
        return "[" + ",".join(f'{{"series_id":"s","row_id":"r{i}","value":{v!r}}}' for i, v in enumerate(values.tolist())) + "]"
    candidates = ",".join(f'{{"name":"c{j}","predictions":{preds(actual + 0.3 * rng.standard_normal(rows) + 0.1 * j)}}}'
                          for j in range(count))
    return "[" + candidates + "]", preds(actual)

@kept
def path_texts(rows, points):
    # A series whose first half has targets, and a reference signal, as JSON texts.
    series = ",".join(f'{{"row_id":"r{i}","position":{i}' + (f',"target":{float(np.sin(i / 50))!r}}}' if i < rows // 2 else "}")
                      for i in range(rows))
    axis = np.linspace(0.0, 100.0, points)
    return (f'{{"series_id":"s","rows":[{series}]}}',
            f'{{"axis":{axis.tolist()},"signal":{np.sin(axis / 5).tolist()}}}')

@kept
def state_space_texts(rows):
    # A series of `rows` positions, all but the last ten with targets, and its reference signal.
    series = ",".join(f'{{"row_id":"r{i}","position":{i}' + (f',"target":{float(np.sin(i / 50))!r}}}' if i < rows - 10 else "}")
                      for i in range(rows))
    axis = np.linspace(0.0, float(rows), 1000)
    return (f'{{"series_id":"s","rows":[{series}]}}',
            f'{{"axis":{axis.tolist()},"signal":{np.sin(axis / 5).tolist()}}}')

@kept
def oof_fold_text(rows, count):
    # An out-of-fold fold of `count` candidates over `rows` validation rows.
    def preds(shift):
        return "[" + ",".join(f'{{"series_id":"g1","row_id":"r{i}","value":{0.1 * i + shift!r}}}' for i in range(rows)) + "]"
    candidates = ",".join(f'{{"name":"c{j}","predictions":{preds(0.5 * j)}}}' for j in range(count))
    return f'{{"validation_group_id":"g1","train_group_ids":["g2"],"actuals":{preds(0.0)},"candidates":[{candidates}]}}'

def graph_frame(t, n, horizon=1, k=5):
    rng = np.random.default_rng(0)
    y = np.cumsum(rng.standard_normal((t, n)), axis=0)
    return _native.GraphTemporalFrame.from_numpy([str(i) for i in range(n)], list(range(t)), y,
                                                 np.arange(0, n * k + 1, k), rng.integers(0, n, n * k),
                                                 np.ones(n * k), horizon, "daily")
"""

# (case, setup, the long call, the state it must leave as it was). Where a
# call's length comes from its settings, the instance is unfitted before. Each
# call is long by its size, seconds on a quiet machine, so that the signal
# finds it running; its inputs are made in the setup, before "ready".
CASES = [
    ("AutoForecastModel", "m = _native.AutoForecastModel(**dict(BOOSTED, n_estimators=10**9))", "m.fit(FRAME)",
     "outcome(m)"),
    ("WeightedEnsembleForecaster", "m = _native.WeightedEnsembleForecaster([('lag', endless_lag(), 1.0)])",
     "m.fit(FRAME)", "outcome(m)"),
    ("AutoKalmanForecaster", "m = _native.AutoKalmanForecaster(GRID[:20], GRID[:20], GRID[:20]); m.fit(FRAME); "
     "big = long_frame(30000)", "m.fit(big)", "outcome(m)"),
    ("AutoLocalLevelKalmanForecaster", "m = _native.AutoLocalLevelKalmanForecaster(GRID, GRID); m.fit(FRAME); "
     "big = long_frame(100000)", "m.fit(big)", "outcome(m)"),
    ("AutoStatsBank", "m = _native.AutoStatsBank(season_length=7); m.fit(FRAME)", "m.fit(long_frame(200000, 4))",
     "outcome(m)"),
    # 400,000 (theta, alpha) pairs, each scored over two series of 20,000 days.
    ("OptimizedThetaForecaster",
     "m = _native.OptimizedThetaForecaster(theta_grid=list(np.linspace(1.0, 3.0, 2000)), "
     "alpha_grid=list(np.linspace(0.05, 0.95, 200))); m.fit(FRAME); big = long_frame(20000)",
     "m.fit(big)", "outcome(m)"),
    # One series of 100,000 days: each of 80,000 pairs is scored over the
    # whole series, with no second series to split the work.
    ("OptimizedThetaForecaster on one long series",
     "m = _native.OptimizedThetaForecaster(theta_grid=list(np.linspace(1.0, 3.0, 400)), "
     "alpha_grid=list(np.linspace(0.05, 0.95, 200))); m.fit(FRAME); big = long_frame(100000, 1)",
     "m.fit(big)", "outcome(m)"),
    # Every order up to (8, 2, 8) over 1,000 series of two years.
    ("AutoARIMAForecaster",
     "m = _native.AutoARIMAForecaster(max_p=8, max_d=2, max_q=8); m.fit(FRAME); big = panel_frame(730, 1000)",
     "m.fit(big)", "outcome(m)"),
    # Fractional hours of 3,000 distinct values: each node's periodic search
    # runs for a good part of a second.
    ("VenloraRegressor with periodic splits",
     "rng = np.random.default_rng(0); h = rng.permutation(np.arange(3000) * 0.008); x = h[:, None].copy(); "
     "y = ((h >= 22) | (h < 2)) + 0.3 * rng.standard_normal(3000); "
     "m = _native.VenloraRegressor(n_estimators=10**9, splitters=['periodic_time'])",
     "m.fit(x, y)", "m.is_fitted"),
    ("NearestNeighborGPRegressor",
     "rng = np.random.default_rng(0); m = _native.NearestNeighborGPRegressor(); "
     "m.fit(rng.uniform(0, 10, (50, 2)), rng.standard_normal(50)); query = np.array([[1.0, 2.0], [7.5, 3.0]]); "
     "xy = rng.uniform(0, 1000, (3000000, 2)); z = rng.standard_normal(3000000)",
     "m.fit(xy, z)", "repr(m.predict(query))"),
] + [
    # The graph networks: a small fit first, then a long call on a large frame,
    # long enough for each network to run for seconds on a quiet machine.
    (case, f"m = _native.{cls}(); m.fit(graph_frame(40, 4, 2)); big = graph_frame({steps}, 3000, 12)", call,
     "m.to_json()")
    for case, cls, call, steps in (("DCRNNForecaster", "DCRNNForecaster", "m.fit(big)", 3000),
                                   ("DCRNNForecaster.backtest", "DCRNNForecaster", "m.backtest(big, 2900)", 3000),
                                   ("GraphWaveNetForecaster", "GraphWaveNetForecaster", "m.fit(big)", 8000),
                                   ("STAEformerForecaster", "STAEformerForecaster", "m.fit(big)", 6000))
] + [
    # A 60 x 60 lattice: the spatial eliminations run for many seconds.
    (name, f"from spatial_econ_fixtures import lattice_problem; m = _native.{name}(); small = lattice_problem(k=5); "
           "m.fit(small[0], small[1], small[3]); big = lattice_problem(k=60)",
     "m.fit(big[0], big[1], big[3])", "repr(m.coefficients())")
    for name in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares")
] + [
    ("prob_diffusion_scenario_generate_value", "m = None",
     "_native.prob_diffusion_scenario_generate_value([[1.0, 2.0]] * 4, [(0, 1, 1.0), (1, 0, 0.5)], 64, 2**31, 1.0)",
     "None"),
    ("deep_service_residual_fit_value",
     "import json; m = None; rows = json.dumps([[1.0, 2.0, [0.001 * i] * 8] for i in range(200000)])",
     "_native.deep_service_residual_fit_value(rows, 'cpu')", "None"),
    ("deep_directional_pair_fit_value",
     "import json; m = None; rows = json.dumps([['s%d' % (i % 97), 't%d' % (i % 89), None, [0.001 * i] * 4, 1.0]"
     " for i in range(100000)])",
     "_native.deep_directional_pair_fit_value(rows, '{\"architecture\": \"pair_embedding_mlp\"}', 'cpu')", "None"),
    ("graph_compute_directional_features",
     "m = None; n = 800000; emb = [[0.5] * 64] * n; ed = [(i % n, (i * 7 + 1) % n) for i in range(4 * n)]",
     "_native.graph_compute_directional_features(n, ed, emb, backend='cpu')", "None"),
    # Four million embedding rows: reading them alone takes seconds.
    ("graph_compute_directional_features reading its rows",
     "m = None; n = 4000000; emb = [[0.5] * 16] * n",
     "_native.graph_compute_directional_features(n, [], emb, requested_features=['graph_source_outbound_strength'], backend='cpu')",
     "None"),
    ("deep_temporal_entity_fit_value",
     "import json; m = None; y = json.dumps([[float((t * 7 + e) % 11) for e in range(3000)] for t in range(800)])",
     "_native.deep_temporal_entity_fit_value(y, 12, 7, 'cpu')", "None"),
    ("deep_graph_neural_operator_predict_value",
     "m = None; import json; f = json.dumps([[0.25] * 200000] * 40); c = json.dumps([[0.1, 0.2]] * 200000)",
     "_native.deep_graph_neural_operator_predict_value(f, c, [(0, 1, 1.0)], '[]', 0.5, 0.1)", "None"),
    # A long seasonal cycle: dividing its phases among the experts runs for minutes.
    ("PaperGraphTransformerForecaster spatial-shift division",
     "m = _native.PaperGraphTransformerForecaster('spatial_shift_graphon_moe', lookback=4, hidden_size=4, "
     "attention_heads=2, graph_order=2, experts=2, periodicity=3000, epochs=1); big = graph_frame(3010, 2, 1, 1)",
     "m.fit(big)", "outcome(m)"),
    # 300,000 rows of 10 candidates: seconds of indexing and descent.
    ("sequence_blend_value", "m = None; cands, acts = blend_texts(300000, 10)",
     "_native.sequence_blend_value(cands, None, acts, 'constrained')", "None"),
    ("accelerator_train_tanh_mlp_value", "m = None",
     "_native.accelerator_train_tanh_mlp_value([[1.0, 2.0]] * 64, [1.0] * 64, 4, 2**31, 0.01, [0.0] * 17)", "None"),
    ("accelerator_train_tanh_mlp_value on webgpu", "m = None",
     "_native.accelerator_train_tanh_mlp_value([[1.0, 2.0]] * 64, [1.0] * 64, 4, 2**31, 0.01, [0.0] * 17, backend='webgpu')",
     "None"),
]


# The folder where the children keep the long texts they build (see kept).
TEXTS = {}


@pytest.fixture(scope="module", autouse=True)
def kept_texts():
    # Hundreds of megabytes: gone with the module, not kept with pytest's temporary folders.
    with tempfile.TemporaryDirectory(prefix="interrupt-texts-") as folder:
        TEXTS["folder"] = folder
        yield
        TEXTS.clear()


def child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([TESTS] + sys.path))
    if "folder" in TEXTS:
        env["VENLORA_INTERRUPT_TEXTS"] = TEXTS["folder"]
    return subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def read_line(p, timeout):
    ready, _, _ = select.select([p.stdout], [], [], timeout)
    return p.stdout.readline().strip() if ready else "<nothing>"


# Generous: the calls check for a stop many times a second.
STOP_WITHIN = 3.0


def stop_report(line):
    """The words of the child's last line and the seconds it reported."""
    word, same, *numbers = line.split()
    return word, same, [float(x) for x in numbers]


@pytest.mark.xdist_group("interrupts")
@pytest.mark.parametrize("setup,call,state", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_sigint_stops_a_long_call_and_keeps_the_previous_state(setup, call, state):
    body = "\n".join([
        "import signal, sys, time",
        "signal.signal(signal.SIGINT, signal.default_int_handler)",
        setup,
        f"before = {state}",
        "calibrated = calibration_seconds()",
        "print('ready', flush=True)",
        "try:",
        f"    {call}",
        "except KeyboardInterrupt:",
        "    stopped = time.monotonic()",
        f"    print('interrupted', {state} == before, stopped, calibrated, calibration_seconds(), flush=True)",
        "    sys.exit(0)",
        "print('finished', flush=True)",
    ])
    p = child(textwrap.dedent(PRELUDE) + body)
    try:
        assert read_line(p, scaled(120)) == "ready", p.stderr.read()
        time.sleep(0.5)  # inside the long call
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        line = read_line(p, scaled(60))
        assert p.wait(timeout=scaled(30)) == 0, p.stderr.read()
    finally:
        p.kill()
        p.wait()
    word, same, (stopped, *calibrations) = stop_report(line)
    assert (word, same) == ("interrupted", "True"), line
    assert stopped - sent < bound(STOP_WITHIN, *calibrations), line


# (case, setup, the long call, what a short call on the same function gives,
# seconds into the call at which the signal goes on a quiet machine, CPU
# seconds within which the call answers): calls whose every phase answers
# within a second, the reading of their texts and the writing of their
# results included. The short call, run before and after, shows that nothing
# was left changed. A phase's row sends the signal while that phase runs and
# bounds the CPU time the child spends from the signal to the stop well below
# what the phase's rest would take unanswered: a busy machine stretches the
# wall-clock wait, which may include stretches where the child gets no core,
# but not the work done in it.
WITHIN_A_SECOND = [
    ("sequence_blend_value", "cands, acts = blend_texts(300000, 10); small = blend_texts(50, 3)",
     "_native.sequence_blend_value(cands, None, acts, 'constrained')",
     "_native.sequence_blend_value(*small[:1], None, small[1], 'constrained')", 2.0, 1.0),
    # The 190 MB of candidates take most of a second to read: a reader deaf
    # to the signal spends 0.6 s of CPU or more after it.
    ("sequence_blend_value reading its candidates", "cands, acts = blend_texts(300000, 10); small = blend_texts(50, 3)",
     "_native.sequence_blend_value(cands, None, acts, 'constrained')",
     "_native.sequence_blend_value(*small[:1], None, small[1], 'constrained')", 0.05, 0.4),
    # 800,000 points make a result of 270 MB: more than a second of writing
    # after most of a second of reading and filtering. A deaf writer spends
    # half a second of CPU or more after the signal; one that answers stops
    # within a few thousand points, and the result's copy into a Python
    # string (a quarter of a second whole on a loaded machine) stops between
    # its chunks.
    ("sequence_state_space_value writing its points", "big = state_space_texts(800000); small = state_space_texts(30)",
     "_native.sequence_state_space_value(*big, None, 'ekf')", "_native.sequence_state_space_value(*small, None, 'ekf')",
     1.2, 0.4),
    # Each row sums over every pair of the 1,000 or 2,000 points: many seconds.
    ("sequence_reference_path_posterior_mean_value", "big = path_texts(600, 1000); small = path_texts(20, 30)",
     "_native.sequence_reference_path_posterior_mean_value(*big)",
     "_native.sequence_reference_path_posterior_mean_value(*small)", 1.0, 1.0),
    ("sequence_reference_path_viterbi_value", "big = path_texts(1500, 2000); small = path_texts(20, 30)",
     "_native.sequence_reference_path_viterbi_value(*big)", "_native.sequence_reference_path_viterbi_value(*small)",
     1.0, 1.0),
    # 300,000 rows of 10 candidates: a second of reading, then seconds of indexing.
    ("sequence_generate_group_oof_candidate_rows_value",
     "fold = oof_fold_text(300000, 10); small = oof_fold_text(5, 2)",
     "_native.sequence_generate_group_oof_candidate_rows_value(fold)",
     "_native.sequence_generate_group_oof_candidate_rows_value(small)", 2.0, 1.0),
]


@pytest.mark.xdist_group("interrupts")
@pytest.mark.parametrize("sender", ["thread", "parent"])
@pytest.mark.parametrize("setup,call,state,delay,within", [c[1:] for c in WITHIN_A_SECOND],
                         ids=[c[0] for c in WITHIN_A_SECOND])
def test_sigint_stops_a_long_call_within_a_second(setup, call, state, delay, within, sender):
    # The signal goes `delay` seconds into the call, stretched by the slowdown
    # of the calibration just before it, so that it finds the same phase
    # running on a loaded machine. Where the load eases during the call, the
    # call may end before the signal: then it runs again with the signal sent
    # sooner, into an earlier phase.
    for attempt in range(4):
        outcome = interrupted_call(setup, call, state, delay / 2 ** attempt, sender)
        if outcome is not None:
            break
    assert outcome is not None, "the call ended before every signal"
    line, (sent, sent_cpu) = outcome
    word, same, (stopped, took, spent_cpu, took_cpu, *calibrations) = stop_report(line)
    assert (word, same) == ("interrupted", "True"), line
    if sender == "thread":
        elapsed, cpu = took, took_cpu
        assert elapsed >= 0, line  # interrupted by the signal, not before it
    else:
        elapsed, cpu = stopped - sent, spent_cpu - sent_cpu
    assert elapsed < bound(1.0, *calibrations), line
    # The parent reads the child's CPU time in clock ticks.
    assert cpu < scaled(within) + 2 / os.sysconf("SC_CLK_TCK"), line


def cpu_seconds(pid):
    """The CPU time a process has used so far (user and system, all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def interrupted_call(setup, call, state, delay, sender):
    """The child's stop report and the parent's send time and the child's CPU
    time then (None where the thread sends), or None where the call finished
    before the signal came."""
    body = "\n".join([
        "import os, signal, sys, threading, time",
        "signal.signal(signal.SIGINT, signal.default_int_handler)",
        setup,
        f"before = {state}",
        "calibrated = calibration_seconds()",
        "sent = []",
        "go = threading.Event()",
        "def send():",
        "    go.wait()",
        f"    time.sleep({delay} * slowdown(calibrated))",
        "    sent.append((time.monotonic(), time.process_time()))",
        "    os.kill(os.getpid(), signal.SIGINT)",
        f"if {sender == 'thread'}: threading.Thread(target=send, daemon=True).start()",
        # Inside the try: a signal that a slow machine delivers before the
        # call begins still ends as an interrupt, not as a failed child.
        "try:",
        "    print('ready', calibrated, flush=True)",
        "    go.set()",
        f"    {call}",
        # One write: a signal that comes as the call ends cannot split the
        # line and run the stop report into it.
        "    os.write(1, b'finished\\n')",
        "    time.sleep(60)",
        "except KeyboardInterrupt:",
        "    stopped, spent = time.monotonic(), time.process_time()",
        "    took, took_cpu = (stopped - sent[0][0], spent - sent[0][1]) if sent else (-1.0, -1.0)",
        f"    print('interrupted', {state} == before, stopped, took, spent, took_cpu, calibrated, calibration_seconds(),",
        "          flush=True)",
        "    sys.exit(0)",
    ])
    p = child(textwrap.dedent(PRELUDE) + body)
    sent = sent_cpu = None
    try:
        ready = read_line(p, scaled(120))
        assert ready.startswith("ready "), p.stderr.read()
        if sender == "parent":
            time.sleep(delay * slowdown(float(ready.split()[1])))
            sent, sent_cpu = time.monotonic(), cpu_seconds(p.pid)
            p.send_signal(signal.SIGINT)
        line = read_line(p, scaled(60))
        if line == "finished":
            return None
        assert p.wait(timeout=scaled(30)) == 0, p.stderr.read()
    finally:
        p.kill()
        p.wait()
    return line, (sent, sent_cpu)


def test_a_long_result_reads_the_same_as_its_text_in_one_piece():
    # Results of several megabytes are copied into their str a chunk at a
    # time; an id with bytes beyond ASCII takes the decoding of the whole text.
    ns = {}
    exec(textwrap.dedent(PRELUDE), ns)
    from venlora import _native
    series, reference = ns["state_space_texts"].__wrapped__(20000)
    plain = _native.sequence_state_space_value(series, reference, None, "ekf")
    accented = _native.sequence_state_space_value(series.replace('"r1', '"\u00e91'), reference, None, "ekf")
    assert len(plain) > 3 * 2**21 and plain.isascii()
    points = json.loads(plain)["points"]
    assert [p["row_id"] for p in points] == [f"r{i}" for i in range(20000)]
    assert accented == plain.replace('"r1', '"\u00e91')
