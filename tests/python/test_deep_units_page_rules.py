"""What docs/deep.md says of the pair networks' held-out fifth and of the units
the event, response-curve and service-residual networks expect."""

import json
from pathlib import Path

import numpy as np
import pytest

import venlora


def test_the_held_out_fifth_sets_the_means_and_the_starting_level():
    rng = np.random.default_rng(3)
    n = 400
    src, tgt, x = rng.integers(0, 8, n), rng.integers(0, 8, n), rng.standard_normal((n, 2))
    y = rng.standard_normal(8)[src] + rng.standard_normal(8)[tgt] + 0.5 * x[:, 0] + 0.1 * rng.standard_normal(n)
    train = np.arange(n) < (4 * n) // 5

    def fit(values):
        rows = json.dumps([{"source_id": f"s{src[i]}", "target_id": f"t{tgt[i]}", "features": x[i].tolist(),
                            "target": float(values[i])} for i in range(n)])
        artifact = venlora.deep_directional_pair_fit_value(rows, json.dumps({"architecture": "pair_embedding_mlp"}))
        predicted = np.array(venlora.deep_directional_pair_predict_artifact_value(artifact, rows))
        return json.loads(artifact), predicted[train].mean()

    plain, plain_mean = fit(y)
    raised = y + np.where(train, 0.0, 1000.0)
    bumped, bumped_mean = fit(raised)
    assert np.allclose(bumped["feature_means"][:2], x.mean(axis=0), atol=1e-12)
    assert (round(plain["intercept"], 3), round(bumped["intercept"], 1)) == (0.544, 186.8)
    assert (round(plain_mean, 3), round(bumped_mean, 3)) == (0.556, 0.765)


def service_mae(scale):
    rng = np.random.default_rng(0)
    x = rng.standard_normal((400, 2))
    base = 20 + 5 * rng.random(400)
    residual = (x[:, 0] + 0.5 * x[:, 1] + 0.1 * rng.standard_normal(400)) * scale
    rows = [{"baseline_value": b * scale, "actual_value": b * scale + r, "features": f}
            for b, r, f in zip(base, residual, x.tolist())]
    artifact = venlora.deep_service_residual_fit_value(json.dumps(rows[:300]))
    scored = json.loads(venlora.deep_service_residual_predict_value(artifact, json.dumps(rows[300:])))
    predicted = np.array([row["prediction"] for row in scored])
    actual = base[300:] * scale + residual[300:]
    return np.mean(np.abs(predicted - actual)) / scale, np.mean(np.abs(residual[300:])) / scale


def curve_mae(scale):
    rng = np.random.default_rng(0)
    x, candidate = rng.standard_normal((400, 1)), rng.uniform(-2, 2, 400)
    response = (0.5 * x[:, 0] - candidate + 0.1 * rng.standard_normal(400)) * scale
    rows = json.dumps([{"features": f, "candidate_value": c, "response": r}
                       for f, c, r in zip(x.tolist(), candidate, response)])
    artifact = venlora.deep_response_curve_fit_value(rows, "units")
    scores = np.array([r["response_score"] for r in json.loads(venlora.deep_response_curve_predict_value(artifact, rows))])
    return np.mean(np.abs(scores - response)) / scale


@pytest.mark.parametrize("mae,scale,expected", [(lambda s: service_mae(s)[0], 1.0, 0.085),
                                                (lambda s: service_mae(s)[0], 1e3, 0.527),
                                                (curve_mae, 1.0, 0.085), (curve_mae, 1e4, 0.644)])
def test_the_networks_corrections_depend_on_the_units(mae, scale, expected):
    assert round(float(mae(scale)), 3) == expected
    assert round(float(service_mae(1.0)[1]), 3) == 0.942


def test_the_closed_form_slopes_keep_their_size_at_small_units():
    from test_deep_slope_units import curve_rows, curve_slope, pair_rows, pair_slopes

    text = " ".join(Path(__file__).resolve().parents[2].joinpath("docs/deep.md").read_text().split())
    rows, c, y = curve_rows(1e-6)
    centred = c - c.mean()
    absolute = np.sum(centred * (y - y.mean())) / (np.sum(centred ** 2) + 1e-9)  # the ridge 1e-9 alone
    assert [round(curve_slope(curve_rows()[0]), 4), round(curve_slope(rows) * 1e-6, 4), round(absolute * 1e-6, 3)] \
        == [-1.2005, -1.2005, -0.084]
    assert ("(a slope of −1.2005 per unit), candidate values × 1e-6 give −1.2005 per unit scaled back, where a "
            "ridge of 1e-9 alone gives −0.084") in text
    # The monotone floor is absolute: −0.5 per unit is −5e-10 per unit of candidate values × 1e9.
    falling = [dict(r, candidate_value=r["candidate_value"] * 1e9, response=-0.5 * r["candidate_value"])
               for r in curve_rows()[0]]
    assert curve_slope(falling) == pytest.approx(-5e-10, rel=1e-9) and curve_slope(falling, "decreasing") == -1e-9
    assert "a slope of −0.5 fitted on candidate values × 1e9 (−5e-10 per unit) is made −1e-9 by \"decreasing\"" in text

    small = pair_rows(1e-6)
    x = np.array([r["features"][0] for r in small])
    squares = np.sum((x - x.mean()) ** 2)
    slope = pair_slopes(small)[0]
    products = slope * (squares + 1e-9 * min(1.0, squares))  # the centred sum of products the fit divided
    assert [round(pair_slopes(pair_rows())[0], 4), round(slope * 1e-6, 4), round(products / (squares + 1e-9) * 1e-6, 3)] \
        == [1.9186, 1.9186, 0.098]
    assert ("(a slope of 1.9186 per unit), the feature × 1e-6 gets 1.9186 per unit scaled back, where a ridge of "
            "1e-9 alone gives 0.098") in text


def test_the_pair_networks_take_the_features_in_their_units():
    rng = np.random.default_rng(3)
    src, tgt, x = rng.integers(0, 8, 400), rng.integers(0, 8, 400), rng.standard_normal((400, 2))
    y = rng.standard_normal(8)[src] + rng.standard_normal(8)[tgt] + 0.5 * x[:, 0] + 0.1 * rng.standard_normal(400)

    def rows(part, unit):
        return json.dumps([{"source_id": f"s{src[i]}", "target_id": f"t{tgt[i]}", "features": (x[i] * unit).tolist(),
                            "target": float(y[i])} for i in part])

    options = json.dumps({"architecture": "pair_embedding_mlp"})
    relative = []
    for unit in (1e-3, 1e3, 1.0):
        artifact = venlora.deep_directional_pair_fit_value(rows(range(300), unit), options)
        scored = np.array(venlora.deep_directional_pair_predict_artifact_value(artifact, rows(range(300, 400), unit)))
        relative.append(round(float(np.sqrt(np.mean((scored - y[300:]) ** 2)) / y[300:].std()), 3))
    assert relative == [0.479, 0.979, 0.113]
    text = " ".join(Path(__file__).resolve().parents[2].joinpath("docs/deep.md").read_text().split())
    assert ("the two features × 1e-3 (target as it is) give a hold-out RMSE of 0.479 of the target's standard "
            "deviation, the feature's effect lost, and × 1e3 0.979, against 0.113") in text


def test_the_operator_uncertainty_floor_is_in_the_field_unit():
    field = np.array([[1.0, 2.0, 3.0], [1.5, 2.5, 2.0], [1.0, 1.0, 1.0]])
    coordinates, edges = json.dumps([[0.0, 0.0], [0.25, 0.5], [0.5, 1.0]]), [(0, 1, 1.0), (1, 2, 2.0)]

    def fields(unit):
        out = json.loads(venlora.deep_graph_neural_operator_predict_value(
            json.dumps((field * unit).tolist()), coordinates, edges, "[]", 0.4, 0.1 * unit))
        return {k: np.array(out[k]) / unit for k in ("future_field", "residual_field", "uncertainty_field")}

    unit, small = fields(1.0), fields(1e-9)
    for k in ("future_field", "residual_field"):
        np.testing.assert_allclose(small[k], unit[k], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(small["uncertainty_field"] - unit["uncertainty_field"], 1.0, rtol=0, atol=1e-6)
    text = " ".join(Path(__file__).resolve().parents[2].joinpath("docs/deep.md").read_text().split())
    assert ("so on the snippet's field × 1e-9 (with `coordinate_scale` × 1e-9) the future and residual fields are "
            "the unit field's × 1e-9 but every uncertainty, scaled back, is 1 more than at unit 1") in text


def test_the_choice_set_formula_and_temperature_are_in_the_candidates_units():
    def probabilities(unit, temperature=1.0):
        candidates = [{"decision_id": "d", "candidate_id": "a", "candidate_value": 2.0 * unit, "utility": 1.0 * unit,
                       "response_probability": 0.5, "candidate_features": [1.0 * unit, 2.0 * unit]},
                      {"decision_id": "d", "candidate_id": "b", "candidate_value": 1.0 * unit, "score": 3.0 * unit,
                       "context_features": [1.0 * unit]}]
        report = json.loads(venlora.deep_choice_set_transformer_report_value(json.dumps(candidates), temperature))
        return [round(row["choice_probability"], 4) for row in report["predictions"]]

    assert probabilities(1.0) == probabilities(1e-3, 1e-3) == [0.2643, 0.7357]
    assert probabilities(1e-3) == [0.4997, 0.5003]
    text = " ".join(Path(__file__).resolve().parents[2].joinpath("docs/deep.md").read_text().split())
    assert ("The snippet's candidates with every value, utility, score and feature × 1e-3 get choice probabilities "
            "0.4997 and 0.5003 against 0.2643 and 0.7357 as written, and the same 0.2643 and 0.7357 again with "
            "`temperature` 1e-3") in text
