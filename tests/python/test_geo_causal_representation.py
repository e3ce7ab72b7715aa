"""The region-invariant representation report from Python."""

import json
import math

import numpy as np
import pytest

from venlora import _native

WARNING = ("Representation learning does not prove causal identification; use it only as a supplement to an "
           "identified design.")


def report(features, outcomes, regions, heldout="h", backend=None):
    return _native.geo_causal_representation_report_value(features, outcomes, regions, heldout, backend)


def reference(x, y, regions, heldout):
    """The report's numbers from NumPy: region-centred features and ridge fits by lstsq-free normal equations."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    regions = np.asarray(regions)
    z = x.copy()
    for r in np.unique(regions):
        z[regions == r] = x[regions == r] - x[regions == r].mean(axis=0) + x.mean(axis=0)
    train, held = regions != heldout, regions == heldout

    def fit(features):
        v = np.hstack([np.ones((train.sum(), 1)), features[train]])
        g = v.T @ v + np.diag([0.0] + [1e-6] * features.shape[1])
        return np.linalg.solve(g, v.T @ y[train])

    def mse(features, c, rows):
        return float(np.mean((c[0] + features[rows] @ c[1:] - y[rows]) ** 2))

    raw, inv = fit(x), fit(z)
    return z, math.sqrt(mse(x, raw, held)), math.sqrt(mse(z, inv, held)), mse(z, inv, train)


def data(n=60, m=3, seed=2):
    rng = np.random.default_rng(seed)
    regions = np.array(["north", "south", "h", "east"])[np.arange(n) % 4]
    shift = {"north": 1.0, "south": -2.0, "h": 3.0, "east": 0.5}
    x = rng.standard_normal((n, m)) + np.array([shift[r] for r in regions])[:, None]
    y = x @ np.arange(1, m + 1) + np.array([2 * shift[r] for r in regions]) + 0.1 * rng.standard_normal(n)
    return x, y, list(regions)


def test_report_matches_numpy():
    x, y, regions = data()
    text = report(x, y, regions)
    out = json.loads(text)
    assert list(out) == ["transformed_features", "heldout_region", "raw_rmse", "invariant_rmse", "improvement",
                         "losses", "warnings", "metadata"]
    z, raw_rmse, inv_rmse, supervised = reference(x, y, regions, "h")
    assert np.allclose(out["transformed_features"], z, rtol=1e-12, atol=1e-12)
    assert out["raw_rmse"] == pytest.approx(raw_rmse, rel=1e-8)
    assert out["invariant_rmse"] == pytest.approx(inv_rmse, rel=1e-8)
    assert out["improvement"] == out["raw_rmse"] - out["invariant_rmse"]
    losses = out["losses"]
    assert list(losses) == ["domain_adversarial_loss", "invariant_risk_penalty", "representation_smoothness_penalty",
                            "supervised_outcome_loss", "treatment_balance_penalty"]
    assert losses["invariant_risk_penalty"] == abs(out["improvement"])
    assert losses["treatment_balance_penalty"] == losses["domain_adversarial_loss"]
    assert losses["domain_adversarial_loss"] < 1e-12
    assert losses["supervised_outcome_loss"] == pytest.approx(supervised, rel=1e-8)
    assert losses["representation_smoothness_penalty"] == pytest.approx(np.abs(np.diff(z, axis=0)).sum(axis=1).mean(), rel=1e-12)
    assert list(out["metadata"]) == ["accelerated_operations", "backend_requested", "backend_selected",
                                     "counterfactual_net", "domain_encoder", "model_class", "supplements",
                                     "treatment_head"]
    assert out["metadata"]["backend_requested"] == "auto" and out["metadata"]["backend_selected"] == "cpu"
    assert out["warnings"] == [WARNING]
    assert "\n" not in text and '":' in text and '": ' not in text
    # Lists and NumPy arrays give the same text.
    assert report(x.tolist(), y.tolist(), tuple(regions)) == text


@pytest.mark.parametrize("args,message", [
    (([], [1.0], ["h"]), "features must be a non-empty matrix"),
    (([[]], [1.0], ["h"]), "features must be a non-empty matrix"),
    (([[1.0, 2.0], [1.0]], [1.0], ["a", "h"]), "features, outcomes, and regions must have matching row counts"),
    (([[1.0], [math.nan]], [math.nan, 1.0], ["a", "h"]), "feature rows must be finite with fixed width"),
    (([[1.0], [2.0]], [1.0, math.inf], ["a", "h"]), "outcomes must be finite"),
    (([[1.0], [2.0]], [1.0, 2.0], ["a", "H"]), "heldout_region must have both held-out and training rows"),
    (([[1.0], [2.0]], [1.0, 2.0], ["h", "h"]), "heldout_region must have both held-out and training rows"),
])
def test_report_failures(args, message):
    with pytest.raises(ValueError) as info:
        report(*args)
    assert str(info.value) == message


def test_backend_and_argument_errors():
    with pytest.raises(ValueError, match="^unknown compute backend x; expected auto"):
        report([[1.0], [2.0]], [1.0, 2.0], ["a", "h"], backend="X")
    # Input checks come before the backend name.
    with pytest.raises(ValueError, match="^outcomes must be finite$"):
        report([[1.0], [2.0]], [1.0, math.nan], ["a", "h"], backend="X")
    with pytest.raises(TypeError, match="^argument 'features': "):
        report("abc", [1.0], ["h"])
    with pytest.raises(TypeError, match="^argument 'regions': "):
        report([[1.0]], [1.0], "h")
    out = json.loads(report([[1.0], [2.0], [4.0]], [1.0, 2.0, 3.0], ["a", "a", "h"], backend="CPU"))
    assert out["metadata"]["backend_requested"] == "cpu"
    # Fewer training rows than parameters still gives a report.
    assert len(out["transformed_features"]) == 3
