"""Entity embeddings at any target unit: the trainer fits the target in units
of its own spread, so the table, how far the prior holds the rows and the
standalone regressor's predictions over the unit do not depend on the unit the
target comes in; tables and regressors stored by earlier builds still answer
as they were saved."""

import json
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

NEF = _native.NeuralEmbeddingFeatures
EMB = _native.StandaloneNeuralEmbeddingRegressor
GOLDEN = Path(__file__).parent / "golden"


def unequal_groups():
    """Twenty ids of 1 to 29 samples each, effects N(0, 1), noise 0.1."""
    rng = np.random.default_rng(11)
    ids = np.repeat(1000 + np.arange(20), rng.integers(1, 30, 20)).astype(np.uint64)
    effects = rng.normal(0, 1, 20)[ids - 1000]
    return ids, effects + rng.normal(0, 0.1, ids.size), effects


def seven_categories():
    """Seven categories of 300 samples, effects -3 ... 3, noise 0.3."""
    rng = np.random.default_rng(0)
    cats = np.repeat(np.arange(7), 300)
    effects = np.arange(-3.0, 3.5, 1.0)[cats]
    return (cats * 7919 + 5).astype(np.uint64), effects + rng.normal(scale=0.3, size=cats.size), effects


def rows(model):
    return np.array([values for _, values in model.artifact_rows()], dtype=np.float64)


def explained(model, ids, effects):
    """R^2 of the effects on each sample's row by least squares with an intercept."""
    design = np.c_[np.array(model.transform(ids), dtype=np.float64), np.ones(ids.size)]
    residual = effects - design @ np.linalg.lstsq(design, effects, rcond=None)[0]
    return 1.0 - residual.var() / effects.var()


@pytest.mark.parametrize("unit", [3000.0, 1e4, 1e5])
def test_unequal_groups_fit_at_large_units_at_every_seed(unit):
    ids, target, effects = unequal_groups()
    for seed in range(6):
        model = NEF(3, random_state=seed)
        model.fit(ids, target * unit)
        table = rows(model)
        assert table.shape == (20, 3) and np.all(np.isfinite(table)) and np.all(np.abs(table) <= 1.0)
        assert explained(model, ids, effects) > 0.99, seed


@pytest.mark.parametrize("fixture, dim", [(unequal_groups, 3), (seven_categories, 3), (seven_categories, 1)])
@pytest.mark.parametrize("unit", [1e-5, 1e-2, 1.0, 1e3, 1e5])
def test_planted_effects_are_carried_by_the_rows_at_any_unit(fixture, dim, unit):
    # A prior weighed in the target's squared unit held every row at its
    # random prior at small units, and the table read as noise.
    ids, target, effects = fixture()
    for seed in (0, 1, 2):
        model = NEF(dim, random_state=seed)
        model.fit(ids, target * unit)
        assert explained(model, ids, effects) > 0.9, seed


@pytest.mark.parametrize("fixture", [unequal_groups, seven_categories])
def test_tables_are_the_same_at_every_unit(fixture):
    ids, target, _ = fixture()
    tables = {}
    for unit in (1e-3, 1.0, 1e3):
        model = NEF(3, random_state=4)
        model.fit(ids, target * unit)
        tables[unit] = rows(model)
    for unit in (1e-3, 1e3):
        np.testing.assert_allclose(tables[unit], tables[1.0], rtol=0, atol=1e-5)


def test_the_regressor_predicts_in_the_unit_of_its_target():
    ids, target, _ = unequal_groups()
    dense = np.random.default_rng(2).normal(size=(ids.size, 1))
    probe, probe_dense = ids[::7].tolist(), dense[::7].tolist()
    predictions = {}
    for unit in (1e-3, 1.0, 1e3, 1e4):
        model = EMB(3, random_state=1)
        model.fit(ids.tolist(), (target * unit + dense[:, 0] * unit).tolist(), dense.tolist())
        predictions[unit] = np.array(model.predict(probe, probe_dense)) / unit
    for unit in (1e-3, 1e3, 1e4):
        np.testing.assert_allclose(predictions[unit], predictions[1.0], rtol=0,
                                   atol=0.01 * np.abs(predictions[1.0]).max())


def test_a_constant_target_gives_the_table_of_an_all_zero_one():
    ids = np.repeat(np.array([4, 9, 16], dtype=np.uint64), [1, 5, 3])
    zero = NEF(3, random_state=6)
    zero.fit(ids, np.zeros(ids.size))
    signed = NEF(3, random_state=6)
    signed.fit(ids, np.array([0.0, -0.0] * 4 + [-0.0]))
    assert signed.artifact_rows() == zero.artifact_rows()
    for constant in (5.0, -3e-30, 1e30):
        model = NEF(3, random_state=6)
        model.fit(ids, np.full(ids.size, constant))
        np.testing.assert_allclose(rows(model), rows(zero), rtol=0, atol=1e-6)


@pytest.mark.parametrize("strength", [5e-324, 1e-3, 1.0])
def test_a_weak_prior_and_the_widest_targets_fit_finite_rows(strength):
    ids, target, effects = unequal_groups()
    top = float(np.finfo(np.float32).max)
    wide = target.copy()
    wide[:3] = [top, -top, 1e-30]
    for values in (target, target * 1e6, wide):
        model = NEF(3, random_state=2, support_prior_strength=strength)
        model.fit(ids, values)
        table = rows(model)
        assert np.all(np.isfinite(table)) and np.all(np.abs(table) <= 1.0)
    model = NEF(3, random_state=2, support_prior_strength=strength)
    model.fit(ids, target * 1e6)
    assert explained(model, ids, effects) > 0.99
    regressor = EMB(3, random_state=2, support_prior_strength=strength, n_estimators=5)
    regressor.fit(ids.tolist(), wide.tolist())
    assert np.all(np.isfinite(regressor.predict(ids[:5].tolist())))


def test_files_of_the_build_that_fitted_targets_as_given_answer_as_saved(tmp_path):
    stored = json.loads((GOLDEN / "entity_embeddings_targets_as_given.json").read_text(encoding="utf-8"))
    probe = np.array(stored["probe"], dtype=np.uint64)
    (tmp_path / "table.json").write_text(stored["table"], encoding="utf-8")
    (tmp_path / "regressor.json").write_text(stored["regressor"], encoding="utf-8")
    table = NEF.from_artifact(str(tmp_path / "table.json"))
    assert table.transform(probe) == stored["transform"]
    table.export(str(tmp_path / "again.json"))
    assert (tmp_path / "again.json").read_text(encoding="utf-8") == stored["table"]
    regressor = EMB.load_artifact_json(str(tmp_path / "regressor.json"))
    assert regressor.predict(stored["probe"], stored["probe_dense"]) == stored["predict"]
    regressor.save_artifact_json(str(tmp_path / "regressor_again.json"))
    assert EMB.load_artifact_json(str(tmp_path / "regressor_again.json")).predict(
        stored["probe"], stored["probe_dense"]) == stored["predict"]


@pytest.mark.parametrize("fixture", [unequal_groups, seven_categories])
def test_tables_are_the_same_far_from_zero(fixture):
    # Narrowed to 32-bit as given, a level of 1e7 left a step of 1.0 for a
    # spread of 1: the targets are narrowed about their mean instead.
    ids, target, effects = fixture()
    base = NEF(3, random_state=4)
    base.fit(ids, target)
    for shift in (1e6, 1e7, -1e7):
        model = NEF(3, random_state=4)
        model.fit(ids, target + shift)
        np.testing.assert_allclose(rows(model), rows(base), rtol=0, atol=1e-5)
        assert explained(model, ids, effects) > 0.99


def test_the_page_says_how_targets_are_read():
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "graph.md").read_text(encoding="utf-8").split())
    assert ("The targets are read about their mean and then narrowed to 32-bit floats (a target outside the 32-bit "
            "range is refused as not finite), so a target far from zero keeps the digits of its spread: shifted by "
            "1e7, tables differ from the unshifted fit's by less than 1e-5.") in page
    ids = np.array([1, 2], dtype=np.uint64)
    for model in (NEF(3), EMB(3)):
        with pytest.raises(ValueError, match="^invalid argument: target values must be finite$"):
            model.fit(ids, np.array([1e39, 0.0]))
