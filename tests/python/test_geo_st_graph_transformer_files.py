"""PaperGraphTransformerForecaster's files: its JSON text and artifact files
(member order, the pretty layout, round trips that forecast the same, golden
records from a fixed fit, damaged files), the compatibility check of what is
read, the run fingerprints against an independent SipHash-1-3, and
checkpointed fits that resume or refuse."""

import json
import os
import re
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from machine_backends import available_backends
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
PREFIX = "invalid graph temporal frame: "
INCOMPATIBLE = (PREFIX + "paper graph-transformer artifact is incompatible with the current native architecture; "
                "refit and save the model with this Venlora version")
TIME_OF_DAY = (PREFIX + "artifact contains LSTTN covariates without a declared time_of_day role; refit with this "
               "Venlora version")
GOLDEN = Path(__file__).parent / "golden"
PROFILES = {"gated_graph_temporal": "gated_graph_temporal", "efficient_high_order": "efficient_high_order",
            "heterogeneous_moe": "heterogeneous_mo_e", "spatial_shift_graphon_moe": "spatial_shift_graphon_mo_e",
            "long_short_fusion": "long_short_fusion"}
TAPE_PROFILES = [p for p in PROFILES if p != "long_short_fusion"]
SMALL = dict(lookback=4, hidden_size=4, attention_heads=2, graph_order=2, experts=2, periodicity=4, epochs=2)
MEMBERS = ["config", "node_ids", "frequency", "horizon", "adjacency", "trainable_state", "history",
           "history_time_features", "covariate_roles", "owner_mask", "fit_activation_tape_bytes",
           "fit_frozen_patch_cache_bytes", "target_mean", "target_scale"]
CONFIG_MEMBERS = ["profile", "lookback", "hidden_size", "attention_heads", "graph_order", "experts", "periodicity",
                  "recent_window", "epochs", "learning_rate", "weight_decay", "batch_size", "backend"]
INDPTR = [0, 2, 3, 5, 5]
INDICES = [1, 3, 2, 3, 0]
DATA = [1.0, 0.5, 2.0, 0.25, 1.5]


def frame(t_count=14, n=4, seed=3, **optional):
    rng = np.random.default_rng(seed)
    y = np.round(10 + np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(t_count)), y, INDPTR, INDICES, DATA, 2,
                            "hourly", **optional)


def fit(profile="gated_graph_temporal", **changes):
    m = Model(profile, **{**SMALL, **changes})
    m.fit(frame())
    return m


@pytest.fixture(scope="module")
def fitted():
    return {p: fit(p) for p in TAPE_PROFILES}


def state_of(m):
    return json.loads(m.to_json())["trainable_state"]


def test_unfitted_text_has_the_fourteen_members(tmp_path):
    for profile, stored in PROFILES.items():
        m = Model(profile)
        text = m.to_json()
        doc = json.loads(text)
        assert list(doc) == MEMBERS
        assert list(doc["config"]) == CONFIG_MEMBERS
        assert doc["config"] == {"profile": stored, "lookback": 12, "hidden_size": 16, "attention_heads": 4,
                                 "graph_order": 2, "experts": 4, "periodicity": 24, "recent_window": 12,
                                 "epochs": 80, "learning_rate": 0.01, "weight_decay": 0.00001, "batch_size": 32,
                                 "backend": {"requested": "cpu", "selected": "cpu",
                                             "available": available_backends()}}
        assert '"weight_decay":0.00001,' in text and " " not in text
        assert {k: doc[k] for k in MEMBERS[1:]} == {
            "node_ids": [], "frequency": "", "horizon": 0, "adjacency": None, "trainable_state": None,
            "history": [], "history_time_features": None, "covariate_roles": None, "owner_mask": [],
            "fit_activation_tape_bytes": 0, "fit_frozen_patch_cache_bytes": 0, "target_mean": 0.0,
            "target_scale": 1.0}
        assert Model.from_json(text).to_json() == text
        m.save(tmp_path / "m.json")
        assert Model.load(str(tmp_path / "m.json")).to_json() == text


@pytest.mark.parametrize("profile", TAPE_PROFILES)
def test_fitted_models_round_trip_and_forecast_the_same(fitted, profile, tmp_path):
    m = fitted[profile]
    text = m.to_json()
    assert " " not in text and list(json.loads(text)) == MEMBERS
    again = Model.from_json(text)
    assert again.to_json() == text
    assert again.predict(5) == m.predict(5)
    path = tmp_path / "model.json"
    m.save(path)
    saved = path.read_text(encoding="utf-8")
    # The pretty layout: one member per line, two spaces a level, ": ", no
    # line break at the end; the same text once the layout is taken out.
    assert not saved.endswith("\n")
    lines = saved.split("\n")
    assert lines[:3] == ["{", '  "config": {', f'    "profile": "{PROFILES[profile]}",']
    assert all(re.match(r'^( {2})*(\S.*)?$', line) for line in lines)
    assert re.sub(r"\s", "", saved) == text
    assert json.loads(saved) == json.loads(text)
    loaded = Model.load(path)
    assert loaded.to_json() == text
    assert loaded.predict(5) == m.predict(5)
    assert loaded.predict_owned(3) == m.predict_owned(3)
    assert loaded.score(m.predict(2)) == m.score(m.predict(2))
    assert loaded.historical_fits() == m.historical_fits()
    assert os.listdir(tmp_path) == ["model.json"]


def golden_text(name):
    """A golden record with the stored backend list replaced by this machine's."""
    text = (GOLDEN / name).read_text(encoding="utf-8")
    return re.sub(r'"available":\[[^\]]*\]', '"available":' + json.dumps(available_backends(), separators=(",", ":")),
                  text)


def test_golden_records_of_a_fixed_fit(tmp_path):
    # The forecaster record (configuration, profile, state, graph) and the
    # checkpoint of one small fixed fit, written by this version.
    m = Model("heterogeneous_moe", lookback=3, hidden_size=1, attention_heads=1, graph_order=1, experts=2,
              periodicity=3, epochs=1)
    f = frame(t_count=8, seed=5)
    m.fit(f, tmp_path / "run.ckpt")
    assert m.to_json() == golden_text("graph_transformer_model.json")
    stored = json.loads((tmp_path / "run.ckpt").read_text())
    golden = json.loads(golden_text("graph_transformer_checkpoint.json"))
    for doc in (stored, golden):
        config = json.loads(doc.pop("config_json"))
        config["config"].pop("backend")
        doc["config"] = config
    assert stored == golden
    assert Model.from_json(golden_text("graph_transformer_model.json")).predict(3) == m.predict(3)


def edited(m, change):
    doc = json.loads(m.to_json())
    change(doc)
    return json.dumps(doc)


@pytest.mark.parametrize("what, change, message", [
    ("lookback edited", lambda d: d["config"].__setitem__("lookback", 5), INCOMPATIBLE),
    ("short parameters", lambda d: d["trainable_state"]["parameters"].pop(), INCOMPATIBLE),
    ("node dropped", lambda d: d["node_ids"].pop(), INCOMPATIBLE),
    ("zero heads", lambda d: (d["config"].__setitem__("attention_heads", 0),
                              d["trainable_state"].__setitem__("attention_heads", 0)), INCOMPATIBLE),
    ("index past the nodes", lambda d: d["adjacency"]["indices"].__setitem__(0, 4), INCOMPATIBLE),
    ("row pointers out of order", lambda d: d["adjacency"].__setitem__("indptr", [0, 3, 2, 5, 5]), INCOMPATIBLE),
    ("short history", lambda d: d.__setitem__("history", d["history"][:2]), INCOMPATIBLE),
    ("time without role", lambda d: d.__setitem__("history_time_features", [[0.0] * 4] * len(d["history"])),
     TIME_OF_DAY),
    ("role in another case", lambda d: (d.__setitem__("history_time_features", [[0.0] * 4] * len(d["history"])),
                                        d.__setitem__("covariate_roles", ["Time_Of_Day"])), TIME_OF_DAY),
])
def test_stored_models_that_cannot_run_are_refused(fitted, tmp_path, what, change, message):
    text = edited(fitted["gated_graph_temporal"], change)
    with pytest.raises(ValueError) as e:
        Model.from_json(text)
    assert str(e.value) == message, what
    (tmp_path / "m.json").write_text(text)
    with pytest.raises(ValueError) as e:
        Model.load(tmp_path / "m.json")
    assert str(e.value) == message


def test_experts_are_checked_against_the_mixture_profile(fitted):
    def no_experts(d):
        s = d["trainable_state"]
        s["experts"] = 0
        # The layout of zero experts: two routing blocks of H + 1 per expert
        # and two heads of horizons x experts x (H + 1), one node-expert block
        # and one expert-hidden block.
        h, n, hz = 4, 4, 2
        drop = 2 * 2 * (h + 1) + 2 * hz * 2 * (h + 1) + n * 2 + 2 * h
        for k in ("parameters", "first_moment", "second_moment"):
            s[k] = s[k][:len(s[k]) - drop]
    with pytest.raises(ValueError, match=re.escape(INCOMPATIBLE)):
        Model.from_json(edited(fitted["heterogeneous_moe"], no_experts))


def test_shard_local_state_reads_with_zero_shared_segments(fitted):
    m = fitted["gated_graph_temporal"]
    doc = json.loads(m.to_json())
    s = doc["trainable_state"]
    full = list(s["parameters"])
    # Keep [100, 200) and [300, end) only: a compact state of two ranges.
    ranges = [[100, 200], [300, len(full)]]
    for k in ("parameters", "first_moment", "second_moment"):
        s[k] = s[k][100:200] + s[k][300:]
    s["local_parameter_ranges"] = ranges
    back = json.loads(Model.from_json(json.dumps(doc)).to_json())["trainable_state"]
    assert "local_parameter_ranges" not in back
    assert back["parameters"] == [0.0] * 100 + full[100:200] + [0.0] * 100 + full[300:]
    s["local_parameter_ranges"] = [[100, 200], [300, len(full) + 1]]
    with pytest.raises(ValueError, match="^" + PREFIX + "compact shard-local LSTTN state is incompatible$"):
        Model.from_json(json.dumps(doc))


def test_reader_defaults_and_refusals(fitted):
    m = fitted["gated_graph_temporal"]
    # A configuration without batch size and backend: 32 and the automatic choice.
    doc = json.loads(m.to_json())
    del doc["config"]["batch_size"], doc["config"]["backend"]
    loaded = Model.from_json(json.dumps(doc))
    assert json.loads(loaded.to_json())["config"]["batch_size"] == 32
    assert loaded.backend() == "cpu"
    # The profile in its object form, unknown members anywhere.
    doc = json.loads(m.to_json())
    doc["config"]["profile"] = {"gated_graph_temporal": None}
    doc["extra"] = {"deep": [1, {"x": None}]}
    doc["trainable_state"]["note"] = "kept out"
    assert Model.from_json(json.dumps(doc)).to_json() == m.to_json()
    cases = [
        (lambda d: d["config"].__setitem__("profile", "heterogeneous_moe"),
         "serialization error: unknown variant `heterogeneous_moe`, expected one of `heterogeneous_mo_e`, "
         "`efficient_high_order`, `long_short_fusion`, `gated_graph_temporal`, `spatial_shift_graphon_mo_e`"),
        (lambda d: d.pop("owner_mask"), "serialization error: missing field `owner_mask`"),
        (lambda d: d["trainable_state"].pop("steps"), "serialization error: missing field `steps`"),
        (lambda d: d.__setitem__("target_scale", None), "serialization error: invalid type: null, expected f64"),
        (lambda d: d["trainable_state"]["parameters"].__setitem__(0, None),
         "serialization error: invalid type: null, expected f64"),
        (lambda d: d.__setitem__("owner_mask", [1, 0, 1, 1]), "serialization error: invalid type: integer `1`"),
        (lambda d: d["config"].__setitem__("backend", None), "serialization error: invalid type: null"),
    ]
    for change, prefix in cases:
        with pytest.raises(ValueError) as e:
            Model.from_json(edited(m, change))
        assert str(e.value).startswith(prefix), str(e.value)
    with pytest.raises(ValueError, match="^serialization error: duplicate field `horizon`"):
        Model.from_json(m.to_json()[:-1] + ',"horizon":2}')
    with pytest.raises(ValueError, match="^serialization error: trailing characters"):
        Model.from_json(m.to_json() + " 1")
    with pytest.raises(TypeError):
        Model.from_json(5)


def damaged_texts(text):
    doc = json.loads(text)
    out = {"truncated": text[: len(text) // 2], "empty": "", "array": "[]", "bytes": "\x00\x01",
           "deep": "[" * 200 + "]" * 200}
    for key in MEMBERS:
        for wrong in (None, "x", -1, 1.5, [], {}, [[]], [None]):
            d = dict(doc)
            d[key] = wrong
            out[f"{key}={wrong!r}"] = json.dumps(d)
    for key, value in (("parameters", [1e308] * 3), ("nodes", 2**64 - 1), ("hidden", 2**40), ("experts", 2**63),
                       ("context_window", 0), ("local_parameter_ranges", [[0, 2**64 - 1]]),
                       ("local_parameter_ranges", [[5, 1]])):
        d = json.loads(text)
        d["trainable_state"][key] = value
        out[f"state.{key}"] = json.dumps(d)
    for change in (lambda a: a.__setitem__("indices", [9] * 5), lambda a: a.__setitem__("data", [None] * 5),
                   lambda a: a.__setitem__("indptr", [0, 2**64 - 1]), lambda a: a.__setitem__("indptr", [])):
        d = json.loads(text)
        change(d["adjacency"])
        out[f"adjacency {len(out)}"] = json.dumps(d)
    return out


def test_damaged_files_are_refused_without_a_crash(fitted, tmp_path):
    text = fitted["efficient_high_order"].to_json()
    for name, damaged in damaged_texts(text).items():
        try:
            model = Model.from_json(damaged)
        except ValueError:
            model = None
        (tmp_path / "d.json").write_text(damaged)
        try:
            loaded = Model.load(tmp_path / "d.json")
        except ValueError:
            loaded = None
        assert (model is None) == (loaded is None), name
        if model is not None:
            # What was accepted runs.
            try:
                model.predict(2)
            except ValueError as e:
                assert str(e).startswith(("model must be fit", PREFIX)), name
    (tmp_path / "bad.json").write_bytes(b'{"config": "\xff"}')
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(tmp_path / "bad.json")
    with pytest.raises(ValueError, match="^io error: "):
        Model.load(tmp_path / "absent.json")


def test_saves_replace_atomically_and_refuse_what_they_cannot_replace(fitted, tmp_path):
    target = tmp_path / "m.json"
    fitted["gated_graph_temporal"].save(str(target))
    before = target.read_bytes()
    (tmp_path / "dir.json").mkdir()
    with pytest.raises(ValueError, match="^io error: "):
        fitted["gated_graph_temporal"].save(tmp_path / "dir.json")
    assert (tmp_path / "dir.json").is_dir()
    with pytest.raises(ValueError, match="^io error: "):
        fitted["gated_graph_temporal"].save(tmp_path / "missing" / "m.json")
    assert not (tmp_path / "missing").exists()
    fitted["heterogeneous_moe"].save(target)
    assert target.read_bytes() != before
    assert sorted(os.listdir(tmp_path)) == ["dir.json", "m.json"]


def siphash13_zero_key(data):
    """SipHash-1-3 under the zero key: CPython's bytes hash with PYTHONHASHSEED=0."""
    code = "import sys; d = sys.stdin.buffer.read(); print(hash(d) % 2**64 if d else 0)"
    out = subprocess.run([sys.executable, "-c", code], input=data, capture_output=True, check=True,
                         env={**os.environ, "PYTHONHASHSEED": "0"})
    return int(out.stdout)


def test_fingerprints_equal_an_independent_siphash(tmp_path):
    assert sys.hash_info.algorithm == "siphash13"
    f = frame()
    m = Model("gated_graph_temporal", **SMALL)
    m.fit(f, tmp_path / "run.ckpt")
    state = state_of(m)
    arch = json.dumps({"attention_heads": 2, "experts": 2, "frequency": "hourly", "graph_order": 2, "hidden_size": 4,
                       "horizon": 2, "lookback": 4, "periodicity": 4, "profile": "gated_graph_temporal",
                       "recent_window": 12}, separators=(",", ":")).encode()
    assert state["architecture_fingerprint"] == siphash13_zero_key(struct.pack("<Q", len(arch)) + arch)
    # The frame: counts, ids, stamps, horizon, frequency, CSR arrays, then
    # targets and weights without counts, all in one hasher.
    rng = np.random.default_rng(3)
    y = np.round(10 + np.cumsum(rng.standard_normal((14, 4)), axis=0), 3)
    b = struct.pack("<Q", 4) + b"".join(f"n{i}".encode() + b"\xff" for i in range(4))
    b += struct.pack("<Q", 14) + struct.pack("<14q", *range(14)) + struct.pack("<Q", 2) + b"hourly\xff"
    b += struct.pack("<Q", len(INDPTR)) + struct.pack(f"<{len(INDPTR)}Q", *INDPTR)
    b += struct.pack("<Q", len(INDICES)) + struct.pack(f"<{len(INDICES)}Q", *INDICES)
    b += y.astype("<f8").tobytes() + np.array(DATA, dtype="<f8").tobytes()
    assert state["shard_data_fingerprint"] == siphash13_zero_key(b)
    assert state["backbone_fingerprint"] == 0 and state["warm_start_policy_fingerprint"] == 0
    ckpt = json.loads((tmp_path / "run.ckpt").read_text())
    assert ckpt["architecture_fingerprint"] == state["architecture_fingerprint"]
    assert ckpt["shard_data_fingerprint"] == state["shard_data_fingerprint"]
    description = json.loads(ckpt["config_json"])
    assert list(description) == sorted(description)
    assert description["normalization"] == [json.loads(m.to_json())["target_mean"],
                                            json.loads(m.to_json())["target_scale"]]
    assert description["identity"] is None and description["owner_mask"] is None
    assert description["shared_fingerprint"] is None
    assert description["epoch_fingerprint"] == ckpt["epoch_fingerprint"]


INCOMPATIBLE_CHECKPOINT = ("invalid graph temporal frame: LSTTN checkpoint {} has an incompatible architecture, "
                           "backbone, shard data, or epoch identity")


@pytest.mark.parametrize("method", ["fit", "fit_checkpointed"])
def test_checkpointed_fits_resume_and_refuse_other_runs(tmp_path, method):
    path = tmp_path / "made" / "for" / "run.ckpt"
    m = Model("gated_graph_temporal", **SMALL)
    getattr(m, method)(frame(), path)
    text = path.read_text()
    doc = json.loads(text)
    assert list(doc) == ["version", "architecture_fingerprint", "backbone_fingerprint", "shard_data_fingerprint",
                         "epoch_fingerprint", "config_json", "state", "pretraining_completed",
                         "supervised_batches_completed", "complete"]
    assert doc["version"] == 3 and doc["complete"] is True and " " not in text and "\n" not in text
    assert doc["pretraining_completed"] == 0 and doc["supervised_batches_completed"] == 0
    assert os.listdir(path.parent) == ["run.ckpt"]
    assert doc["state"] == state_of(m)
    first_steps = doc["state"]["steps"]
    # Same inputs: the per-origin schedule trains all its epochs again from
    # the checkpointed state.
    getattr(m, method)(frame(), str(path))
    assert state_of(m)["steps"] == 2 * first_steps
    assert json.loads(path.read_text())["state"]["steps"] == 2 * first_steps
    # A fresh model with the same inputs resumes as well; one without a path starts afresh.
    other = Model("gated_graph_temporal", **SMALL)
    other.fit(frame(), path)
    assert state_of(other)["steps"] == 3 * first_steps
    plain = Model("gated_graph_temporal", **SMALL)
    plain.fit(frame())
    assert state_of(plain)["steps"] == first_steps
    # Another learning rate is another epoch identity; the file stays.
    before = path.read_bytes()
    changed = Model("gated_graph_temporal", **{**SMALL, "learning_rate": 0.02})
    with pytest.raises(ValueError) as e:
        getattr(changed, method)(frame(), path)
    assert str(e.value) == INCOMPATIBLE_CHECKPOINT.format(path)
    assert path.read_bytes() == before
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        changed.predict(1)


def test_checkpoint_files_that_are_refused(tmp_path):
    m = Model("gated_graph_temporal", **SMALL)
    path = tmp_path / "run"
    m.fit(frame(), path)
    text = path.read_text()
    good = json.loads(text)

    def attempt(doc_or_text):
        path.write_text(doc_or_text if isinstance(doc_or_text, str) else json.dumps(doc_or_text))
        fresh = Model("gated_graph_temporal", **SMALL)
        try:
            fresh.fit(frame(), path)
        except ValueError as e:
            return str(e)
        return None

    assert attempt({**good, "version": 2}) == INCOMPATIBLE_CHECKPOINT.format(path)
    assert attempt({**good, "epoch_fingerprint": good["epoch_fingerprint"] ^ 1}) == INCOMPATIBLE_CHECKPOINT.format(path)
    without = dict(good)
    del without["complete"]
    assert attempt(without).startswith("serialization error: missing field `complete`")
    assert attempt({**good, "note": {"any": [1, 2]}}) is None
    assert attempt(text[:-10]).startswith("serialization error: ")
    # A state whose vectors do not fit the layout never reaches a step.
    short = json.loads(text)
    short["state"]["first_moment"].pop()
    assert attempt(short) == (PREFIX + "local LSTTN state is incompatible with the architecture, backbone, node "
                              "registry, cutoff, or shard policy")
    # A directory at the path is no checkpoint: the fit trains, its last
    # checkpoint write fails and the fitted record stays.
    (tmp_path / "dir").mkdir()
    in_folder = Model("gated_graph_temporal", **SMALL)
    with pytest.raises(ValueError, match=r"^io error: Is a directory \(os error 21\)$"):
        in_folder.fit(frame(), tmp_path / "dir")
    assert in_folder.predict(2) == fit().predict(2)
    assert (tmp_path / "dir").is_dir() and not any((tmp_path / "dir").iterdir())
    for call in (lambda m: m.fit_checkpointed(frame()), lambda m: m.fit_checkpointed(frame(), None),
                 lambda m: m.fit(frame(), b"run.ckpt"), lambda m: m.save(b"m.json"), lambda m: Model.load(b"m.json")):
        with pytest.raises(TypeError):
            call(Model("gated_graph_temporal", **SMALL))


def test_a_failed_last_checkpoint_write_keeps_the_fit(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    m = Model("gated_graph_temporal", **SMALL)
    with pytest.raises(ValueError, match="^io error: "):
        m.fit(frame(), blocker / "sub" / "run.ckpt")
    assert len(m.predict(2)) == 2


def test_checkpoint_writes_remove_what_dead_processes_left(tmp_path):
    child = subprocess.Popen([sys.executable, "-c", "pass"])
    child.wait()
    dead, live = child.pid, os.getpid()
    # The temporaries of a write killed before its rename, beside its checkpoint.
    stale = [f"run.json.part.tmp-{dead}-0", f"run.json.part.tmp-{dead}-12"]
    kept = [f"run.json.part.tmp-{live}-1", f"run.json.part.tmp-{dead}-1.bak", f"other.json.part.tmp-{dead}-0"]
    for name in stale + kept:
        (tmp_path / name).write_text("partial")
    Model("gated_graph_temporal", **SMALL).fit(frame(), tmp_path / "run.ckpt")
    assert sorted(os.listdir(tmp_path)) == sorted(kept + ["run.ckpt"])
