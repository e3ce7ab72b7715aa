"""What docs/geo_causal.md says of the representation report's improvement and
its five closed-form losses."""

import itertools
import json
from pathlib import Path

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


def near_copy_panel():
    rng = np.random.default_rng(0)
    a, z, noise = rng.normal(size=400), rng.normal(size=400), rng.normal(size=400)
    regions = np.array([f"r{i % 4}" for i in range(400)])
    return a, z, 3.0 * a + 0.5 * z + 0.1 * noise, regions


@pytest.mark.parametrize("copy", ["a + 1e9", "2a + 1e6", "a + 1e9 and a", "hours"])
def test_the_raw_fit_is_least_squares_in_every_column_order(copy):
    a, z, y, regions = near_copy_panel()
    columns = {"a + 1e9": {"c": a + 1e9, "z": z}, "2a + 1e6": {"c": 2.0 * a + 1e6, "a": a, "z": z},
               "a + 1e9 and a": {"c": a + 1e9, "a": a, "z": z},
               "hours": {"c": 24.0 * (a + 1.7e9), "a": a + 1.7e9, "z": z}}[copy]
    train = regions != "r0"
    design = np.column_stack([np.ones(400), a, z])
    coef = np.linalg.lstsq(design[train], y[train], rcond=None)[0]
    truth = float(np.sqrt(np.mean((design[~train] @ coef - y[~train]) ** 2)))
    assert round(truth, 4) == 0.0990
    for order in itertools.permutations(columns):
        report = report_of(np.column_stack([columns[k] for k in order]), y, regions, "r0")
        # Weights on columns near 1e9 are read at 2^-52 of 1e9 when the rows are scored.
        assert report["raw_rmse"] == pytest.approx(truth, rel=1e-6 if copy != "hours" else 1e-5), order


def test_the_page_gives_the_near_copy_figures():
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "geo_causal.md").read_text(encoding="utf-8").split())
    assert ("every column order gives a `raw_rmse` within 1e-6 (relative) of least squares, 0.0990 (the raw sums gave "
            "2.81 in both orders of [a + 10⁹, z], and 0.115 and 0.119 in two orders of [2a + 10⁶, a, z])") in text
