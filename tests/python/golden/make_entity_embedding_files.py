"""Writes a fixture of an entity-embedding table and a standalone embedding
regressor fitted and saved by the build this script is run with, beside the
rows and predictions that build gave them:

    PYTHONPATH=<that build>/python .venv/bin/python tests/python/golden/make_entity_embedding_files.py <out.json>

entity_embeddings_targets_as_given.json was written by the build of commit
47cc2f8e, the last whose trainer fitted the targets in the unit they came in.
The files hold rows and trees, not the rule that fitted them.
"""

import json
import os
import sys
import tempfile

import numpy as np

import venlora


def samples():
    """Six ids of unequal support, effects far apart, a dense column beside them."""
    rng = np.random.default_rng(5)
    ids = np.repeat(np.array([3, 8, 21, 55, 144, 377], dtype=np.uint64), [1, 4, 9, 2, 12, 6])
    effect = np.array([-2.0, -1.0, 0.0, 0.5, 1.0, 2.5])[np.searchsorted([3, 8, 21, 55, 144, 377], ids)]
    dense = rng.normal(size=(ids.size, 1))
    return ids, 40.0 * effect + dense[:, 0] + rng.normal(scale=0.2, size=ids.size), dense


def main(out):
    ids, y, dense = samples()
    probe = np.array([3, 8, 21, 55, 144, 377, 999], dtype=np.uint64)
    probe_dense = [[-1.0], [0.0], [0.5], [1.0], [2.0], [-0.5], [0.0]]
    work = tempfile.mkdtemp()
    table = venlora.NeuralEmbeddingFeatures(3, random_state=4, support_prior_strength=2.0)
    table.fit(ids, y)
    table.export(os.path.join(work, "table.json"))
    regressor = venlora.StandaloneNeuralEmbeddingRegressor(3, random_state=4, n_estimators=6, max_depth=3,
                                                             min_samples_leaf=1)
    regressor.fit(ids.tolist(), y.tolist(), dense.tolist())
    regressor.save_artifact_json(os.path.join(work, "regressor.json"))
    record = {
        "table": open(os.path.join(work, "table.json"), encoding="utf-8").read(),
        "regressor": open(os.path.join(work, "regressor.json"), encoding="utf-8").read(),
        "probe": probe.tolist(),
        "probe_dense": probe_dense,
        "transform": table.transform(probe),
        "predict": regressor.predict(probe.tolist(), probe_dense),
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
