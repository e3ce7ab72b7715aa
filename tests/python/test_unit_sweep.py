"""Every fitting call at other units and levels of its data.

Each case fits a small planted dataset of its own with its values scaled and
shifted (v * scale + shift) and returns its outputs brought back to unit 1. At
x 1e-6, x 1e6 and + 1e6 the outputs must equal unit 1's within the call's own
training noise (the same fit at v * (1 + 2**-52) and at 2v, brought back) or
the relative bound its page states. A variant that a kept constant rules out is
listed with the page and the sentence that says so, and the page must hold it.
"""

import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np
import pytest


ROOT = Path(__file__).resolve().parents[2]
ULP = 2.0 ** -52
VARIANTS = {"x1e-6": (1e-6, 0.0), "x1e6": (1e6, 0.0), "+1e6": (1.0, 1e6)}


@dataclass
class Case:
    # The class or function as the module names it.
    name: str
    # run(scale, shift): the fit on the case's data with its values at
    # v * scale + shift, and its outputs brought back to unit 1, as an array
    # or a dict of named arrays.
    run: Callable[[float, float], object]
    # What is scaled, where a name has several cases ("y", "x").
    label: str = ""
    # A level is meaningful (not for counts, probabilities or positive models).
    shift: bool = True
    # The bound beyond the training noise, relative to the largest magnitude
    # of each output at unit 1.
    rtol: float = 1e-6
    # Variants a kept constant rules out: variant -> (page, sentence on it).
    ruled_out: dict = field(default_factory=dict)

    @property
    def id(self):
        return f"{self.name}[{self.label}]" if self.label else self.name


def _outputs(value):
    items = value.items() if isinstance(value, dict) else [("out", value)]
    return {k: np.asarray(v, dtype=float) for k, v in items}


def _gap(a, b):
    assert a.keys() == b.keys()
    return {k: float(np.max(np.abs(a[k] - b[k]), initial=0.0)) for k in a}


def _page_text(page):
    return re.sub(r"\s+", " ", (ROOT / page).read_text())


# The sections below belong to the families named; each adds its cases to its
# own list.

# --- boosted trees ---
BOOSTER_CASES = [
]

# --- classical, global and automatic forecasting ---
FORECASTING_CASES = [
]

# --- geostatistics ---
GEOSTATS_CASES = [
]

# --- spatial econometrics ---
SPATIAL_ECON_CASES = [
]

# --- neural panels and window forecasters ---
NEURAL_FORECASTING_CASES = [
]

# --- graph encoders, embeddings and deep decision models ---
_GRAPH_FEATURES_PAGE = ("docs/graph.md", "Node features are taken in their own units: the GraphSAGE-family encoders "
                        "(and their regressors and link predictors) step at the fixed rate on the gradient of the "
                        "features as given, and nothing standardises them.")
_GRAPH_HEAD_PAGE = ("docs/graph.md", "0.036 at unit 1, 0.039 with y × 1e-5, 0.141 × 1e-6, 0.712 × 1e-7 and 0.826 × 1e-8")
_EMBEDDING_HEAD_PAGE = ("docs/graph.md", "0.099 at unit 1, 0.099 with y × 1e-5, 0.139 × 1e-6 and 0.830 × 1e-7")
_DEEP_UNITS_PAGE = ("docs/deep.md", "Standardise the responses or residuals (and the features) to about unit spread "
                    "before the fit, and scale the scores back.")


def _graph_deep_ring():
    """A ring of 12 nodes with chords, both ways; node features and a target
    that follow the node's place on the ring."""
    pairs = [(i, (i + 1) % 12) for i in range(12)] + [(i, (i + 5) % 12) for i in range(12)]
    edges = pairs + [(t, s) for s, t in pairs]
    angle = 2 * np.pi * np.arange(12) / 12
    rows = np.c_[np.cos(angle), np.sin(angle), np.random.default_rng(5).standard_normal(12)]
    return edges, rows, np.sin(angle) + 0.3 * np.cos(2 * angle)


def _graph_deep_sage(kind, **settings):
    base = dict(input_dim=3, hidden_dims=[4], epochs=5, seed=3, **settings)
    if kind == "sage":
        return base
    if kind == "hetero":
        return dict(base, relation_count=2)
    return dict(base, node_type_count=1, edge_type_triples=[(0, 0, 0), (0, 1, 0)])


def _graph_deep_typed(kind, edges):
    return edges if kind == "sage" else [(s, t, (s + t) % 2) for s, t in edges]


def _graph_deep_encoder(kind):
    import venlora
    cls = {"sage": venlora.GraphSageEncoder, "hetero": venlora.HeteroGraphSageEncoder,
           "hin": venlora.HinSageEncoder}[kind]

    def run(scale, shift):
        edges, rows, _ = _graph_deep_ring()
        model = cls(**_graph_deep_sage(kind))
        typed = _graph_deep_typed(kind, edges)
        first = [0] * 12 if kind == "hin" else 12
        return np.asarray(model.fit(first, typed, (rows * scale + shift).tolist()))
    return run


def _graph_deep_regressor(kind):
    import venlora
    cls = {"sage": venlora.StandaloneGraphSageRegressor, "hetero": venlora.StandaloneHeteroGraphSageRegressor,
           "hin": venlora.StandaloneHinSageRegressor}[kind]

    def run(scale, shift):
        edges, rows, y = _graph_deep_ring()
        model = cls(n_estimators=10, **_graph_deep_sage(kind))
        typed = _graph_deep_typed(kind, edges)
        extra = ([0] * 12,) if kind == "hin" else ()
        model.fit(rows.tolist(), *extra, typed, list(range(12)), (y * scale + shift).tolist())
        return (np.asarray(model.predict(rows.tolist(), list(range(12)))) - shift) / scale
    return run


def _graph_deep_link(kind):
    import venlora
    cls = {"sage": venlora.StandaloneGraphSageLinkPredictor, "hetero": venlora.StandaloneHeteroGraphSageLinkPredictor,
           "hin": venlora.StandaloneHinSageLinkPredictor}[kind]

    def run(scale, shift):
        edges, rows, _ = _graph_deep_ring()
        model = cls(**_graph_deep_sage(kind))
        typed = _graph_deep_typed(kind, edges)
        features = (rows * scale + shift).tolist()
        model.fit(features, *(([0] * 12,) if kind == "hin" else ()), typed)
        return np.asarray(model.predict_scores(features, [(0, 1), (0, 6), (3, 9), (4, 5)]))
    return run


def _graph_deep_node2vec(kind):
    """Node2Vec on edge weights 1 ... 3 at a unit: the walks read them relative
    to each other, the negatives' table of weighted degrees reads them as given."""
    import venlora

    def run(scale, shift):
        edges, _, y = _graph_deep_ring()
        weights = (np.tile([1.0, 2.0, 3.0], 16) * scale).tolist()
        settings = dict(dim=4, walk_length=6, walks_per_node=2, epochs=1, seed=7)
        if kind == "encoder":
            model = venlora.Node2VecEncoder(**settings)
            return np.asarray(model.fit(12, edges, weights))
        if kind == "link":
            model = venlora.StandaloneNode2VecLinkPredictor(**settings)
            model.fit(12, edges, weights)
            return np.asarray(model.predict_scores([(0, 1), (0, 6), (3, 9)]))
        model = venlora.StandaloneNode2VecRegressor(n_estimators=10, **settings)  # y at the unit, weights at 1
        model.fit(12, edges, list(range(12)), (y * scale + shift).tolist())
        return (np.asarray(model.predict(list(range(12)))) - shift) / scale
    return run


def _graph_deep_embedding_table(scale, shift):
    import venlora
    rng = np.random.default_rng(8)
    ids = np.repeat(np.arange(10, 22), rng.integers(2, 12, 12)).astype(np.uint64)
    target = rng.normal(size=12)[ids - 10] + 0.1 * rng.standard_normal(ids.size)
    model = venlora.NeuralEmbeddingFeatures(dim=3, random_state=3)
    model.fit(ids, target * scale + shift)
    return np.array([values for _, values in model.artifact_rows()])


def _graph_deep_embedding_regressor(scale, shift):
    import venlora
    rng = np.random.default_rng(8)
    ids = np.repeat(np.arange(10, 22), rng.integers(2, 12, 12))
    target = rng.normal(size=12)[ids - 10] + 0.1 * rng.standard_normal(ids.size)
    model = venlora.StandaloneNeuralEmbeddingRegressor(dim=3, random_state=3, n_estimators=20)
    model.fit(ids.tolist(), (target * scale + shift).tolist())
    return (np.asarray(model.predict(list(range(10, 22)))) - shift) / scale


def _graph_deep_curve(kind):
    import json
    import venlora

    def run(scale, shift):
        rng = np.random.default_rng(0)
        candidates = rng.uniform(5.0, 10.0, 40)
        if kind == "binary":  # a logit falling by 0.8 a unit
            responses = (rng.uniform(size=40) < 1 / (1 + np.exp(0.8 * candidates - 6))).astype(float)
        else:
            responses = 3 - 1.2 * candidates + rng.normal(0, 0.1, 40)
        rows = [{"features": [float(f)], "candidate_value": float(c * scale + shift), "response": float(r)}
                for f, c, r in zip(rng.standard_normal(40), candidates, responses)]
        return np.array([json.loads(venlora.deep_response_curve_fit_value(json.dumps(rows), kind))
                         ["candidate_slope"] * scale])
    return run


def _graph_deep_event(scale, shift):
    import json
    import venlora
    rng = np.random.default_rng(1)
    x = rng.standard_normal((40, 2))
    labels = (x[:, 0] - 0.5 * x[:, 1] + rng.normal(0, 0.5, 40) > 0).astype(float).tolist()
    artifact = venlora.deep_event_outcome_fit_value(json.dumps((x * scale + shift).tolist()), labels)
    scored = json.loads(venlora.deep_event_outcome_predict_value(artifact, json.dumps((x * scale + shift).tolist())))
    return np.array([row["probability"] for row in scored])


def _graph_deep_service(scale, shift):
    import json
    import venlora
    rng = np.random.default_rng(2)
    x = rng.standard_normal((40, 2))
    residual = 0.8 * x[:, 0] + rng.normal(0, 0.2, 40)
    rows = [{"baseline_value": float((10 + i) * scale + shift), "actual_value": float((10 + i + r) * scale + shift),
             "features": f.tolist()} for i, (r, f) in enumerate(zip(residual, x))]
    scored = json.loads(venlora.deep_service_residual_predict_value(
        venlora.deep_service_residual_fit_value(json.dumps(rows)), json.dumps(rows)))
    return {k: (np.array([row[k] for row in scored]) - shift) / scale
            for k in ("prediction", "lower_quantile", "upper_quantile")}


def _graph_deep_pair(label):
    import json
    import venlora

    def run(scale, shift):
        rng = np.random.default_rng(3)
        x = rng.standard_normal((40, 2))
        y = 2.0 * x[:, 0] - x[:, 1] + rng.normal(0, 0.1, 40) + np.tile([0.5, -0.5, 0.0], 14)[:40]
        if label == "x":
            x, y = x * scale + shift, y
        else:
            y = y * scale + shift
        rows = [{"source_id": "abc"[i % 3], "target_id": "pq"[i % 2], "features": x[i].tolist(), "target": float(y[i])}
                for i in range(40)]
        art = venlora.deep_directional_pair_fit_value(json.dumps(rows))
        scored = np.asarray(venlora.deep_directional_pair_predict_artifact_value(art, json.dumps(rows)))
        slopes = np.asarray(json.loads(art)["feature_weights"])
        if label == "x":
            return {"scores": scored, "slopes": slopes * scale}
        return {"scores": (scored - shift) / scale, "slopes": slopes / scale}
    return run


def _graph_deep_pair_network(label):
    import json
    import venlora

    def run(scale, shift):
        rng = np.random.default_rng(4)
        src, tgt, x = rng.integers(0, 4, 60), rng.integers(0, 4, 60), rng.standard_normal((60, 2))
        y = rng.standard_normal(4)[src] + 0.5 * x[:, 0] + 0.1 * rng.standard_normal(60)
        if label == "x":
            x = x * scale + shift
        else:
            y = y * scale + shift
        rows = json.dumps([{"source_id": f"s{src[i]}", "target_id": f"t{tgt[i]}", "features": x[i].tolist(),
                            "target": float(y[i])} for i in range(60)])
        options = json.dumps({"architecture": "pair_embedding_mlp", "epochs": 20})
        scored = np.asarray(venlora.deep_directional_pair_predict_artifact_value(
            venlora.deep_directional_pair_fit_value(rows, options), rows))
        return scored if label == "x" else (scored - shift) / scale
    return run


_PAIR_FEATURES_PAGE = ("docs/deep.md", "The features are centred but not scaled, and the steps, `weight_decay`, "
                       "`gradient_clip` and the moments' 1e-8 meet the gradients in the features' units")


def _graph_deep_entity(scale, shift):
    import json
    import venlora
    walks = 5 + np.cumsum(0.1 * np.random.default_rng(1).standard_normal((40, 3)), axis=0)
    artifact = venlora.deep_temporal_entity_fit_value(json.dumps((walks * scale + shift).tolist()), 3, 2)
    return (np.asarray(json.loads(venlora.deep_temporal_entity_predict_value(artifact, 2))) - shift) / scale


GRAPH_DEEP_CASES = [
    Case("NeuralEmbeddingFeatures", _graph_deep_embedding_table, rtol=1e-5),
    Case("StandaloneNeuralEmbeddingRegressor", _graph_deep_embedding_regressor, rtol=0.01,
         ruled_out={"x1e-6": _EMBEDDING_HEAD_PAGE}),
    *[Case(name, _graph_deep_encoder(kind), label="x", ruled_out=dict.fromkeys(VARIANTS, _GRAPH_FEATURES_PAGE))
      for name, kind in (("GraphSageEncoder", "sage"), ("HeteroGraphSageEncoder", "hetero"),
                         ("HinSageEncoder", "hin"))],
    *[Case(name, _graph_deep_regressor(kind), label="y", ruled_out={"x1e-6": _GRAPH_HEAD_PAGE})
      for name, kind in (("StandaloneGraphSageRegressor", "sage"), ("StandaloneHeteroGraphSageRegressor", "hetero"),
                         ("StandaloneHinSageRegressor", "hin"))],
    *[Case(name, _graph_deep_link(kind), label="x", ruled_out=dict.fromkeys(VARIANTS, _GRAPH_FEATURES_PAGE))
      for name, kind in (("StandaloneGraphSageLinkPredictor", "sage"),
                         ("StandaloneHeteroGraphSageLinkPredictor", "hetero"),
                         ("StandaloneHinSageLinkPredictor", "hin"))],
    Case("Node2VecEncoder", _graph_deep_node2vec("encoder"), label="weights", shift=False),
    Case("StandaloneNode2VecLinkPredictor", _graph_deep_node2vec("link"), label="weights", shift=False),
    Case("StandaloneNode2VecRegressor", _graph_deep_node2vec("regressor"), label="y",
         ruled_out={"x1e-6": _GRAPH_HEAD_PAGE}),
    Case("deep_response_curve_fit_value", _graph_deep_curve("regression"), label="candidate"),
    Case("deep_response_curve_fit_value", _graph_deep_curve("binary"), label="binary candidate"),
    Case("deep_event_outcome_fit_value", _graph_deep_event, label="x",
         ruled_out={"x1e-6": _DEEP_UNITS_PAGE, "x1e6": _DEEP_UNITS_PAGE}),
    Case("deep_service_residual_fit_value", _graph_deep_service,
         ruled_out={"x1e-6": _DEEP_UNITS_PAGE, "x1e6": _DEEP_UNITS_PAGE}),
    Case("deep_directional_pair_fit_value", _graph_deep_pair("x"), label="x"),
    Case("deep_directional_pair_fit_value", _graph_deep_pair("y"), label="y"),
    Case("deep_directional_pair_fit_value", _graph_deep_pair_network("y"), label="network y"),
    Case("deep_directional_pair_fit_value", _graph_deep_pair_network("x"), label="network x",
         ruled_out={"x1e-6": _PAIR_FEATURES_PAGE, "x1e6": _PAIR_FEATURES_PAGE}),
    Case("deep_temporal_entity_fit_value", _graph_deep_entity),
]

# --- spatial-temporal nets and market models ---
GEO_ST_CASES = [
]

# --- spatial data, probabilistic and causal tools ---
GEO_PROB_CAUSAL_CASES = [
]

CASES = (BOOSTER_CASES + FORECASTING_CASES + GEOSTATS_CASES + SPATIAL_ECON_CASES + NEURAL_FORECASTING_CASES
         + GRAPH_DEEP_CASES + GEO_ST_CASES + GEO_PROB_CAUSAL_CASES)


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_outputs_equal_unit_one_in_other_units_and_levels(case):
    base = _outputs(case.run(1.0, 0.0))
    noise = {k: max(a, b) for (k, a), b in zip(_gap(base, _outputs(case.run(1.0 + ULP, 0.0))).items(),
                                               _gap(base, _outputs(case.run(2.0, 0.0))).values())}
    misses = []
    for variant, (scale, shift) in VARIANTS.items():
        if shift and not case.shift:
            continue
        if variant in case.ruled_out:
            page, sentence = case.ruled_out[variant]
            assert sentence in _page_text(page), f"{page} lacks the sentence that rules out {variant}"
            continue
        gaps = _gap(base, _outputs(case.run(scale, shift)))
        for k, g in gaps.items():
            bound = 16.0 * noise[k] + case.rtol * float(np.max(np.abs(base[k]), initial=0.0))
            if not g <= bound:
                misses.append(f"{variant} {k}: off by {g:.3g}, bound {bound:.3g}")
    assert not misses, "; ".join(misses)

