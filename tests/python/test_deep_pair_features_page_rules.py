"""What docs/deep.md says of a repeated feature under the directional pairs' effects model."""

import json
import re
from pathlib import Path

import numpy as np

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text())


def pair_rows(sources, targets, features, targets_values=None):
    rows = []
    for i, (a, b, x) in enumerate(zip(sources, targets, features)):
        row = {"source_id": f"s{a}", "target_id": f"t{b}", "features": [float(v) for v in x]}
        if targets_values is not None:
            row["target"] = float(targets_values[i])
        rows.append(row)
    return json.dumps(rows)


def test_a_near_copy_feature_takes_the_whole_slope_twice():
    rng = np.random.default_rng(0)
    n, ids = 400, 8
    source_effect, target_effect = rng.standard_normal(ids), rng.standard_normal(ids)
    s, t, f = rng.integers(0, ids, n), rng.integers(0, ids, n), rng.standard_normal(n)
    y = source_effect[s] + target_effect[t] + f + 0.1 * rng.standard_normal(n)
    s2, t2, f2 = rng.integers(0, ids, n), rng.integers(0, ids, n), rng.standard_normal(n)
    planted = source_effect[s2] + target_effect[t2] + f2
    copy, copy2 = rng.standard_normal(n), rng.standard_normal(n)
    found = {}
    for name, train, fresh in (("alone", f[:, None], f2[:, None]),
                               ("twice", np.c_[f, f + 1e-6 * copy], np.c_[f2, f2 + 1e-6 * copy2])):
        artifact = venlora.deep_directional_pair_fit_value(pair_rows(s, t, train, y))
        scores = np.array(venlora.deep_directional_pair_predict_artifact_value(artifact, pair_rows(s2, t2, fresh)))
        found[name] = (json.loads(artifact)["feature_weights"], float(np.sqrt(np.mean((scores - planted) ** 2))))
    assert [round(w, 3) for w in found["alone"][0]] == [0.897]
    assert [round(w, 3) for w in found["twice"][0]] == [0.897, 0.897]
    assert round(found["alone"][1], 3) == 0.309 and round(found["twice"][1], 3) == 0.899
    # A joint least-squares fit of the two columns would split the slope, not repeat it.
    joint = np.linalg.lstsq(np.c_[f, f + 1e-6 * copy, np.ones(n)], y - source_effect[s] - target_effect[t],
                            rcond=None)[0]
    assert abs(joint[0] + joint[1] - 1.0) < 0.05
    assert ("both slopes are 0.897 and the RMSE is 0.899" in PAGE and
            "the slope is 0.897 and 400 fresh rows score an RMSE of 0.309" in PAGE)


def planted_pairs(source_zero):
    rng = np.random.default_rng(0)
    ids, n = 6, 300
    source_effect, target_effect = rng.standard_normal(ids), rng.standard_normal(ids)
    source_effect[0] = 5.0
    s, t, f = rng.integers(0, ids, n), rng.integers(0, ids, n), rng.standard_normal(n)
    y = source_effect[s] + target_effect[t] + 0.5 * f + 0.1 * rng.standard_normal(n)
    rows = [{"source_id": source_zero if a == 0 else f"s{a}", "target_id": f"t{b}", "features": [float(x)],
             "target": float(v)} for a, b, x, v in zip(s, t, f, y)]
    return json.dumps(rows), source_effect.mean() + target_effect[1]


def test_unseen_ids_score_through_the_reserved_row_that_a_real_unknown_id_takes_over():
    unseen = json.dumps([{"source_id": "new", "target_id": "t1", "features": [0.0]}])
    scores = {}
    for name in ("__unknown__", "s0"):
        rows, mean_effect = planted_pairs(name)
        artifact = venlora.deep_directional_pair_fit_value(rows, json.dumps({"architecture": "pair_embedding_mlp"}))
        stored = json.loads(artifact)
        assert stored["source_id_map"]["__unknown__"] == 0
        scores[name] = venlora.deep_directional_pair_predict_artifact_value(artifact, unseen)[0]
    assert [round(scores["__unknown__"], 3), round(scores["s0"], 3), round(mean_effect, 3)] == [5.858, 1.878, 1.854]
    # Row 0 is never trained when no id is "__unknown__": two data sets, one seed, one row 0.
    options = json.dumps({"architecture": "pair_regime_moe"})
    first = json.loads(venlora.deep_directional_pair_fit_value(planted_pairs("s0")[0], options))
    rng = np.random.default_rng(7)
    other = json.dumps([{"source_id": f"s{rng.integers(1, 4)}", "target_id": f"t{rng.integers(1, 4)}",
                         "features": [float(rng.standard_normal())], "target": float(rng.standard_normal())}
                        for _ in range(60)])
    second = json.loads(venlora.deep_directional_pair_fit_value(other, options))
    for table in ("source_embeddings", "target_embeddings"):
        assert first[table][0] == second[table][0] and first[table][1] != second[table][1]
    assert ("scores 5.858 under \"pair_embedding_mlp\" when source 0 is named \"__unknown__\" and 1.878 when it is "
            "named \"s0\"") in PAGE
