"""What docs/geo_causal.md says of the representation report's improvement and
its five closed-form losses."""

import json

import numpy as np
import pytest

import venlora


def report_of(features, outcomes, regions, heldout):
    return json.loads(venlora.geo_causal_representation_report_value(features.tolist(), outcomes.tolist(),
                                                                     regions.tolist(), heldout))


def test_improvement_and_the_losses_are_closed_form_values():
    rng = np.random.default_rng(3)
    regions = np.repeat(np.array(["n", "s", "e", "w"]), 15)
    shift = {"n": 0.0, "s": 3.0, "e": -2.0, "w": 5.0}
    x = rng.standard_normal((60, 3)) + np.array([shift[g] for g in regions])[:, None]
    y = x @ [1.0, -0.5, 0.2] + np.array([shift[g] for g in regions]) + 0.1 * rng.standard_normal(60)
    report = report_of(x, y, regions, "w")
    losses = report["losses"]
    assert sorted(losses) == ["domain_adversarial_loss", "invariant_risk_penalty", "representation_smoothness_penalty",
                              "supervised_outcome_loss", "treatment_balance_penalty"]
    assert report["improvement"] == report["raw_rmse"] - report["invariant_rmse"]
    assert losses["invariant_risk_penalty"] == abs(report["improvement"])
    z = np.array(report["transformed_features"])
    train = regions != "w"
    design = np.column_stack([np.ones(60), z])
    coefficients = np.linalg.solve(design[train].T @ design[train] + np.diag([0.0, 1e-6, 1e-6, 1e-6]),
                                   design[train].T @ y[train])
    assert losses["supervised_outcome_loss"] == pytest.approx(np.mean((design[train] @ coefficients - y[train]) ** 2),
                                                              rel=1e-9)
    assert losses["domain_adversarial_loss"] == losses["treatment_balance_penalty"] < 1e-13
    assert losses["representation_smoothness_penalty"] == pytest.approx(np.mean(np.abs(np.diff(z, axis=0)).sum(axis=1)),
                                                                        rel=1e-12)
    order = rng.permutation(60)
    shuffled = report_of(x[order], y[order], regions[order], "w")
    assert shuffled["raw_rmse"] == pytest.approx(report["raw_rmse"], rel=1e-9)
    assert shuffled["losses"]["representation_smoothness_penalty"] != pytest.approx(
        losses["representation_smoothness_penalty"], rel=1e-3)
