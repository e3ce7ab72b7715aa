"""What PaperGraphTransformerForecaster takes of a frame's target and imputed
masks: a frame with no observed cell is refused by fit, fit_checkpointed and
fit_shard_round before anything is trained or written, and partial masks keep
their cells out of the fit whatever those cells hold."""

import json

import numpy as np
import pytest

from transformer_fits import hourly_chain_fit
from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
PREFIX = "invalid graph temporal frame: "
NO_CELL = PREFIX + "target mask must leave at least one target cell active"
NOT_FIT = "model must be fit before prediction"
INDPTR = [0, 2, 3, 5, 5]
INDICES = [1, 3, 2, 3, 0]
DATA = [1.0, 0.5, 2.0, 0.25, 1.5]
SETTINGS = {
    "gated_graph_temporal": dict(lookback=4, hidden_size=4, attention_heads=2, periodicity=4, epochs=2),
    # Patches of one row and a seasonal lag of seven: lookback 8 is the least.
    "long_short_fusion": dict(lookback=8, hidden_size=4, attention_heads=2, periodicity=1, recent_window=4, epochs=2,
                              batch_size=4),
}
IDENTITY = json.dumps({"backbone_id": "backbone", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "reg-1", "graph_cutoff": "2024-01-01",
                       "shard_policy_fingerprint": "policy", "epoch": 1})


def series(t_count=16, n=4):
    rng = np.random.default_rng(7)
    return np.round(10 + 3 * np.arange(n) + np.cumsum(rng.standard_normal((t_count, n)), axis=0), 3)


def frame(y, **masks):
    return Frame.from_numpy([f"n{i}" for i in range(y.shape[1])], list(range(y.shape[0])), y, INDPTR, INDICES, DATA,
                            2, "hourly", **masks)


def no_observed_cell(kind, shape):
    if kind == "all_masked":
        return dict(target_mask=np.zeros(shape, dtype=bool))
    if kind == "all_imputed":
        return dict(imputed_mask=np.ones(shape, dtype=bool))
    # Half the cells masked, the other half imputed.
    masked = np.zeros(shape, dtype=bool)
    masked[::2] = True
    return dict(target_mask=masked, imputed_mask=masked.copy())


def run(path, model, f, tmp_path):
    checkpoint = str(tmp_path / "run" / "checkpoint.json")
    if path == "fit":
        return model.fit(f, checkpoint)
    if path == "fit_checkpointed":
        return model.fit_checkpointed(f, checkpoint)
    return model.fit_shard_round(f, str(tmp_path / "shared.json"), checkpoint, IDENTITY, 1.0)


@pytest.mark.parametrize("profile", sorted(SETTINGS))
@pytest.mark.parametrize("path", ["fit", "fit_checkpointed", "fit_shard_round"])
@pytest.mark.parametrize("kind", ["all_masked", "all_imputed", "masked_or_imputed"])
def test_a_frame_with_no_observed_cell_is_refused_before_any_training(profile, path, kind, tmp_path, capfd):
    y = series()
    f = frame(y, **no_observed_cell(kind, y.shape))
    fresh = Model(profile, **SETTINGS[profile])
    with pytest.raises(ValueError) as info:
        run(path, fresh, f, tmp_path)
    assert str(info.value) == NO_CELL
    with pytest.raises(ValueError, match=f"^{NOT_FIT}$"):
        fresh.predict(1)
    # Nothing trained (no progress line) and nothing written, not even the folder.
    assert "LSTTN" not in capfd.readouterr().err
    assert list(tmp_path.iterdir()) == []
    # A fitted model keeps its fit.
    fitted = Model(profile, **SETTINGS[profile])
    fitted.fit(frame(y))
    before = fitted.to_json()
    with pytest.raises(ValueError, match=f"^{NO_CELL}$"):
        run(path, fitted, f, tmp_path)
    assert fitted.to_json() == before
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("profile", sorted(SETTINGS))
def test_the_refusal_comes_right_after_the_frame_checks(profile):
    # A frame too short for the lookback with nothing observed: the mask is named.
    y = series(t_count=6)
    with pytest.raises(ValueError, match=f"^{NO_CELL}$"):
        Model(profile, **SETTINGS[profile]).fit(frame(y, target_mask=np.zeros(y.shape, dtype=bool)))


@pytest.mark.parametrize("profile", sorted(SETTINGS))
def test_partial_masks_keep_their_cells_out_of_the_fit(profile):
    y = series()
    target_mask = np.ones(y.shape, dtype=bool)
    target_mask[5, 1] = target_mask[11, 3] = False
    imputed = np.zeros(y.shape, dtype=bool)
    imputed[7, 0] = imputed[9, 2] = True
    fits = []
    for masked_value, imputed_value in ((1e6, -1e6), (np.nan, 0.0)):
        z = y.copy()
        z[5, 1] = z[11, 3] = masked_value
        z[7, 0] = z[9, 2] = imputed_value
        m = Model(profile, **SETTINGS[profile])
        m.fit(frame(z, target_mask=target_mask, imputed_mask=imputed))
        record = json.loads(m.to_json())
        # The run's fingerprints hash the frame as given, masked cells included.
        fits.append((record["trainable_state"]["parameters"], record["history"], m.predict(2)))
    assert fits[0] == fits[1]
    forecast = np.array(fits[0][2])
    assert np.all(np.isfinite(forecast)) and np.all(np.abs(forecast - y.mean()) < 30.0)
    # One observed cell is enough to fit.
    one = np.zeros(y.shape, dtype=bool)
    one[3, 0] = True
    m = Model(profile, **SETTINGS[profile])
    m.fit(frame(y, target_mask=one))
    assert json.loads(m.to_json())["target_mean"] == y[3, 0]


PER_ORIGIN = ["gated_graph_temporal", "efficient_high_order", "heterogeneous_moe", "spatial_shift_graphon_moe"]


def chain(n):
    indptr, indices = [0], []
    for i in range(n):
        indices += [j for j in (i - 1, i + 1) if 0 <= j < n]
        indptr.append(len(indices))
    return indptr, indices, [1.0] * len(indices)


def levels_frame(levels, rows=120, seed=0, **masks):
    """Nodes at the given levels with a daily sine and noise 0.3, hourly, on a chain."""
    rng = np.random.default_rng(seed)
    y = np.asarray(levels)[None, :] + np.sin(2 * np.pi * np.arange(rows) / 24)[:, None]
    y = y + 0.3 * rng.standard_normal(y.shape)
    indptr, indices, data = chain(len(levels))
    return y, Frame.from_numpy([f"n{i}" for i in range(len(levels))], list(range(rows)), y, indptr, indices, data, 1,
                               "hourly", **masks)


def step_one(profile, f):
    m = Model(profile, epochs=10)
    m.fit(f)
    return np.array(m.predict(1))[0], m


# The tests that compare with the unmasked fit of a seed's levels at epochs=10
# read it from here, one fit a profile and seed; none of them refits it. The
# fits at epochs=10 of these frames, masked or not, are made once and only
# read (gated_graph_temporal's are the bounds page's too).
SHARES_THE_UNMASKED_FITS = pytest.mark.xdist_group("graph transformer: fits of the levels at epochs=10")


def shared_step_one(profile, y, **masks):
    m = hourly_chain_fit(profile, y, dict(epochs=10), **masks)
    return np.array(m.predict(1))[0], m


def gated_shares(profiles):
    """The profiles, gated_graph_temporal's case with the fits it shares with the bounds page."""
    return [pytest.param(p, marks=SHARES_THE_UNMASKED_FITS) if p == "gated_graph_temporal" else p for p in profiles]


@pytest.fixture(scope="module")
def unmasked_fit():
    def fit(profile, seed=0):
        return hourly_chain_fit(profile, levels_frame(LEVELS, seed=seed)[0], dict(epochs=10))

    return fit


@SHARES_THE_UNMASKED_FITS
@pytest.mark.parametrize("profile", PER_ORIGIN)
def test_a_masked_last_cell_is_forecast_from_its_nodes_last_observed_value(profile, unmasked_fit):
    levels = [10.0, 12.5, 15.0, 17.5, 20.0]
    y, _ = levels_frame(levels)
    mask = np.ones(y.shape, dtype=bool)
    mask[-1, 1] = False
    unmasked = np.array(unmasked_fit(profile).predict(1))[0]
    masked, m = shared_step_one(profile, y, target_mask=mask)
    # Read as 0 it was forecast near 0; now beside its unmasked forecast.
    assert abs(masked[1] - unmasked[1]) < 1.0
    assert np.all(np.abs(masked - unmasked) < 1.0)
    record = json.loads(m.to_json())
    # The stored history keeps the masked cell as written (0 in the data's unit).
    assert record["history"][-1][1] * record["target_scale"] + record["target_mean"] == pytest.approx(0.0, abs=1e-9)
    observed = y[-2, 1]
    assert record["last_observed"][1] * record["target_scale"] + record["target_mean"] == pytest.approx(observed)
    assert record["last_observed"][0] == record["history"][-1][0]


@pytest.mark.parametrize("profile", gated_shares(PER_ORIGIN))
def test_a_node_never_observed_is_forecast_from_the_frames_mean(profile):
    y, _ = levels_frame([10.0, 12.5, 15.0])
    mask = np.ones(y.shape, dtype=bool)
    mask[:, 1] = False
    forecast, m = shared_step_one(profile, y, target_mask=mask)
    assert 10.0 < forecast[1] < 15.0
    assert json.loads(m.to_json())["last_observed"][1] == 0.0
    # One observed cell: every node is forecast at it.
    one = np.zeros((120, 5), dtype=bool)
    one[60, 2] = True
    z = np.zeros((120, 5))
    z[60, 2] = 17.724
    forecast, _ = shared_step_one(profile, z, target_mask=one)
    assert np.all(np.abs(forecast - 17.724) < 1.0)


def test_the_base_of_the_first_pass_is_the_only_change_and_old_records_keep_theirs(tmp_path):
    levels = [10.0, 12.5, 15.0, 17.5, 20.0]
    y, _ = levels_frame(levels)
    mask = np.ones(y.shape, dtype=bool)
    mask[-1, 1] = mask[-1, 3] = False
    mask[40:50, 2] = False
    f = levels_frame(levels, target_mask=mask)[1]
    m = Model("gated_graph_temporal", lookback=6, hidden_size=4, attention_heads=2, epochs=2)
    m.fit(f, str(tmp_path / "run.ckpt"))
    text = m.to_json()
    record = json.loads(text)
    # A record saved before its windows read the base lists no unobserved
    # cells: its windows read the history as written, and its first pass
    # adds its changes to the base it kept. One saved before the base was
    # kept has neither: it forecasts from the last history row, as it did.
    # Those two forecasts differ, step for step, by exactly the two bases
    # (the pass's changes are the same).
    assert record["trainable_state"]["unobserved_history_cells"] == sorted(np.flatnonzero(~mask).tolist())
    kept = json.loads(text)
    del kept["trainable_state"]["unobserved_history_cells"]
    old = json.loads(json.dumps(kept))
    del old["last_observed"]
    now = np.array(m.predict(3))
    with_base = np.array(Model.from_json(json.dumps(kept, separators=(",", ":"))).predict(3))
    before = np.array(Model.from_json(json.dumps(old, separators=(",", ":"))).predict(3))
    shift = (np.array(record["last_observed"]) - np.array(record["history"][-1])) * record["target_scale"]
    np.testing.assert_allclose(with_base[0] - before[0], shift, rtol=1e-12, atol=1e-9)
    assert with_base[0][[0, 2, 4]].tolist() == before[0][[0, 2, 4]].tolist()
    # The windows of this build read the two masked last cells as their bases.
    assert not np.array_equal(now[0], with_base[0])
    # Both forms read and forecast as written, from text and from a file.
    assert Model.from_json(text).predict(3) == now.tolist()
    m.save(str(tmp_path / "model.json"))
    assert Model.load(str(tmp_path / "model.json")).predict(3) == now.tolist()
    # A fit that resumes from the run's checkpoint keeps the same base.
    again = Model("gated_graph_temporal", lookback=6, hidden_size=4, attention_heads=2, epochs=2)
    again.fit(f, str(tmp_path / "run.ckpt"))
    assert json.loads(again.to_json())["last_observed"] == record["last_observed"]
    # A frame whose last row is observed stores no base.
    mask[-1] = True
    plain = Model("gated_graph_temporal", lookback=6, hidden_size=4, attention_heads=2, epochs=2)
    plain.fit(levels_frame(levels, target_mask=mask)[1])
    assert "last_observed" not in json.loads(plain.to_json())
    # A base of the wrong length is refused when read, by its name and the
    # node count; a base entry that is no number is refused by the reader.
    base = record["last_observed"]
    for wrong in (base[:4], base + [0.0]):
        with pytest.raises(ValueError, match=r"^invalid graph temporal frame: stored last_observed must hold one "
                                             r"value for each of the 5 nodes$"):
            Model.from_json(json.dumps(dict(record, last_observed=wrong)))
    for entry, message in (("null", "invalid type: null, expected f64"), ("1e400", "number out of range")):
        text = json.dumps(dict(record, last_observed="@")).replace('"@"', f"[{entry}, 0, 0, 0, 0]")
        with pytest.raises(ValueError, match=f"^serialization error: {message} at line 1"):
            Model.from_json(text)



LEVELS = [10.0, 12.5, 15.0, 17.5, 20.0]
# The noiseless levels and sine at the three rows after the fixture.
TRUTH = np.asarray(LEVELS)[None, :] + np.sin(2 * np.pi * np.arange(120, 123) / 24)[:, None]
# Ten epochs leave this much to the draw: at seed 0 the frame whose 12.5 node
# holds the frame's mean, observed, in its first 30 rows (what the windows
# now read there) is itself forecast 0.84 off, and 1.07 with them unobserved.
LATE_BOUND = {("gated_graph_temporal", 0): 1.1}


def three_step_error(profile, y, mask=None, **settings):
    indptr, indices, data = chain(y.shape[1])
    masks = {} if mask is None else dict(target_mask=mask)
    f = Frame.from_numpy([f"n{i}" for i in range(y.shape[1])], list(range(y.shape[0])), y, indptr, indices, data, 1,
                         "hourly", **masks)
    m = Model(profile, **settings)
    m.fit(f)
    return np.abs(np.array(m.predict(3)) - TRUTH).mean(), m


@SHARES_THE_UNMASKED_FITS
@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("profile", PER_ORIGIN)
def test_a_node_observed_late_is_read_from_its_base_and_pulls_no_node(profile, seed, unmasked_fit):
    y, _ = levels_frame(LEVELS, seed=seed)
    late = np.ones(y.shape, dtype=bool)
    late[:30, 1] = False
    m = hourly_chain_fit(profile, y, dict(epochs=10), target_mask=late)
    masked = np.abs(np.array(m.predict(3)) - TRUTH).mean()
    # Read as 0 in the data's unit the 30 cells put gated_graph_temporal 3.58
    # off. Within 1 the bound holds whatever the unmasked fit's error.
    if masked > 1.0:
        unmasked = np.abs(np.array(unmasked_fit(profile, seed).predict(3)) - TRUTH).mean()
        assert masked <= LATE_BOUND.get((profile, seed), max(1.0, 3 * unmasked))
    # The stored history keeps them as written; the state lists them.
    record = json.loads(m.to_json())
    history = np.array(record["history"]) * record["target_scale"] + record["target_mean"]
    np.testing.assert_allclose(history[:30, 1], 0.0, atol=1e-9)
    assert record["trainable_state"]["unobserved_history_cells"] == [5 * t + 1 for t in range(30)]


def test_a_node_observed_late_at_the_default_epochs():
    # The routed mixture read the 30 cells as 0 and forecast that node at
    # 15.0, -318.2 and -110.1.
    y, _ = levels_frame(LEVELS)
    late = np.ones(y.shape, dtype=bool)
    late[:30, 1] = False
    masked, _ = three_step_error("heterogeneous_moe", y, late)
    assert masked <= 1.0


@pytest.mark.parametrize("profile", gated_shares(PER_ORIGIN))
def test_the_first_row_after_a_gap_is_fitted_from_the_value_before_it(profile):
    y, _ = levels_frame(LEVELS, target_mask=gap_mask())
    m = hourly_chain_fit(profile, y, dict(epochs=10), target_mask=gap_mask())
    first, fits = m.historical_fits()
    fits = np.array(fits)
    # Added to the zero-filled cell the fit of row 60 was near 0.
    assert abs(fits[60 - first, 1] - y[60, 1]) < 2.0
    # Every row is fitted, the unobserved ones from the window before them.
    assert np.all(np.abs(fits[:, 1] - 12.5) < 3.0)
    # Independently: the same model with each unobserved cell written as its
    # base (the value of row 49) and no list fits and forecasts bit for bit
    # alike, as do its last two unobserved cells.
    record = json.loads(m.to_json())
    history = np.array(record["history"]) * record["target_scale"] + record["target_mean"]
    np.testing.assert_allclose(history[50:60, 1], 0.0, atol=1e-9)
    written = filled_in(record, [(t, 1) for t in range(50, 60)])
    assert written.historical_fits() == m.historical_fits()
    assert written.predict(3) == m.predict(3)


def gap_mask():
    mask = np.ones((120, 5), dtype=bool)
    mask[50:60, 1] = False
    return mask


def filled_in(record, cells):
    """The record with each listed cell of its history set to its node's last
    observed value before it, and the list of unobserved cells taken out."""
    record = json.loads(json.dumps(record))
    history = record["history"]
    for t, n in sorted(cells):
        history[t][n] = history[t - 1][n] if t > 0 else 0.0
    del record["trainable_state"]["unobserved_history_cells"]
    return Model.from_json(json.dumps(record))


@SHARES_THE_UNMASKED_FITS
@pytest.mark.parametrize("profile", PER_ORIGIN)
def test_a_node_whose_last_two_cells_are_unobserved_is_forecast_from_its_base(profile, unmasked_fit):
    y, _ = levels_frame(LEVELS)
    unmasked = unmasked_fit(profile)
    mask = np.ones(y.shape, dtype=bool)
    mask[-2:, 1] = False
    m = Model(profile, epochs=10)
    m.fit(levels_frame(LEVELS, target_mask=mask)[1])
    assert abs(m.predict(1)[0][1] - unmasked.predict(1)[0][1]) < 1.0
    # Its window holds the value of row 117 in both cells.
    written = filled_in(json.loads(m.to_json()), [(118, 1), (119, 1)])
    assert written.predict(3) == m.predict(3)
    assert written.historical_fits() == m.historical_fits()


def test_the_list_of_unobserved_cells_is_written_only_where_it_decides_and_checked_where_read():
    y, plain = levels_frame(LEVELS)
    small = dict(lookback=6, hidden_size=4, attention_heads=2, epochs=1)
    # Every cell observed, or only an owner mask: no list, as before.
    owners = Frame.from_numpy(plain.node_ids, list(range(120)), y, *chain(5), 1, "hourly",
                              owner_mask=np.array([True, False, True, True, True]))
    for f in (plain, owners):
        m = Model("gated_graph_temporal", **small)
        m.fit(f)
        assert "unobserved_history_cells" not in json.loads(m.to_json())["trainable_state"]
    # long_short_fusion reads an unobserved cell as 0 in its windows: no list.
    f = levels_frame(LEVELS, target_mask=gap_mask())[1]
    lsttn = Model("long_short_fusion", **SETTINGS["long_short_fusion"])
    lsttn.fit(f)
    assert "unobserved_history_cells" not in json.loads(lsttn.to_json())["trainable_state"]
    m = Model("gated_graph_temporal", **small)
    m.fit(f)
    record = json.loads(m.to_json())
    cells = record["trainable_state"]["unobserved_history_cells"]
    assert cells == [5 * t + 1 for t in range(50, 60)]
    refused = ("invalid graph temporal frame: paper graph-transformer artifact's unobserved_history_cells must be "
               "ascending cells of its history")
    for bad in (cells[::-1], cells + [cells[-1]], [120 * 5], [2**64 - 1]):
        record["trainable_state"]["unobserved_history_cells"] = bad
        with pytest.raises(ValueError) as info:
            Model.from_json(json.dumps(record))
        assert str(info.value) == refused
    record["trainable_state"]["unobserved_history_cells"] = [0, 5 * 119 + 4]
    assert Model.from_json(json.dumps(record)).predict(1)
