"""What docs/deep.md says of the temporal-entity decoders' ridge when one entity sits far
from the others' level."""

import json
import re
from pathlib import Path

import numpy as np

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text())


def one_step_errors(panel, entities, centre=False):
    misses, lasts = [], []
    for t in range(100, 120):
        level = panel[:t].mean(axis=0) if centre else np.zeros(panel.shape[1])
        artifact = venlora.deep_temporal_entity_fit_value(json.dumps((panel[:t] - level).tolist()), 4, 1)
        forecast = np.array(json.loads(venlora.deep_temporal_entity_predict_value(artifact, 1))[0]) + level
        misses.append(np.abs(forecast[:entities] - panel[t, :entities]).mean())
        lasts.append(np.abs(panel[t - 1, :entities] - panel[t, :entities]).mean())
    return float(np.mean(misses)), float(np.mean(lasts))


def test_one_entity_far_from_the_others_flattens_every_decoder():
    rng = np.random.default_rng(0)
    near = 10 + np.cumsum(rng.standard_normal((120, 3)), axis=0)
    far = 1e4 + np.cumsum(rng.standard_normal((120, 1)), axis=0)
    alone, last = one_step_errors(near, 3)
    beside, _ = one_step_errors(np.c_[near, far], 3)
    centred, _ = one_step_errors(np.c_[near, far], 3, centre=True)
    assert [round(alone, 3), round(last, 3), round(beside, 2), round(centred, 3)] == [0.747, 0.714, 1.4, 0.786]
    assert ("miss by 0.747 on average (the last value: 0.714); with a fourth, unrelated walk near 1e4 in the same "
            "panel the same three miss by 1.40, and centred first") in PAGE
    assert "by 0.786. Fit entities of like levels together, or centre each entity first." in PAGE
