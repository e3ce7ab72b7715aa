"""A per-origin graph transformer fit that diverged is refused: when the RMSE
of its one-step fits of its own history exceeds 6 times the last value's
(counted as at least a tenth of the deviation of the values it scores), `fit`,
`fit_checkpointed` and `fit_shard_round` raise and keep the model, and any
checkpoint file, as they were. Five nodes on a daily cycle at the default
rate are refused; at a tenth of it they fit and forecast the next row."""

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


def panel(seed):
    """141 hourly rows: levels + 1.2 sin(2 pi t / 24) + N(0, 0.25^2); a fit sees the first 140."""
    t = np.arange(141)[:, None]
    return LEVELS + 1.2 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(seed).normal(0, 0.25, (141, 5))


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


def test_an_error_small_beside_the_spread_is_kept_where_the_last_value_is_nearly_exact():
    # From row 20 every row repeats the one before: the last value's error is
    # a small fraction of the target's spread, and a short fit's twelve times
    # it is still small beside that spread.
    y = panel(1)[:140]
    y[20:] = y[19]
    model = Model("efficient_high_order", epochs=1)
    model.fit(frame(y))
    first, fits = model.historical_fits()
    model_error = np.sqrt(np.mean((np.array(fits) - y[first:]) ** 2))
    assert in_sample_ratio(model, y) > 6
    assert model_error < 6 * 0.1 * y[first:].std()
