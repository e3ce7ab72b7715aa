"""The rows of docs/errors.md that other families send: values passed through
unchecked, the texts of calls made before a fit, and settings refused by one
family and accepted by another."""

import math

import numpy as np
import pytest

import venlora


def test_hinsage_link_embeddings_pass_non_finite_values_through():
    encoder = venlora.HinSageEncoder(2, 1, [(0, 0, 0)])
    nan, inf = float("nan"), float("inf")
    row = encoder.link_embeddings([[nan, 1.0], [2.0, inf]], [(0, 1)])[0]
    # (u, v, |u - v|, u * v) for u = (nan, 1) and v = (2, inf)
    expected = [nan, 1.0, 2.0, inf, nan, inf, nan, inf]
    assert len(row) == 8
    assert all((math.isnan(a) and math.isnan(b)) or a == b for a, b in zip(row, expected)), row


@pytest.mark.parametrize("method,args", [("transform", (np.array([1], dtype=np.uint64),)),
                                         ("export", ("unused.json",)), ("artifact_rows", ())])
def test_neural_embedding_features_name_the_method_called_before_fit(method, args, tmp_path):
    features = venlora.NeuralEmbeddingFeatures(2)
    if method == "export":
        args = (str(tmp_path / "unused.json"),)
    with pytest.raises(RuntimeError) as caught:
        getattr(features, method)(*args)
    assert str(caught.value) == f"{method} called before fit or load"


STANDALONE = [
    (venlora.StandaloneNeuralEmbeddingRegressor, (2,)),
    (venlora.StandaloneNode2VecRegressor, ()),
    (venlora.StandaloneGraphSageRegressor, (2,)),
    (venlora.StandaloneHeteroGraphSageRegressor, (2, 1)),
    (venlora.StandaloneHinSageRegressor, (2, 1, [(0, 0, 0)])),
]


@pytest.mark.parametrize("cls,args", STANDALONE, ids=lambda v: getattr(v, "__name__", ""))
def test_standalone_regressors_refuse_depth_zero(cls, args):
    with pytest.raises(ValueError) as caught:
        cls(*args, max_depth=0)
    assert str(caught.value) == "invalid argument: max_depth must be positive"
    cls(*args, max_depth=1)


@pytest.mark.parametrize("cls", [venlora.VenloraRegressor, venlora.VenloraClassifier, venlora.VenloraRanker])
def test_boosted_models_accept_depth_zero(cls):
    assert cls(max_depth=0).max_depth == 0
