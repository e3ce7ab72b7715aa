"""The graph page's sentences on the fits it refuses hold when the calls are
run: Node2Vec weights outside single precision's range, fits that could learn
nothing, and GraphSAGE-family fits whose final embeddings are not finite, with
the figures the page gives beside them and the .pyi summaries."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "graph.md").read_text())
PYI_TEXT = (ROOT / "python" / "venlora" / "_native.pyi").read_text()


def refusal(call):
    with pytest.raises(ValueError) as info:
        call()
    return str(info.value)


def cliques(size):
    inside = [(i, j) for i in range(size) for j in range(size) if i != j]
    return inside + [(s + size, t + size) for s, t in inside] + [(0, size), (size, 0)]


def test_node2vec_weights_outside_single_precision_are_refused_as_the_page_says():
    edges, small = cliques(5), dict(dim=4, walks_per_node=2, epochs=1, backend="cpu")
    for w in (1e-46, 1e39):
        text = refusal(lambda: venlora.Node2VecEncoder(**small).fit(10, edges, [w] * len(edges)))
        assert f'"{text}"' in PAGE
        assert refusal(lambda: venlora.StandaloneNode2VecRegressor(**small).fit(
            10, edges, list(range(10)), [0.0] * 10, edge_weights=[w] * len(edges))) == text
        assert refusal(lambda: venlora.StandaloneNode2VecLinkPredictor(**small).fit(
            10, edges, [w] * len(edges))) == text
    base = venlora.Node2VecEncoder(**small).fit(10, edges)
    for w in (1e-38, 1e-9, 1.0, 1e9, 1e30):
        rows = venlora.Node2VecEncoder(**small).fit(10, edges, [w] * len(edges))
        assert np.isfinite(rows).all()
        if w >= 1e9:
            assert rows == base
    text = refusal(lambda: venlora.Node2VecEncoder(**small).fit(10, edges, [1e38] * len(edges)))
    assert f'refuses them ("{text}")' in PAGE
    assert "uniform weights from 1e-38 to 1e30 all train, those of 1e9 and 1e30 exactly as weight 1 does" in PAGE


def test_fits_that_could_learn_nothing_are_refused_as_the_page_says():
    edges = cliques(10)
    rows = np.random.default_rng(0).standard_normal((20, 3)).tolist()
    texts = [
        refusal(lambda: venlora.Node2VecEncoder(walk_length=1).fit(20, edges)),
        refusal(lambda: venlora.Node2VecEncoder().fit(20, [])),
        refusal(lambda: venlora.GraphSageEncoder(3, hidden_dims=[]).fit(20, edges, rows)),
        refusal(lambda: venlora.GraphSageEncoder(3).fit(20, [], rows)),
    ]
    for text in texts:
        assert f'("{text}")' in PAGE
    assert venlora.GraphSageEncoder(3, hidden_dims=[]).encode(rows) == np.float32(rows).tolist()
    e = np.array(venlora.Node2VecEncoder().fit(20, edges))
    cos = e @ e.T
    same = np.equal.outer(np.arange(20) < 10, np.arange(20) < 10)
    within = cos[same & ~np.eye(20, dtype=bool)].mean()
    between = cos[~same].mean()
    assert f"gives a mean cosine of {within:.3f} within a clique and {between:.3f} between them" in PAGE
    assert "with walk_length=1 or a graph without an edge of non-zero weight (no skip-gram pair to train on)" in PYI_TEXT
    assert "with hidden_dims=[] or a graph without edges (nothing to train) and when the final embeddings" in PYI_TEXT


def bipartite_block_rows():
    rng = np.random.default_rng(0)
    block = np.r_[np.arange(30) % 2, np.arange(30) % 2]
    pairs = [(u, 30 + i) for u in range(30) for i in range(30)
             if rng.random() < (0.3 if block[u] == block[30 + i] else 0.05)]
    x = np.c_[block, rng.standard_normal((60, 3))]
    return (x - x.mean(0)) / x.std(0), pairs + [(t, s) for s, t in pairs]


def test_final_embeddings_that_are_not_finite_are_refused_at_the_page_scales():
    x, edges = bipartite_block_rows()
    fast = dict(epochs=5, learning_rate=1.0, backend="cpu")
    for scale in (1e-9, 1e-3, 1.0, 100.0):
        assert np.isfinite(venlora.GraphSageEncoder(4, **fast).fit(60, edges, (x * scale).tolist())).all()
    diverged = refusal(lambda: venlora.GraphSageEncoder(4, **fast).fit(60, edges, (x * 1e4).tolist()))
    assert f'("{diverged}";' in PAGE
    assert refusal(lambda: venlora.GraphSageEncoder(4, epochs=1).fit(60, edges, (x * 1e18).tolist())) == diverged
    dense = refusal(lambda: venlora.GraphSageEncoder(4, epochs=5).fit(60, edges, (x * 1e9).tolist()))
    assert f'× 1e9 at the defaults stop earlier ("{dense}")' in PAGE
    assert "the features × 1e-9 … × 100 fit with finite embeddings, × 1e4 are refused so" in PAGE
