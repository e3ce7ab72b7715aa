"""PaperGraphTransformerForecaster's shard rounds and diagnostics: the
reduction of round texts against NumPy weighted means with its refusals in
order, the conformal bands against a NumPy quantile rule, and the parameter
inventory, memory telemetry and edge diagnostics of a fitted model."""

import json
import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
PREFIX = "invalid graph temporal frame: "
NOT_FIT = "model must be fit before prediction"
SMALL = dict(lookback=4, hidden_size=4, attention_heads=2, graph_order=2, experts=2, periodicity=4, epochs=2)
INDPTR = [0, 2, 3, 5, 5]
INDICES = [1, 3, 2, 3, 0]
DATA = [1.0, 0.5, 2.0, 0.25, 1.5]
SEGMENTS = ["input_time", "attention", "routing_temporal", "periodic_fusion", "decoder"]
MASK64 = (1 << 64) - 1


def siphash(data: bytes, key: bytes = bytes(16), c_rounds: int = 1, d_rounds: int = 3) -> int:
    """SipHash-c-d written out from the algorithm; SipHash-1-3 under the zero key by default."""
    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & MASK64

    k0, k1 = int.from_bytes(key[:8], "little"), int.from_bytes(key[8:], "little")
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def sipround():
        v[0] = (v[0] + v[1]) & MASK64; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK64; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & MASK64; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & MASK64; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)

    def compress(m):
        v[3] ^= m
        for _ in range(c_rounds):
            sipround()
        v[0] ^= m

    tail_len = len(data) % 8
    for i in range(0, len(data) - tail_len, 8):
        compress(int.from_bytes(data[i:i + 8], "little"))
    compress(int.from_bytes(data[len(data) - tail_len:], "little") | ((len(data) & 0xFF) << 56))
    v[2] ^= 0xFF
    for _ in range(d_rounds):
        sipround()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def fingerprint_bytes(data: bytes) -> int:
    return siphash(struct.pack("<Q", len(data)) + data)


def test_siphash_reference_against_the_published_vectors():
    # The reference of the hash checks below, checked with the same code as
    # SipHash-2-4 against the paper's vectors (key 00..0f).
    key = bytes(range(16))
    assert siphash(b"", key, 2, 4) == 0x726FDB47DD0E0E31
    assert siphash(bytes(range(15)), key, 2, 4) == 0xA129CA6149BE45E5


def frame(t_count=14, n=4, horizon=2, seed=3, **optional):
    rng = np.random.default_rng(seed)
    y = np.round(10 + np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, INDPTR, INDICES, DATA, horizon,
                            "hourly", **optional)


@pytest.fixture(scope="module")
def fitted():
    m = Model("gated_graph_temporal", **SMALL)
    m.fit(frame(owner_mask=[True, False, True, True]))
    return m


def shared_state(values, steps=1, mean=0.0, arch=5, segments=None):
    if segments is None:
        segments = [{"name": name, "parameters": [v * (i + 1) for v in values], "first_moment": [v + i for v in values],
                     "second_moment": [abs(v) * 2 for v in values]} for i, name in enumerate(SEGMENTS)]
    return {"version": 2, "architecture_fingerprint": arch, "backbone_fingerprint": 6, "hidden": 4,
            "attention_heads": 2, "periodicity": 4, "recent_window": 12, "context_window": 4, "horizons": 2,
            "experts": 2, "graph_order": 2, "steps": steps, "target_mean": mean, "target_scale": 2.0,
            "segments": segments}


def round_text(shard_id, weight, shared, base=0, version=1):
    return json.dumps({"version": version, "shard_id": shard_id, "objective_weight": weight,
                       "base_shared_hash": base, "shared": shared})


def test_reduction_is_the_weighted_mean_in_shard_id_order():
    x = {"b": [4.0, -1.25, 3.5], "a": [0.5, 2.0, -7.0], "ab": [1.0, 1.0, 1.0]}
    w = {"b": 3.0, "a": 1.0, "ab": 0.5}
    steps = {"b": 30, "a": 10, "ab": 20}
    texts = [round_text(k, w[k], shared_state(x[k], steps=steps[k], mean=float(steps[k]))) for k in ("b", "a", "ab")]
    merged = Model.reduce_shard_rounds(texts, 0)
    out = json.loads(merged)
    order = ["a", "ab", "b"]
    total = sum(w[k] for k in order)
    rounds = {k: json.loads(t)["shared"] for k, t in zip(("b", "a", "ab"), texts)}
    for j, seg in enumerate(out["segments"]):
        assert seg["name"] == SEGMENTS[j]
        for member in ("parameters", "first_moment", "second_moment"):
            expected = np.zeros(3)
            for k in order:  # each term divided by W before it is added, in shard order
                expected = expected + np.array(rounds[k]["segments"][j][member]) * w[k] / total
            assert seg[member] == expected.tolist()
    assert out["steps"] == 10 and out["target_mean"] == 10.0
    assert list(out) == list(shared_state([0.0]))
    for perm in (texts[::-1], texts[1:] + texts[:1]):
        assert Model.reduce_shard_rounds(perm, 0) == merged
    # Weights 1 and 3 with values 0 and 4 give 3; one round gives itself back.
    two = [round_text("x", 1.0, shared_state([0.0])), round_text("y", 3.0, shared_state([4.0]))]
    assert json.loads(Model.reduce_shard_rounds(two, 0))["segments"][0]["parameters"] == [3.0]
    one = shared_state([0.1, 0.7, 1e-300])
    assert json.loads(Model.reduce_shard_rounds([round_text("s", 1.0, one)], 0)) == one
    # Rounds in array form, their state in object form.
    arr = json.dumps([1, "s", 2.0, 9, one])
    assert json.loads(Model.reduce_shard_rounds([arr], 9)) == one


def test_reduction_refusals_in_order():
    s = shared_state([1.0, 2.0])
    shorter = shared_state([1.0, 2.0])
    shorter["segments"][3]["parameters"].pop()
    frozen = PREFIX + "LSTTN shared rounds do not share a valid frozen base"
    incompatible = PREFIX + "LSTTN shared rounds are architecturally incompatible"
    cases = [
        ([], 0, PREFIX + "LSTTN shared round reduction requires at least one round"),
        ([round_text("a", 0.0, s), "{"], 0, "serialization error: EOF while parsing an object at line 1 column 1"),
        ([round_text("a", 0.0, s)], 0, frozen),
        ([round_text("a", -1.0, s)], 0, frozen),
        ([round_text("a", 1.0, s, version=2)], 0, frozen),
        ([round_text("a", 1.0, s, base=3)], 4, frozen),
        ([round_text("a", 1.0, s), round_text("a", 1.0, s)], 0, PREFIX + "LSTTN shared round contains duplicate shard identities"),
        ([round_text("a", 1.0, s), round_text("b", 1.0, shared_state([1.0, 2.0], arch=6))], 0, incompatible),
        ([round_text("a", 1.0, s), round_text("b", 1.0, shared_state([1.0, 2.0], segments=[]))], 0, incompatible),
        # A shorter segment than the reference's would be read past its end.
        ([round_text("a", 1.0, s), round_text("b", 1.0, shorter)], 0, incompatible),
        ([round_text("b", 1.0, s), round_text("a", 1.0, shorter)], 0, incompatible),
    ]
    for texts, base, text in cases:
        with pytest.raises(ValueError) as info:
            Model.reduce_shard_rounds(texts, base)
        assert str(info.value) == text
    assert Model.reduce_shard_rounds([round_text("a", 5e-324, s, base=2**64 - 1)], 2**64 - 1)
    bad_weight = round_text("a", 1.0, s).replace('"objective_weight": 1.0', '"objective_weight": null')
    with pytest.raises(ValueError, match="^serialization error: invalid type: null, expected f64"):
        Model.reduce_shard_rounds([bad_weight], 0)
    with pytest.raises(TypeError):
        Model.reduce_shard_rounds(round_text("a", 1.0, s), 0)
    with pytest.raises(TypeError):
        Model.reduce_shard_rounds([1], 0)
    with pytest.raises(OverflowError):
        Model.reduce_shard_rounds([round_text("a", 1.0, s)], -1)


def test_reports_refuse_an_unfitted_model():
    m = Model("gated_graph_temporal", **SMALL)
    for method in (m.parameter_inventory_json, m.memory_telemetry_json, m.edge_diagnostics_json):
        with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
            method()
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        m.predict_conformal_json(2, [[[1.0] * 4] * 2], [[[1.0] * 4] * 2])


def test_inventory_and_telemetry_of_a_fitted_model(fitted):
    entries = json.loads(fitted.parameter_inventory_json())
    assert [e["name"] for e in entries] == SEGMENTS + ["local_0", "local_1", "local_2", "local_3"]
    for e in entries:
        assert list(e) == ["name", "shape", "byte_size", "ownership", "optimizer_ownership", "hash",
                           "node_count_dependent"]
        assert e["byte_size"] == 8 * e["shape"][0] and len(e["hash"]) == 16
        assert e["ownership"] == e["optimizer_ownership"] == ("local" if e["node_count_dependent"] else "shared")
    telemetry = json.loads(fitted.memory_telemetry_json())
    assert sum(e["byte_size"] for e in entries) == telemetry["parameter_bytes"]
    assert telemetry["optimizer_moment_bytes"] == 2 * telemetry["parameter_bytes"]
    assert list(telemetry)[-1] == "total_accounted_bytes"
    assert telemetry["total_accounted_bytes"] == sum(list(telemetry.values())[:-1])
    assert telemetry["frame_storage_bytes"] == 8 * (14 * 4 + 5 + 5 + 5)
    assert telemetry["graph_diffusion_workspace_bytes"] == 8 * 5
    assert telemetry["prediction_buffer_bytes"] == 8 * 2 * 4
    assert telemetry["activation_tape_bytes"] == 32 * 4 * 4 * 4 * 16
    assert telemetry["frozen_patch_cache_bytes"] == 0
    # Shared segments have the same size on a frame with more nodes.
    wide = Model("gated_graph_temporal", **SMALL)
    wide.fit(Frame.from_numpy([f"n{i}" for i in range(5)], list(range(14)), np.ones((14, 5)),
                              [0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 0], [1.0] * 5, 2, "hourly"))
    wide_entries = json.loads(wide.parameter_inventory_json())
    for a, b in zip(entries[:5], wide_entries[:5]):
        assert a["shape"] == b["shape"]
    for a, b in zip(entries[5:], wide_entries[5:]):
        assert a["shape"][0] < b["shape"][0]


def test_edge_diagnostics_follow_the_stored_rows(fitted):
    rows = json.loads(fitted.edge_diagnostics_json())
    indptr, indices, data = np.array(INDPTR), np.array(INDICES), np.array(DATA)
    rows_of = np.repeat(np.arange(4), np.diff(indptr))
    sums = np.zeros(4)
    np.add.at(sums, rows_of, np.abs(data))
    normalized = data / sums[rows_of]  # the fit stores the row-normalised graph
    column = np.zeros(4)
    np.add.at(column, indices, np.abs(normalized))
    owner = [True, False, True, True]
    expected = [(j, k) for j in range(4) if owner[j] for k in range(indptr[j], indptr[j + 1])]
    assert [(r["target"], r["source"]) for r in rows] == [(j, int(indices[k])) for j, k in expected]
    for r, (j, k) in zip(rows, expected):
        assert list(r) == ["source", "target", "structural_prior", "forward_diffusion", "backward_diffusion",
                           "learned_adaptive_contribution", "normalized_attention", "horizon_sensitivity"]
        assert r["structural_prior"] == pytest.approx(normalized[k], rel=1e-15)
        assert r["forward_diffusion"] == pytest.approx(normalized[k] / max(np.abs(normalized[indptr[j]:indptr[j + 1]]).sum(), 1e-12), rel=1e-15)
        assert r["backward_diffusion"] == pytest.approx(normalized[k] / max(column[indices[k]], 1e-12), rel=1e-15)
        assert r["learned_adaptive_contribution"] >= 0.0
        assert len(r["horizon_sensitivity"]) == 2 and r["horizon_sensitivity"] == rows[0]["horizon_sensitivity"]
    by_row = {}
    for r in rows:
        by_row.setdefault(r["target"], []).append(r["normalized_attention"])
    for target, weights in by_row.items():
        assert sum(weights) == pytest.approx(1.0, abs=1e-15)
    assert sorted(by_row) == [0, 2]  # row 3 is empty, row 1 not owned
    single = Model("gated_graph_temporal", **SMALL)
    single.fit(frame(owner_mask=[False, True, False, False]))
    (only,) = json.loads(single.edge_diagnostics_json())  # row 1 holds one edge
    assert (only["target"], only["source"], only["normalized_attention"], only["forward_diffusion"]) == (1, 2, 1.0, 1.0)


def test_conformal_bands_against_numpy(fitted):
    forecast = np.array(fitted.predict(2))
    rng = np.random.default_rng(5)
    actual = rng.normal(size=(5, 2, 4))
    median = actual + rng.normal(size=(5, 2, 4))
    out = json.loads(fitted.predict_conformal_json(2, actual.tolist(), median.tolist(), 0.2))
    assert list(out) == ["lower", "median", "upper", "radius_by_horizon", "calibration_coverage_by_horizon",
                         "calibration_count_by_horizon"]
    residuals = np.sort(np.abs(actual - median).transpose(1, 0, 2).reshape(2, -1), axis=1)
    g = residuals.shape[1]
    rank = min(g, max(math.ceil((g + 1) * (1 - 0.2)), 1))
    radius = residuals[:, rank - 1]
    assert out["radius_by_horizon"] == radius.tolist()
    assert out["calibration_count_by_horizon"] == [20, 20]
    assert out["calibration_coverage_by_horizon"] == ((residuals <= radius[:, None]).sum(axis=1) / g).tolist()
    assert out["median"] == forecast.tolist()
    assert out["lower"] == (forecast - radius[:, None]).tolist()
    assert out["upper"] == (forecast + radius[:, None]).tolist()
    # Ten residuals 1..10 with alpha 0.2: radius 9, coverage 0.9.
    ten = [[[float(v)] * 4 for _ in range(2)] for v in range(1, 11)]
    zeros = [[[0.0] * 4 for _ in range(2)] for _ in range(10)]
    one_node = json.loads(fitted.predict_conformal_json(2, [[[r[0][0]] * 4] * 2 for r in ten[:1]], zeros[:1]))
    assert one_node["radius_by_horizon"] == [1.0, 1.0] and one_node["calibration_coverage_by_horizon"] == [1.0, 1.0]
    t = [[[float(v), 0.0, 0.0, 0.0], [float(v), 0.0, 0.0, 0.0]] for v in range(1, 11)]
    z = [[[0.0, 0.0, 0.0, 0.0]] * 2 for _ in range(10)]
    # Pool over nodes too: 10 origins x 4 nodes.
    bands = json.loads(fitted.predict_conformal_json(2, t, z, 0.5))
    pooled = np.sort(np.array([[v, 0, 0, 0] for v in range(1, 11)], dtype=float).ravel())
    assert bands["radius_by_horizon"][0] == pooled[math.ceil(41 * 0.5) - 1]


def test_conformal_refusals(fitted):
    ok = [[[1.0] * 4] * 2]
    args = PREFIX + ("conformal calibration requires matching non-empty held-out actual and median arrays with "
                     "alpha in (0, 1)")
    shape = PREFIX + "calibration arrays must have shape [origins, forecast_horizon, nodes]"
    finite = PREFIX + "calibration actual and median values must be finite"
    cases = [
        ((2, ok, ok, 1.0), args), ((2, ok, ok, 0.0), args), ((2, ok, ok, math.nan), args),
        ((2, ok, ok + ok, 0.1), args), ((2, [], [], 0.1), args),
        ((2, [[[1.0] * 4]], ok, 0.1), shape), ((2, [[[1.0] * 3] * 2], [[[1.0] * 3] * 2], 0.1), shape),
        ((2, [[[1.0, math.inf, 1.0, 1.0], [1.0] * 4]], ok, 0.1), finite),
        ((0, ok, ok, 0.1), PREFIX + "prediction horizon must be positive"),
    ]
    for call_args, text in cases:
        with pytest.raises(ValueError) as info:
            fitted.predict_conformal_json(*call_args)
        assert str(info.value) == text
    with pytest.raises(TypeError):
        fitted.predict_conformal_json(2, "abc", ok)
    with pytest.raises(TypeError):
        fitted.predict_conformal_json(2, ok, ok, None)


IDENTITY = json.dumps({"backbone_id": "b", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "reg-1", "graph_cutoff": "2024", "shard_policy_fingerprint": "p",
                       "epoch": 1})


def test_warm_start_refusals_leave_the_model_as_it_was(fitted):
    unfitted = Model("gated_graph_temporal", **SMALL)
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        unfitted.prepare_shard_warm_start(IDENTITY)
    # The identity is read first, fitted or not.
    for m in (unfitted, fitted):
        with pytest.raises(ValueError, match=f"^{PREFIX}invalid LSTTN shard identity: "):
            m.prepare_shard_warm_start("not json")
    no_epoch = json.dumps({k: x for k, x in json.loads(IDENTITY).items() if k != "epoch"})
    with pytest.raises(ValueError, match=f"^{PREFIX}invalid LSTTN shard identity: missing field `epoch`"):
        fitted.prepare_shard_warm_start(no_epoch)
    # A plain fit records no warm-start policy, so every identity is refused.
    before = (fitted.memory_telemetry_json(), fitted.parameter_inventory_json(), fitted.predict(2))
    with pytest.raises(ValueError, match=f"^{PREFIX}LSTTN warm start rejects an objective or node-policy mismatch$"):
        fitted.prepare_shard_warm_start(IDENTITY)
    assert (fitted.memory_telemetry_json(), fitted.parameter_inventory_json(), fitted.predict(2)) == before
    with pytest.raises(TypeError):
        fitted.prepare_shard_warm_start(None)


def le_hash(values):
    return f"{siphash(struct.pack(f'<{len(values)}d', *values)):016x}"


def test_shard_pair_files_and_their_commit(fitted, tmp_path):
    folder = tmp_path / "missing" / "pair"
    local, shared, manifest = (str(folder / n) for n in ("local.json", "shared.json", "manifest"))
    fitted.save_shard_pair(local, shared, manifest)
    assert sorted(p.name for p in folder.iterdir()) == ["local.json", "manifest", "shared.json"]
    local_bytes, shared_bytes = (folder / "local.json").read_bytes(), (folder / "shared.json").read_bytes()
    text = (folder / "manifest").read_text()
    record = json.loads(text)
    assert text == json.dumps(record, separators=(",", ":"))
    assert list(record) == ["version", "local_hash", "shared_hash", "architecture_fingerprint",
                            "backbone_fingerprint", "shared_steps", "local_steps"]
    assert record["version"] == 1
    assert record["local_hash"] == fingerprint_bytes(local_bytes)
    assert record["shared_hash"] == fingerprint_bytes(shared_bytes)
    assert fingerprint_bytes(b"") == 13646096770106105413 and fingerprint_bytes(b"abc") == 5378393838603134665
    loaded = Model.load_shard_pair(local, shared, manifest)
    assert loaded.predict(3) == fitted.predict(3)
    assert loaded.parameter_inventory_json() == fitted.parameter_inventory_json()
    assert loaded.edge_diagnostics_json() == fitted.edge_diagnostics_json()

    incomplete = PREFIX + "LSTTN shard pair is incomplete or does not match its commit manifest"

    def refused(text, prefix=False):
        with pytest.raises(ValueError) as info:
            Model.load_shard_pair(local, shared, manifest)
        assert str(info.value).startswith(text) if prefix else str(info.value) == text

    (folder / "shared.json").write_bytes(shared_bytes + b" ")  # still valid JSON
    refused(incomplete)
    (folder / "shared.json").write_bytes(shared_bytes)
    (folder / "manifest").write_text(json.dumps(dict(record, version=2)))
    refused(incomplete)
    (folder / "manifest").write_text(json.dumps(dict(record, local_steps=record["local_steps"] + 1)))
    refused(PREFIX + "LSTTN shard pair state does not match its commit manifest")
    (folder / "manifest").write_text(json.dumps(dict(record, extra={"any": [1]})))
    assert Model.load_shard_pair(local, shared, manifest).predict(1) == fitted.predict(1)
    (folder / "manifest").write_text(json.dumps({k: x for k, x in record.items() if k != "local_steps"}))
    refused("serialization error: missing field `local_steps`", prefix=True)
    (folder / "manifest").write_text(text)
    (folder / "local.json").unlink()
    refused("io error: ", prefix=True)
    fitted.save_shard_pair(local, shared, manifest)
    assert Model.load_shard_pair(local, shared, manifest).predict(1) == fitted.predict(1)

    unfitted = Model("gated_graph_temporal", **SMALL)
    other = tmp_path / "never"
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        unfitted.save_shard_pair(str(other / "l"), str(other / "s"), str(other / "m"))
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        unfitted.save_local(str(other / "l"))
    assert not other.exists()
    with pytest.raises(TypeError):
        fitted.save_shard_pair(local, None, manifest)


@pytest.mark.parametrize("blocked", ["shared", "manifest"])
def test_a_failed_pair_save_keeps_the_committed_pair(fitted, tmp_path, blocked):
    names = {n: str(tmp_path / f"{n}.json") for n in ("local", "shared", "manifest")}
    fitted.save_shard_pair(names["local"], names["shared"], names["manifest"])
    before = sorted((p.name, p.read_bytes()) for p in tmp_path.iterdir())
    other = Model("gated_graph_temporal", **SMALL)
    other.fit(frame(seed=5))
    # The new pair's file named `blocked` is a folder: nothing can be put there.
    folder = tmp_path / "folder"
    folder.mkdir()
    with pytest.raises(ValueError, match="^io error: .*Is a directory"):
        other.save_shard_pair(*(str(folder) if n == blocked else names[n] for n in ("local", "shared", "manifest")))
    folder.rmdir()
    assert sorted((p.name, p.read_bytes()) for p in tmp_path.iterdir()) == before
    assert Model.load_shard_pair(names["local"], names["shared"], names["manifest"]).predict(2) == fitted.predict(2)


def finished_process_id():
    child = subprocess.Popen([sys.executable, "-c", "pass"])
    child.wait()
    return child.pid


def test_pair_saves_remove_what_dead_processes_left(fitted, tmp_path):
    dead, live = finished_process_id(), os.getpid()
    stale = [f"local.part.tmp-{dead}-0", f"manifest.part.tmp-{dead}-3"]
    kept = [f"local.part.tmp-{live}-7", f"shared.part.tmp-{dead}-x", f"other.part.tmp-{dead}-0"]
    for name in stale + kept:
        (tmp_path / name).write_text("partial")
    fitted.save_shard_pair(str(tmp_path / "local.json"), str(tmp_path / "shared.json"), str(tmp_path / "manifest"))
    assert sorted(os.listdir(tmp_path)) == sorted(kept + ["local.json", "manifest", "shared.json"])


def test_shard_local_file_and_load_shard(fitted, tmp_path):
    pair = [str(tmp_path / n) for n in ("l.json", "s.json", "m.json")]
    fitted.save_shard_pair(*pair)
    local_path = tmp_path / "local.json"
    fitted.save_local(str(local_path))
    text = local_path.read_text()
    assert text.startswith('{\n  "config": {') and not text.endswith("\n")
    state = json.loads(text)["trainable_state"]
    ranges = state["local_parameter_ranges"]
    assert len(ranges) == 4 and len(state["parameters"]) == sum(b - a for a, b in ranges)
    assert len(state["first_moment"]) == len(state["second_moment"]) == len(state["parameters"])
    shared = json.loads((tmp_path / "s.json").read_text())
    restored = Model.load_shard(str(local_path), pair[1])
    assert restored.predict(3) == fitted.predict(3)
    assert restored.memory_telemetry_json() == fitted.memory_telemetry_json()

    # The inventory's hashes against SipHash-1-3 of the values' bytes: shared
    # segments from the shared file, local blocks from the local file.
    entries = json.loads(fitted.parameter_inventory_json())
    for entry, seg in zip(entries[:5], shared["segments"]):
        assert entry["name"] == seg["name"] and entry["shape"] == [len(seg["parameters"])]
        assert entry["hash"] == le_hash(seg["parameters"])
    at = 0
    for entry, (a, b) in zip(entries[5:], ranges):
        assert entry["shape"] == [b - a]
        assert entry["hash"] == le_hash(state["parameters"][at:at + b - a])
        at += b - a

    # Edge diagnostics from the CSR arrays and the parameters: the adaptive
    # embeddings are the third local block (10 per node, source after
    # target), the per-horizon head follows the decoder's first block.
    n, hidden, horizons, experts = 4, 4, 2, 2
    a, b = ranges[2]
    offset = sum(e - s for s, e in ranges[:2])
    emb = np.array(state["parameters"][offset:offset + b - a])
    target_emb, source_emb = emb[:10 * n].reshape(n, 10), emb[10 * n:20 * n].reshape(n, 10)
    decoder = np.array(shared["segments"][4]["parameters"])
    head = decoder[experts * hidden:experts * hidden + horizons * (hidden + 1)].reshape(horizons, hidden + 1)
    sensitivity = np.abs(head).sum(axis=1)
    rows = json.loads(fitted.edge_diagnostics_json())
    indptr, indices = np.array(INDPTR), np.array(INDICES)
    for j in (0, 2):
        ks = range(indptr[j], indptr[j + 1])
        s = np.array([max(0.0, float(target_emb[j] @ source_emb[indices[k]])) for k in ks])
        attention = np.exp(s - s.max()) / np.exp(s - s.max()).sum()
        got = [r for r in rows if r["target"] == j]
        assert [r["learned_adaptive_contribution"] for r in got] == pytest.approx(s.tolist(), rel=1e-12, abs=1e-300)
        assert [r["normalized_attention"] for r in got] == pytest.approx(attention.tolist(), rel=1e-12)
        for r in got:
            assert r["horizon_sensitivity"] == pytest.approx(sensitivity.tolist(), rel=1e-14)

    other = json.loads((tmp_path / "s.json").read_text())
    other["hidden"] = 8
    (tmp_path / "other.json").write_text(json.dumps(other))
    with pytest.raises(ValueError, match=f"^{PREFIX}shared LSTTN state is incompatible with the shard architecture$"):
        Model.load_shard(str(local_path), str(tmp_path / "other.json"))
    other = json.loads((tmp_path / "s.json").read_text())
    other["segments"][2]["first_moment"].pop()
    (tmp_path / "other.json").write_text(json.dumps(other))
    with pytest.raises(ValueError, match=f"^{PREFIX}shared LSTTN segment routing_temporal is incompatible$"):
        Model.load_shard(str(local_path), str(tmp_path / "other.json"))
    # A shared normalisation no fit could make is refused, not carried on.
    other = json.loads((tmp_path / "s.json").read_text())
    other["target_scale"] = 0.0
    (tmp_path / "other.json").write_text(json.dumps(other))
    with pytest.raises(ValueError, match=f"^{PREFIX}global LSTTN normalization must be finite with positive scale$"):
        Model.load_shard(str(local_path), str(tmp_path / "other.json"))
    other["target_scale"] = 2.0
    other["target_mean"] = 3.0
    (tmp_path / "other.json").write_text(json.dumps(other))
    moved = Model.load_shard(str(local_path), str(tmp_path / "other.json"))
    assert json.loads(moved.memory_telemetry_json()) == json.loads(fitted.memory_telemetry_json())
    with pytest.raises(ValueError, match="^io error: "):
        Model.load_shard(str(local_path), str(tmp_path / "absent.json"))
    (tmp_path / "bad.json").write_bytes(b'{"x":"\xff"}')
    with pytest.raises(ValueError, match="^io error: "):
        Model.load_shard(str(local_path), str(tmp_path / "bad.json"))


def identity(registry="reg-1", **changes):
    doc = {"backbone_id": "backbone", "equipment_category": "pump", "target_unit": "kW",
           "node_registry_fingerprint": registry, "graph_cutoff": "2024-01-01", "shard_policy_fingerprint": "policy",
           "epoch": 1}
    doc.update(changes)
    return json.dumps(doc)


def sorted_fingerprint(obj):
    return fingerprint_bytes(json.dumps(obj, sort_keys=True, separators=(",", ":")).encode())


def frame_fingerprint(node_ids, timestamps, y, indptr, indices, data, horizon, frequency):
    b = struct.pack("<Q", len(node_ids)) + b"".join(n.encode() + b"\xff" for n in node_ids)
    b += struct.pack("<Q", len(timestamps)) + struct.pack(f"<{len(timestamps)}q", *timestamps)
    b += struct.pack("<Q", horizon) + frequency.encode() + b"\xff"
    b += struct.pack("<Q", len(indptr)) + struct.pack(f"<{len(indptr)}Q", *indptr)
    b += struct.pack("<Q", len(indices)) + struct.pack(f"<{len(indices)}Q", *indices)
    b += np.asarray(y, dtype="<f8").tobytes() + struct.pack(f"<{len(data)}d", *data)
    return siphash(b)


def state_of(model, tmp_path):
    path = tmp_path / "state.json"
    model.save_local(str(path))
    return json.loads(path.read_text())["trainable_state"]


def test_round_checks_in_their_order(tmp_path):
    m = Model("gated_graph_temporal", **SMALL)
    f = frame()
    shared, ckpt = str(tmp_path / "shared.json"), str(tmp_path / "ckpt.json")
    weight = PREFIX + "LSTTN shard round objective weight must be finite and positive"
    cases = [
        (dict(normalization_mean=1.0), "normalization_mean and normalization_scale must be supplied together"),
        (dict(normalization_scale=1.0, objective_weight=0.0), "normalization_mean and normalization_scale must be supplied together"),
        (dict(objective_weight=0.0, phase="Supervised"), weight),
        (dict(objective_weight=-1.0), weight), (dict(objective_weight=math.inf), weight),
        (dict(objective_weight=math.nan), weight), (dict(objective_weight=-0.0), weight),
        (dict(phase="Supervised", identity_json="{"), PREFIX + 'unknown LSTTN shard training phase "Supervised"'),
        (dict(phase='x"y'), PREFIX + 'unknown LSTTN shard training phase "x\\"y"'),
        (dict(normalization_mean=0.0, normalization_scale=0.0), PREFIX + "global LSTTN normalization must be finite with positive scale"),
        (dict(normalization_mean=math.inf, normalization_scale=1.0), PREFIX + "global LSTTN normalization must be finite with positive scale"),
    ]
    for changes, text in cases:
        kwargs = dict(identity_json=identity(), objective_weight=1.0)
        kwargs.update(changes)
        with pytest.raises(ValueError) as info:
            m.fit_shard_round(f, shared, ckpt, **kwargs)
        assert str(info.value) == text
    no_epoch = json.dumps({k: x for k, x in json.loads(identity()).items() if k != "epoch"})
    with pytest.raises(ValueError, match=f"^{PREFIX}invalid LSTTN shard identity: missing field `epoch`"):
        m.fit_shard_round(f, shared, ckpt, no_epoch, 1.0)
    with pytest.raises(TypeError):
        m.fit_shard_round(f, shared, ckpt, identity(), 1.0, phase=None)
    with pytest.raises(TypeError):
        m.fit_shard_round(f, None, ckpt, identity(), 1.0)
    (tmp_path / "bad.json").write_text('{"version": 2}')
    with pytest.raises(ValueError, match="^serialization error: missing field `architecture_fingerprint`"):
        m.fit_shard_round(f, str(tmp_path / "bad.json"), ckpt, identity(), 1.0)
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        m.predict(1)  # every refusal above left the instance unfitted
    assert not (tmp_path / "ckpt.json").exists()
    # A positive subnormal weight is a weight; a pair with its scale is used.
    text = m.fit_shard_round(f, shared, ckpt, identity(), 5e-324, normalization_mean=10.0, normalization_scale=2.0)
    assert json.loads(text)["objective_weight"] == 5e-324
    assert json.loads(text)["shared"]["target_mean"] == 10.0 and json.loads(text)["shared"]["target_scale"] == 2.0


def test_round_record_and_fingerprints(tmp_path):
    rng = np.random.default_rng(3)
    y = np.round(10 + np.cumsum(rng.standard_normal((14, 4)), axis=0), 3)
    ids, ts = [f"n{i}" for i in range(4)], list(range(14))
    f = Frame.from_numpy(ids, ts, y, INDPTR, INDICES, DATA, 2, "hourly")
    m = Model("gated_graph_temporal", **SMALL)
    text = m.fit_shard_round(f, str(tmp_path / "none.json"), str(tmp_path / "c1.json"), identity("reg-A"), 2.0)
    assert not any(c in text for c in " \n\t")
    r = json.loads(text)
    assert list(r) == ["version", "shard_id", "objective_weight", "base_shared_hash", "shared"]
    assert (r["version"], r["shard_id"], r["objective_weight"], r["base_shared_hash"]) == (1, "reg-A", 2.0, 0)
    assert [s["name"] for s in r["shared"]["segments"]] == SEGMENTS
    state = state_of(m, tmp_path)
    ident = json.loads(identity("reg-A"))
    frame_fp = frame_fingerprint(ids, ts, y, INDPTR, INDICES, DATA, 2, "hourly")
    assert state["backbone_fingerprint"] == sorted_fingerprint(
        {k: ident[k] for k in ("backbone_id", "equipment_category", "target_unit")})
    assert state["shard_data_fingerprint"] == sorted_fingerprint(
        {"frame": frame_fp, "graph_cutoff": ident["graph_cutoff"], "node_registry": "reg-A",
         "shard_policy": ident["shard_policy_fingerprint"]})
    assert state["warm_start_policy_fingerprint"] == sorted_fingerprint(
        {"equipment_category": "pump", "node_registry": "reg-A", "shard_policy": "policy", "target_unit": "kW"})
    assert r["shared"]["backbone_fingerprint"] == state["backbone_fingerprint"]
    assert r["shared"]["architecture_fingerprint"] == state["architecture_fingerprint"] != 0
    # A folder at the shared path is no shared state either.
    (tmp_path / "folder").mkdir()
    again = Model("gated_graph_temporal", **SMALL)
    assert json.loads(again.fit_shard_round(f, str(tmp_path / "folder"), str(tmp_path / "c2.json"), identity("reg-A"),
                                            1.0))["base_shared_hash"] == 0


def test_two_shards_reduce_and_train_against_the_merged_state(tmp_path):
    shared_path = tmp_path / "shared" / "state.json"
    small = Model("gated_graph_temporal", **SMALL)
    wide = Model("gated_graph_temporal", **SMALL)
    f_small = frame(n=4, seed=1)
    f_wide = Frame.from_numpy([f"w{i}" for i in range(6)], list(range(14)),
                              np.round(5 + np.cumsum(np.random.default_rng(2).standard_normal((14, 6)), axis=0), 3),
                              [0, 1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 0], [1.0] * 6, 2, "hourly")
    r1 = small.fit_shard_round(f_small, str(shared_path), str(tmp_path / "a1.json"), identity("A"), 1.0)
    r2 = wide.fit_shard_round(f_wide, str(shared_path), str(tmp_path / "b1.json"), identity("B"), 3.0)
    merged = Model.reduce_shard_rounds([r2, r1], 0)
    assert Model.reduce_shard_rounds([r1, r2], 0) == merged
    x1, x2, out = json.loads(r1)["shared"], json.loads(r2)["shared"], json.loads(merged)
    for s1, s2, s in zip(x1["segments"], x2["segments"], out["segments"]):
        for member in ("parameters", "first_moment", "second_moment"):
            assert s[member] == (np.array(s1[member]) * 1.0 / 4.0 + np.array(s2[member]) * 3.0 / 4.0).tolist()
    assert out["steps"] == x1["steps"] and out["target_mean"] == x1["target_mean"]  # "A" sorts first
    shared_path.parent.mkdir(parents=True, exist_ok=True)
    shared_path.write_text(merged)
    base = fingerprint_bytes(merged.encode())
    with pytest.raises(ValueError, match=f"^{PREFIX}LSTTN shared rounds do not share a valid frozen base$"):
        Model.reduce_shard_rounds([r1, r2], base)
    q1 = small.fit_shard_round(f_small, str(shared_path), str(tmp_path / "a2.json"), identity("A", epoch=2), 1.0)
    q2 = wide.fit_shard_round(f_wide, str(shared_path), str(tmp_path / "b2.json"), identity("B", epoch=2), 3.0)
    assert json.loads(q1)["base_shared_hash"] == json.loads(q2)["base_shared_hash"] == base
    second = json.loads(Model.reduce_shard_rounds([q1, q2], base))
    assert second["steps"] > out["steps"]
    # Both shards started round 2 from the merged segments: the shared normalisation is theirs now.
    assert json.loads(q1)["shared"]["target_mean"] == json.loads(q2)["shared"]["target_mean"] == out["target_mean"]
    with pytest.raises(ValueError, match=f"^{PREFIX}LSTTN shared round contains duplicate shard identities$"):
        Model.reduce_shard_rounds([q1, q1], base)

    # Local adaptation trains the local part only: the exported segments are the base file's.
    r3 = json.loads(small.fit_shard_round(f_small, str(shared_path), str(tmp_path / "a3.json"),
                                          identity("A", epoch=3), 1.0, phase="local_adaptation"))
    for got, want in zip(r3["shared"]["segments"], out["segments"]):
        assert got == want
    before = state_of(small, tmp_path)
    # Warm start: refused on another policy, accepted on the round's own.
    with pytest.raises(ValueError, match=f"^{PREFIX}LSTTN warm start rejects an objective or node-policy mismatch$"):
        small.prepare_shard_warm_start(identity("A", target_unit="MW"))
    assert state_of(small, tmp_path) == before
    small.prepare_shard_warm_start(identity("A", epoch=9))
    after = state_of(small, tmp_path)
    assert after["parameters"] == before["parameters"]
    assert set(after["first_moment"]) == {0.0} and set(after["second_moment"]) == {0.0}
    assert (after["steps"], after["shared_steps"], after["local_steps"], after["shard_data_fingerprint"]) == (0, 0, 0, 0)
    assert (after["target_scale"], after["normalized_zero"]) == (1.0, 0.0)
    small.prepare_shard_warm_start(identity("A", epoch=9))  # and again


def test_local_adaptation_trains_on_the_cpu_whatever_the_backend(tmp_path):
    doc = json.loads(_native.accelerator_capabilities_value())
    if not any(e["backend"] == "webgpu" and e["available"] for e in doc["backends"]):
        pytest.skip("no webgpu adapter on this machine")
    m = Model("gated_graph_temporal", backend="webgpu", **SMALL)
    f = frame()
    m.fit_shard_round(f, str(tmp_path / "s.json"), str(tmp_path / "c.json"), identity(), 1.0, phase="local_adaptation")
    assert m.backend() == "webgpu"
    cpu = Model("gated_graph_temporal", backend="cpu", **SMALL)
    cpu.fit_shard_round(f, str(tmp_path / "s.json"), str(tmp_path / "c2.json"), identity(), 1.0, phase="local_adaptation")
    assert m.predict(2) == cpu.predict(2)


def test_local_file_loads_with_zero_segments_and_load_shard_restores_them(fitted, tmp_path):
    pair = [str(tmp_path / n) for n in ("l.json", "s.json", "m.json")]
    fitted.save_shard_pair(*pair)
    local = str(tmp_path / "local.json")
    fitted.save_local(local)
    original = json.loads(fitted.to_json())["trainable_state"]
    zeros = json.loads(Model.load(local).to_json())["trainable_state"]
    entries = json.loads(fitted.parameter_inventory_json())
    # In the vector the local blocks lie between the shared segments.
    in_layout = [e for pair in zip(entries[:4], entries[5:]) for e in pair] + [entries[4]]
    at = 0
    for entry in in_layout:
        size = entry["shape"][0]
        for member in ("parameters", "first_moment", "second_moment"):
            got = zeros[member][at:at + size]
            want = [0.0] * size if entry["ownership"] == "shared" else original[member][at:at + size]
            assert got == want, (entry["name"], member)
        at += size
    assert at == len(original["parameters"])
    restored = json.loads(Model.load_shard(local, pair[1]).to_json())["trainable_state"]
    for member in ("parameters", "first_moment", "second_moment"):
        assert restored[member] == original[member]
    # A full artifact serves as the local file as well.
    full = str(tmp_path / "full.json")
    fitted.save(full)
    assert Model.load_shard(full, pair[1]).to_json() == fitted.to_json()


def test_edge_report_of_a_model_that_owns_no_node(fitted):
    record = json.loads(fitted.to_json())
    record["owner_mask"] = [False] * 4
    assert Model.from_json(json.dumps(record)).edge_diagnostics_json() == "[]"


def test_warm_start_shows_in_the_record(tmp_path):
    m = Model("gated_graph_temporal", **SMALL)
    m.fit_shard_round(frame(), str(tmp_path / "s.json"), str(tmp_path / "c.json"), identity("Z"), 1.0)
    before = json.loads(m.to_json())["trainable_state"]
    m.prepare_shard_warm_start(identity("Z", epoch=4, graph_cutoff="later", backbone_id="other"))
    state = json.loads(m.to_json())["trainable_state"]
    assert state["parameters"] == before["parameters"]
    assert set(state["first_moment"]) == set(state["second_moment"]) == {0.0}
    assert [state[k] for k in ("steps", "shared_steps", "local_steps", "shard_data_fingerprint")] == [0, 0, 0, 0]
    assert (state["target_scale"], state["normalized_zero"]) == (1.0, 0.0)
    assert state["warm_start_policy_fingerprint"] == before["warm_start_policy_fingerprint"] != 0


def test_failed_local_saves_keep_the_previous_file(fitted, tmp_path):
    (tmp_path / "folder").mkdir()
    with pytest.raises(ValueError, match="^io error: .*Is a directory"):
        fitted.save_local(str(tmp_path / "folder"))
    with pytest.raises(ValueError, match="^io error: .*No such file or directory"):
        fitted.save_local(str(tmp_path / "missing" / "l.json"))
    target = tmp_path / "l.json"
    target.write_text("kept")
    unfitted = Model("gated_graph_temporal", **SMALL)
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        unfitted.save_local(str(target))
    assert target.read_text() == "kept"
    fitted.save_local(str(target))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder", "l.json"]
