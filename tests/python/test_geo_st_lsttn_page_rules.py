"""What docs/geo_st.md says of long_short_fusion fits that end with one
forecast for every node: the masked pretraining's weight decay takes away
the initial draws of the blocks it does not read, the losses then repeat
epoch after epoch, the one-step fits agree across nodes, and the settings
under which the profile learns the nodes' levels."""

import json
import re

import numpy as np
import pytest

from venlora import _native

Frame = _native.GraphTemporalFrame
Model = _native.PaperGraphTransformerForecaster
LEVELS = np.array([10.0, 13.0, 16.0, 19.0])
SETTINGS = dict(lookback=12, hidden_size=8, attention_heads=2, periodicity=1, epochs=30)
IDENTITY = json.dumps({"backbone_id": "backbone", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "reg-1", "graph_cutoff": "2024-01-01",
                       "shard_policy_fingerprint": "policy", "epoch": 1})


def level_frame(noise=0.1, seed=1):
    target = LEVELS + noise * np.random.default_rng(seed).standard_normal((60, 4))
    return Frame.from_numpy(["a", "b", "c", "d"], list(range(60)), target, [0, 1, 2, 3, 4], [1, 2, 3, 0], [1.0] * 4, 1,
                            "hourly")


def spread(model):
    fits = np.array(model.historical_fits()[1])
    return float((fits.max(axis=1) - fits.min(axis=1)).max())


def fitted(capfd=None, frame=None, **changes):
    model = Model("long_short_fusion", **{**SETTINGS, **changes})
    model.fit(frame or level_frame())
    losses = re.findall(r"supervised epoch \d+/\d+ batch \d+/\d+ .* loss=(\S+)", capfd.readouterr().err) if capfd else []
    return model, losses


def test_the_default_fit_forecasts_every_node_at_one_value(capfd):
    model, losses = fitted(capfd)
    # Two batches an epoch; every epoch prints the first epoch's losses again.
    assert len(losses) == 60 and losses == losses[:2] * 30
    assert spread(model) == 0.0
    forecast = model.predict(1)[0]
    assert len(set(forecast)) == 1 and abs(forecast[0] - 14.49) < 0.005
    # A lower learning rate erases the draws as well, more slowly.
    assert spread(fitted(learning_rate=0.001)[0]) < 1e-9


def test_without_the_decay_or_without_pretraining_the_levels_are_learned(tmp_path, capfd):
    plain, losses = fitted(capfd, weight_decay=0.0)
    assert losses != losses[:2] * 30
    assert np.allclose(plain.predict(1)[0], [9.5, 13.2, 15.8, 18.0], atol=0.05)
    assert spread(plain) > 3.0
    supervised = Model("long_short_fusion", **SETTINGS)
    supervised.fit_shard_round(level_frame(), str(tmp_path / "shared.json"), str(tmp_path / "checkpoint.json"),
                               IDENTITY, 1.0, phase="supervised")
    assert np.allclose(supervised.predict(1)[0], [9.9, 13.0, 15.8, 18.8], atol=0.05)


def test_a_noisier_frame_can_escape():
    model, _ = fitted(frame=level_frame(noise=0.5, seed=0))
    assert spread(model) > 3.0
