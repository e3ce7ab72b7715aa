"""A per-origin graph transformer fit that diverged is refused: when the RMSE
of its one-step fits of its own history exceeds 6 times the last value's
(counted as at least a tenth of each node's own deviation about its own
least-squares line over the scored rows, pooled over the nodes), or both 2
times each node's own deviation about its own mean and 1.15 times the last
value's, `fit`, `fit_checkpointed` and `fit_shard_round` raise and keep the
model, and any checkpoint file, as they were. Five nodes on a daily cycle at
the default rate are refused; at a tenth of it they fit and forecast the next
row. Nodes at distant levels, near-constant nodes, a weekly ring and nodes
that turn at every step that run away, and a trend's runaway fits, are
refused too, and kept at a lower rate."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_st.md").read_text(encoding="utf-8"))
DIVERGED = re.compile(r"^invalid graph temporal frame: graph transformer training diverged: its one-step in-sample "
                      r"RMSE is ([\d.e+]+) times the last value's \(try a lower learning_rate\)$")
LEVELS = np.array([8.0, 11.0, 14.0, 17.0, 21.0])
# A chain of five nodes stored both ways: row i lists i - 1 and i + 1.
INDPTR, INDICES = [0, 1, 3, 5, 7, 8], [1, 0, 2, 1, 3, 2, 4, 3]


def panel(seed, rows=141):
    """141 hourly rows: levels + 1.2 sin(2 pi t / 24) + N(0, 0.25^2); a fit sees the first 140."""
    t = np.arange(rows)[:, None]
    return LEVELS + 1.2 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(seed).normal(0, 0.25, (rows, 5))


def frame(y, **masks):
    return Frame.from_numpy([f"n{i}" for i in range(y.shape[1])], list(range(len(y))), y, INDPTR, INDICES,
                            [1.0] * len(INDICES), 1, "hourly", **masks)


def in_sample_ratio(model, y):
    """The RMSE of the one-step fits over the last value's, over the same rows."""
    first, fits = model.historical_fits()
    actual = y[first:]
    return float(np.sqrt(np.mean((np.array(fits) - actual) ** 2)) / np.sqrt(np.mean((y[first - 1:-1] - actual) ** 2)))


def refused_ratio(call):
    with pytest.raises(ValueError) as info:
        call()
    found = DIVERGED.match(str(info.value))
    assert found, str(info.value)
    return found[1]


# The ratios of these fits, measured from their one-step fits before they were refused.
DEFAULT_RATIOS = {0: "22.3", 1: "191", 2: "90.4", 3: "458"}


@pytest.mark.parametrize("seed", sorted(DEFAULT_RATIOS))
def test_the_default_rate_is_refused_on_the_panel(seed):
    model = Model("heterogeneous_moe")
    before = model.to_json()
    assert refused_ratio(lambda: model.fit(frame(panel(seed)[:140]))) == DEFAULT_RATIOS[seed]
    assert model.to_json() == before
    with pytest.raises(ValueError, match="must be fit before prediction"):
        model.predict(1)


@pytest.mark.parametrize("seed", range(4))
def test_a_tenth_of_the_rate_fits_the_panel_and_forecasts_its_next_row(seed):
    y = panel(seed)
    model = Model("heterogeneous_moe", learning_rate=0.001)
    model.fit(frame(y[:140]))
    assert 0.8 < in_sample_ratio(model, y[:140]) < 1.01
    assert np.max(np.abs(np.array(model.predict(1))[0] - y[140])) < 0.9


def test_a_refused_fit_keeps_the_fitted_model():
    model = Model("heterogeneous_moe", epochs=20)
    sound = panel(0)[:140]
    model.fit(frame(sound))
    assert in_sample_ratio(model, sound) < 1.0
    before, forecast = model.to_json(), model.predict(3)
    assert refused_ratio(lambda: model.fit(frame(panel(1)[:140]))) == "442"
    assert model.to_json() == before and model.predict(3) == forecast


def test_a_checkpointed_fit_that_diverges_keeps_the_model_and_its_checkpoint(tmp_path):
    y = panel(1)[:140]
    path = tmp_path / "run.ckpt"
    model = Model("heterogeneous_moe", epochs=10)
    model.fit_checkpointed(frame(y), str(path))
    assert in_sample_ratio(model, y) < 1.1
    saved, before = path.read_bytes(), model.to_json()
    # The second call trains 10 more epochs from the checkpoint: the fit of 20 epochs above.
    assert refused_ratio(lambda: model.fit_checkpointed(frame(y), str(path))) == "442"
    assert path.read_bytes() == saved and model.to_json() == before
    # With no checkpoint there yet, a refused fit writes none.
    fresh = Model("heterogeneous_moe", epochs=20)
    assert refused_ratio(lambda: fresh.fit(frame(y), str(tmp_path / "new.ckpt"))) == "442"
    assert not (tmp_path / "new.ckpt").exists()


def test_a_shard_round_that_diverges_returns_no_round(tmp_path):
    identity = json.dumps({"backbone_id": "b", "equipment_category": "sensor", "target_unit": "C",
                           "node_registry_fingerprint": "chain", "graph_cutoff": "2024-01-01",
                           "shard_policy_fingerprint": "p", "epoch": 1})
    model = Model("heterogeneous_moe", epochs=20)
    before = model.to_json()
    assert refused_ratio(lambda: model.fit_shard_round(frame(panel(1)[:140]), str(tmp_path / "shared.json"),
                                                       str(tmp_path / "round.ckpt"), identity, 1.0,
                                                       phase="both")) == "442"
    assert model.to_json() == before and not (tmp_path / "round.ckpt").exists()


def test_the_page_states_the_check_and_what_the_defaults_give():
    assert ("raise \"invalid graph temporal frame: graph transformer training diverged: its one-step in-sample RMSE "
            "is 191 times the last value's (try a lower learning_rate)\"") in PAGE
    assert "exceeds 6 times the last value's over the same cells" in PAGE
    ratios = [DEFAULT_RATIOS[s] for s in range(4)]
    assert f"at the defaults, at {', '.join(ratios[:3])} and {ratios[3]} times" in PAGE
    assert ("At `learning_rate=0.001` the four are kept, within 1.0 times the last value's, and forecast every node "
            "of the next row within 0.9.") in PAGE


def own_deviation(y, first):
    """The deviation of the scored rows about each node's own mean, pooled over nodes."""
    return float(np.sqrt(np.mean((y[first:] - y[first:].mean(axis=0)) ** 2)))


def own_and_to_last(y, refusal):
    """A refusal's ratio to the nodes' own deviation (as its text gives it), and
    that ratio taken against the last value's error over the scored rows."""
    assert refusal is not None
    own = re.search(r"is ([\d.]+) times its nodes' own deviation", refusal)[1]
    scored = y[12:60]
    return own, float(own) * own_deviation(y[:60], 12) / np.sqrt(np.mean((scored - y[11:59]) ** 2))


def line_deviation(y, first):
    """The deviation of the scored rows about each node's own least-squares line, pooled over nodes."""
    scored = y[first:]
    t = np.arange(len(scored))
    slopes, levels = np.polyfit(t, scored, 1)
    return float(np.sqrt(np.mean((scored - (levels + np.outer(t, slopes))) ** 2)))


@pytest.mark.parametrize("epochs, refused", [(3, "7.84"), (5, None)])
def test_on_a_steady_trend_the_floor_leaves_the_trends_travel_out(epochs, refused):
    # A steady trend of 0.05 a row at each level: the last value is exact but
    # for the step, and each node's own line is exact, so the floor is the
    # hundredth of the spread about one mean and the last value's error sets
    # the bound. The short fit at 7.84 times it forecasts the next six rows at
    # 11.8 times the last value's; about each node's mean (1.85) the floor
    # would have kept it.
    y = LEVELS + 0.05 * np.arange(140)[:, None]
    first = 12
    assert line_deviation(y, first) < 1e-12 < 0.1 * 0.01 * y[first:].std() < 0.05
    assert 6 * 0.05 < 7.84 * 0.05 < 6 * 0.1 * own_deviation(y, first)
    model = Model("efficient_high_order", epochs=epochs)
    if refused:
        assert refused_ratio(lambda: model.fit(frame(y))) == refused
        return
    model.fit(frame(y))
    assert in_sample_ratio(model, y) < 0.2
    truth = LEVELS + 0.05 * np.arange(140, 146)[:, None]
    assert np.sqrt(np.mean((np.array(model.predict(6)) - truth) ** 2)) < 0.2 * np.sqrt(np.mean((truth - y[-1]) ** 2))


def path_frame(y, frequency="hourly", **masks):
    n = y.shape[1]
    indptr, indices = [0], []
    for i in range(n):
        indices += [j for j in (i - 1, i + 1) if 0 <= j < n]
        indptr.append(len(indices))
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(len(y))), y, indptr, indices,
                            [1.0] * len(indices), 1, frequency, **masks)


def ring_frame(y):
    n = y.shape[1]
    indices = [j for i in range(n) for j in ((i - 1) % n, (i + 1) % n)]
    return Frame.from_numpy([f"n{i}" for i in range(n)], list(range(len(y))), y, list(range(0, 2 * n + 1, 2)), indices,
                            [1.0] * len(indices), 1, "daily")


def distant_levels(seed):
    """Five nodes at 10, 40, ..., 130 with a daily cycle, 66 hourly rows; a fit sees 60."""
    t = np.arange(66)[:, None]
    return np.array([10, 40, 70, 100, 130.0]) + 1.2 * np.sin(2 * np.pi * t / 24) + \
        np.random.default_rng(seed).normal(0, 0.25, (66, 5))


def near_constant(seed):
    """Four nodes at 10, 12, 14 and 16 with noise 1e-6, 66 hourly rows."""
    return np.array([10, 12, 14, 16.0]) + np.random.default_rng(seed).normal(0, 1e-6, (66, 4))


def weekly_ring(seed):
    """Six nodes at 10 + 3k with weekly cycles a day apart, 66 daily rows."""
    t, k = np.arange(66)[:, None], np.arange(6)
    return 10 + 3 * k + 3 * np.sin(2 * np.pi * (t + k) / 7) + np.random.default_rng(seed).normal(0, 0.3, (66, 6))


def alternating(seed):
    """Four nodes at 10 + 2k, alternating by 1 about it, noise N(0, 0.1^2), 66 hourly rows."""
    rng, t = np.random.default_rng(seed), np.arange(66)
    return np.column_stack([10 + 2 * k + (-1.0) ** t for k in range(4)]) + rng.normal(0, 0.1, (66, 4))


def trend(seed):
    """Four nodes at 10 + 2k + 0.1 t, noise N(0, 0.01^2), 66 hourly rows."""
    rng, t = np.random.default_rng(seed), np.arange(66)
    return np.column_stack([10 + 2 * k + 0.1 * t for k in range(4)]) + rng.normal(0, 0.01, (66, 4))


def six_row_ratio(model, y, rows):
    """The RMSE of a six-row forecast over the last value's."""
    truth = y[rows:rows + 6]
    forecast = np.array(model.predict(6))
    return float(np.sqrt(np.mean((forecast - truth) ** 2)) / np.sqrt(np.mean((truth - y[rows - 1]) ** 2)))


DIVERGED_EITHER = re.compile(r"^invalid graph temporal frame: graph transformer training diverged: its one-step "
                             r"in-sample RMSE is [\d.e+]+ times (the last value's|its nodes' own deviation) "
                             r"\(try a lower learning_rate\)$")


def masked(share, seed):
    keep = np.random.default_rng(100 + seed).random((140, 5)) > share
    keep[-1] = True
    return dict(target_mask=keep)


# Fits that run away from their history though each stays within 6 times the
# last value's in-sample error, that error floored at a tenth of the spread of
# the levels; where a seed's fit is sound, its forecast holds.
RUNAWAY_FITS = {
    **{f"distant levels, seed {s}": (lambda s=s: (distant_levels(s), path_frame(distant_levels(s)[:60]), 60,
                                                  dict(profile="efficient_high_order", learning_rate=0.05, epochs=10)))
       for s in range(4)},
    "near-constant nodes": lambda: (near_constant(0), path_frame(near_constant(0)[:60]), 60,
                                    dict(profile="efficient_high_order", learning_rate=0.05, epochs=80)),
    **{f"weekly ring, seed {s}": (lambda s=s: (weekly_ring(s), ring_frame(weekly_ring(s)[:60]), 60,
                                               dict(profile="heterogeneous_moe")))
       for s in (0, 2, 3)},
    **{f"alternating nodes, seed {s}": (lambda s=s: (alternating(s), path_frame(alternating(s)[:60]), 60,
                                                     dict(profile="heterogeneous_moe")))
       for s in range(4)},
    **{f"alternating nodes at learning_rate=0.05, seed {s}": (
        lambda s=s: (alternating(s), path_frame(alternating(s)[:60]), 60,
                     dict(profile="efficient_high_order", learning_rate=0.05, epochs=10)))
       for s in (0, 2, 3)},
    **{f"a trend, seed {s}": (lambda s=s: (trend(s), path_frame(trend(s)[:60]), 60,
                                           dict(profile="efficient_high_order", learning_rate=0.05, epochs=10)))
       for s in range(4)},
    "the chain in units of 1e-6, seed 1": lambda: (panel(1, 146) * 1e-6, frame(panel(1)[:140] * 1e-6), 140,
                                                   dict(profile="heterogeneous_moe")),
    "the chain with 30 % of its cells unobserved, seed 0": lambda: (panel(0, 146), frame(panel(0)[:140],
                                                                                         **masked(0.3, 0)), 140,
                                                                    dict(profile="heterogeneous_moe")),
}


# The runaway fits the page tests quote as well: each is fitted once from a
# fresh model, and only read after; its tests share one worker.
QUOTED_RUNAWAYS = ("distant levels, seed 0", "weekly ring, seed 0", "alternating nodes, seed 1", "a trend, seed 0")
SHARES_THE_QUOTED_RUNAWAYS = pytest.mark.xdist_group("transformer divergence: quoted runaway fits")


@pytest.fixture(scope="module")
def runaway_fit():
    """A case's fresh model after its fit, its text before the fit, and the
    refusal's message (None where the fit was kept)."""
    fits = {}

    def fit(case):
        if case not in fits:
            _, fitted, _, settings = RUNAWAY_FITS[case]()
            model = Model(**settings)
            before = model.to_json()
            try:
                model.fit(fitted)
                refusal = None
            except ValueError as info:
                refusal = str(info)
            fits[case] = model, before, refusal
        return fits[case]

    return fit


def refused_with(refusal):
    """The ratio in a refusal's message, which must be the first test's."""
    found = DIVERGED.match(refusal or "")
    assert found, refusal
    return found[1]


@pytest.mark.parametrize("case", [pytest.param(case, marks=SHARES_THE_QUOTED_RUNAWAYS) if case in QUOTED_RUNAWAYS
                                  else case for case in sorted(RUNAWAY_FITS)])
def test_a_fit_that_runs_away_is_refused_or_forecasts_near_the_last_value(case, runaway_fit):
    y, _, rows, _ = RUNAWAY_FITS[case]()
    model, before, refusal = runaway_fit(case)
    if refusal is not None:
        assert DIVERGED_EITHER.match(refusal), refusal
        assert model.to_json() == before
        return
    assert six_row_ratio(model, y, rows) <= 3, case


KEPT_FITS = {
    **{f"distant levels, seed {s}": (lambda s=s: (distant_levels(s), path_frame(distant_levels(s)[:60]),
                                                  dict(profile="efficient_high_order", epochs=10))) for s in range(4)},
    "near-constant nodes": lambda: (near_constant(0), path_frame(near_constant(0)[:60]),
                                    dict(profile="efficient_high_order", epochs=80)),
    "weekly ring, seed 0": lambda: (weekly_ring(0), ring_frame(weekly_ring(0)[:60]), dict(profile="heterogeneous_moe")),
}


@pytest.mark.parametrize("case", sorted(KEPT_FITS))
def test_the_same_panels_at_a_lower_rate_are_kept_and_forecast_their_next_rows(case):
    y, fitted, settings = KEPT_FITS[case]()
    model = Model(learning_rate=0.001, **settings)
    model.fit(fitted)
    if case == "near-constant nodes":
        # The last value is off by the noise of 1e-6 alone; the fit within 1e-4.
        assert np.max(np.abs(np.array(model.predict(6)) - y[60:])) < 1e-4
    else:
        assert six_row_ratio(model, y, 60) < 1.5


@SHARES_THE_QUOTED_RUNAWAYS
def test_the_page_states_both_tests_and_what_the_distant_levels_and_the_ring_give(runaway_fit):
    assert ("each node's own deviation about its own mean, pooled over the nodes, so that the distance between the "
            "nodes' levels is no part of it (counted as at least a hundredth of the deviation of those cells about "
            "one mean") in PAGE
    assert ("the last value's counted as at least a tenth of each node's deviation about its own least-squares line "
            "over those rows") in PAGE
    assert ("when it exceeds both 2 times the own deviation and 1.15 times the last value's, a fit worse than "
            "forecasting every node's own mean and worse than the last value, they raise \"invalid graph temporal "
            "frame: graph transformer training diverged: its one-step in-sample RMSE is 5.13 times its nodes' own "
            "deviation (try a lower learning_rate)\"") in PAGE
    # The distant levels: the ratio from the refusal, the two floors from NumPy.
    y, _, _, _ = RUNAWAY_FITS["distant levels, seed 0"]()
    ratio = refused_with(runaway_fit("distant levels, seed 0")[2])
    scored = y[12:60]
    last = np.sqrt(np.mean((scored - y[11:59]) ** 2))
    spread = 0.1 * scored.std()
    assert (f"at `learning_rate=0.05` and 10 epochs at {ratio} times the last value's ({last:.2f} in the panel's "
            f"unit), where a tenth of the spread of the levels about one mean ({spread:.1f}) would set the floor and "
            f"keep it at {float(ratio) * last / spread:.1f} times") in PAGE
    # The ring: refused by the second test; its ratio to the last value's from
    # that one and NumPy's own deviation over the last value's.
    y, _, _, _ = RUNAWAY_FITS["weekly ring, seed 0"]()
    own, to_last = own_and_to_last(y, runaway_fit("weekly ring, seed 0")[2])
    assert abs(to_last - 5.79) < 0.01
    assert (f"stay within 6 times the last value's (5.79) but are refused by the second test at {own} times their "
            f"own deviation") in PAGE


def test_checkpointed_fits_and_shard_rounds_refused_by_the_second_test_keep_their_files(tmp_path):
    y = weekly_ring(0)[:60]
    path = tmp_path / "ring.ckpt"
    model = Model("heterogeneous_moe", epochs=40)
    model.fit_checkpointed(ring_frame(y), str(path))
    saved, before = path.read_bytes(), model.to_json()
    # The second call trains 40 more epochs from the checkpoint: the refused fit of the defaults.
    with pytest.raises(ValueError) as info:
        model.fit_checkpointed(ring_frame(y), str(path))
    assert "times its nodes' own deviation (try a lower learning_rate)" in str(info.value)
    assert DIVERGED_EITHER.match(str(info.value)), str(info.value)
    assert path.read_bytes() == saved and model.to_json() == before
    identity = json.dumps({"backbone_id": "b", "equipment_category": "sensor", "target_unit": "C",
                           "node_registry_fingerprint": "ring", "graph_cutoff": "2024-01-01",
                           "shard_policy_fingerprint": "p", "epoch": 1})
    fresh = Model("heterogeneous_moe")
    before = fresh.to_json()
    with pytest.raises(ValueError) as info:
        fresh.fit_shard_round(ring_frame(y), str(tmp_path / "shared.json"), str(tmp_path / "round.ckpt"), identity,
                              1.0, phase="both")
    assert "times its nodes' own deviation (try a lower learning_rate)" in str(info.value)
    assert fresh.to_json() == before and not (tmp_path / "round.ckpt").exists()


@SHARES_THE_QUOTED_RUNAWAYS
def test_the_page_states_the_turning_and_trending_refusals_and_the_room_near_constant_nodes_leave(runaway_fit):
    y, _, _, _ = RUNAWAY_FITS["alternating nodes, seed 1"]()
    own, to_last = own_and_to_last(y, runaway_fit("alternating nodes, seed 1")[2])
    assert abs(to_last - 1.70) < 0.01
    assert (f"fit by `heterogeneous_moe` at the defaults are refused at {own} times their own deviation, 1.70 times "
            f"the last value's") in PAGE
    y, _, _, _ = RUNAWAY_FITS["a trend, seed 0"]()
    ratio = refused_with(runaway_fit("a trend, seed 0")[2])
    last = np.sqrt(np.mean((y[12:60] - y[11:59]) ** 2))
    # The floor about each node's own mean would have kept the fit.
    assert float(ratio) * last < 6 * 0.1 * own_deviation(y[:60], 12)
    assert (f"`learning_rate=0.05` and 10 epochs at {ratio} times the last value's, where each node's deviation about "
            f"its own mean ({own_deviation(y[:60], 12):.2f} in the panel's unit) would set the floor and keep it") in PAGE
    assert ("a fit within both bounds can still forecast several times worse than the last value: compare "
            "`historical_fits` with the last value before using it") in PAGE
    # The near-constant nodes: a kept fit that drifts by thousands of times the noise.
    y = near_constant(1)
    model = Model("gated_graph_temporal")
    model.fit(path_frame(y[:60]))
    forecast = np.array(model.predict(6))[:, 0]
    assert np.all(np.diff(forecast) < 0)
    assert (f"forecasts node 0, last seen at {y[59, 0]:.6f}, drifting to {forecast[-1]:.4f} over six hours, "
            f"{six_row_ratio(model, y, 60):,.0f} times the last value's error over those hours") in PAGE


NEW_REFUSALS = {
    "alternating nodes, seed 1": (lambda: path_frame(alternating(1)[:60]), dict(profile="heterogeneous_moe"),
                                  "3.39 times its nodes' own deviation"),
    "a trend, seed 0": (lambda: path_frame(trend(0)[:60]),
                        dict(profile="efficient_high_order", learning_rate=0.05, epochs=10),
                        "7.28 times the last value's"),
}


# Both are quoted runaways: the plain fit is the one the first test reads.
@SHARES_THE_QUOTED_RUNAWAYS
@pytest.mark.parametrize("case", sorted(NEW_REFUSALS))
def test_checkpointed_fits_and_shard_rounds_refuse_the_turning_and_trending_runaways_alike(case, tmp_path, runaway_fit):
    fitted, settings, message = NEW_REFUSALS[case]
    assert RUNAWAY_FITS[case]()[3] == settings
    shared, before, refusal = runaway_fit(case)
    assert Model(**settings).to_json() == before
    assert DIVERGED_EITHER.match(refusal or "") and message in refusal, refusal
    assert shared.to_json() == before
    # The calls after it run on a copy: the shared model is only read.
    model = Model.from_json(shared.to_json())
    with pytest.raises(ValueError) as info:
        model.fit_checkpointed(fitted(), str(tmp_path / "run.ckpt"))
    assert DIVERGED_EITHER.match(str(info.value)) and message in str(info.value), str(info.value)
    assert model.to_json() == before
    identity = json.dumps({"backbone_id": "b", "equipment_category": "sensor", "target_unit": "C",
                           "node_registry_fingerprint": "chain", "graph_cutoff": "2024-01-01",
                           "shard_policy_fingerprint": "p", "epoch": 1})
    with pytest.raises(ValueError) as info:
        model.fit_shard_round(fitted(), str(tmp_path / "shared.json"), str(tmp_path / "round.ckpt"), identity, 1.0,
                              phase="both")
    assert DIVERGED_EITHER.match(str(info.value)) and message in str(info.value), str(info.value)
    assert model.to_json() == before and sorted(tmp_path.iterdir()) == []


def test_a_checkpointed_fit_that_runs_away_on_alternating_nodes_keeps_its_checkpoint(tmp_path):
    y = alternating(0)[:60]
    path = tmp_path / "turns.ckpt"
    model = Model("efficient_high_order", learning_rate=0.05, epochs=5)
    model.fit_checkpointed(path_frame(y), str(path))
    saved, before = path.read_bytes(), model.to_json()
    # The second call trains 5 more epochs from the checkpoint: a fit of 10
    # epochs at twice its nodes' own deviation and 1.47 times the last value's.
    with pytest.raises(ValueError) as info:
        model.fit_checkpointed(path_frame(y), str(path))
    assert DIVERGED_EITHER.match(str(info.value)) and "2.92 times its nodes' own deviation" in str(info.value)
    assert path.read_bytes() == saved and model.to_json() == before
