"""The deep page's rules on levels and magnitudes hold when the calls are run:
choice probabilities keep the utilities' differences at any level, the
single-precision paths on WebGPU (the tanh trainer, the operator's diffusion)
keep a level's differences, a network that single precision cannot hold is
refused at fit, and a service band needs two rows."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora


def webgpu_available():
    capabilities = json.loads(venlora.accelerator_capabilities_value())
    return any(b["backend"] == "webgpu" and b["available"] for b in capabilities["backends"])


needs_webgpu = pytest.mark.skipif(not webgpu_available(), reason="no WebGPU adapter")
PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text())


# ---------------------------------------------------------------- choice probabilities at a level

def choice(level, temperature=1.0, step=1.0):
    candidates = [{"decision_id": "d", "candidate_id": c, "candidate_value": 0.0, "utility": level + k * step,
                   "nest_id": "n", "chosen": c == "b"} for c, k in [("a", 1.0), ("b", 3.0)]]
    return json.loads(venlora.deep_choice_set_transformer_report_value(json.dumps(candidates), temperature))


def softmax_of_differences(differences):
    e = np.exp(np.asarray(differences) - max(differences))
    return e / e.sum()


# The adjusted utilities of L + 1 and L + 3 differ by 2.3; 0.01 apart at
# temperature 0.01 they are the same logits.
@pytest.mark.parametrize("level, temperature, step", [(1e5, 1.0, 1.0), (1e7, 1.0, 1.0), (1e8, 1.0, 1.0),
                                                      (1e12, 1.0, 1.0), (-1e9, 1.0, 1.0), (1e5, 0.01, 0.01),
                                                      (1e3, 1e-3, 1e-3)])
def test_choice_probabilities_at_a_level_equal_the_unit_level(level, temperature, step):
    unit = choice(0.0)
    report = choice(level, temperature, step)
    got = [row["choice_probability"] for row in report["predictions"]]
    want = [row["choice_probability"] for row in unit["predictions"]]
    assert np.allclose(got, want, rtol=0, atol=1e-6)
    assert np.allclose(got, softmax_of_differences([-2.3, 0.0]), rtol=0, atol=1e-6)  # the page's 0.0911 / 0.9089
    assert report["benchmark"]["log_loss_improvement"] == pytest.approx(
        unit["benchmark"]["log_loss_improvement"], abs=1e-6)


def test_the_page_figures_of_the_choice_probabilities():
    assert ("`utility` L + 1 and L + 3 get 0.0911 and 0.9089 at L = 0, 1e7, 1e8 and 1e12 alike, and so do "
            "utilities 1e5 + 0.01 and 1e5 + 0.03 at `temperature` 0.01") in PAGE
    for level, temperature, step in [(0.0, 1.0, 1.0), (1e7, 1.0, 1.0), (1e8, 1.0, 1.0), (1e12, 1.0, 1.0),
                                     (1e5, 0.01, 0.01)]:
        got = [round(row["choice_probability"], 4) for row in choice(level, temperature, step)["predictions"]]
        assert got == [0.0911, 0.9089]


# ---------------------------------------------------------------- the accelerated trainer at a level

def response_data(level, rows=600):
    rng = np.random.default_rng(1)
    x = rng.standard_normal((rows, 2))
    candidate = rng.uniform(0, 1, rows)
    truth = np.sin(x[:, 0]) + 0.5 * x[:, 1] - 0.8 * candidate
    y = truth + 0.05 * rng.standard_normal(rows) + level
    return [{"features": list(f), "candidate_value": float(c), "response": float(v)}
            for f, c, v in zip(x.tolist(), candidate, y)], truth + level


def service_data(level, rows=600):
    rng = np.random.default_rng(1)
    x = rng.standard_normal((rows, 2))
    baseline = 20 + 5 * rng.random(rows)
    actual = baseline + np.sin(x[:, 0]) + 0.5 * x[:, 1] + 0.2 * rng.standard_normal(rows) + level
    return [{"baseline_value": float(b), "actual_value": float(a), "features": f}
            for b, a, f in zip(baseline, actual, x.tolist())], actual


def held_out_error(call, level, backend):
    """Held-out error of a fit on the first 400 rows: the response curve's RMSE
    against the noiseless truth, the service model's MAE against the actuals."""
    if call == "response":
        rows, truth = response_data(level)
        artifact = venlora.deep_response_curve_fit_value(json.dumps(rows[:400]), "units", None, backend)
        scored = json.loads(venlora.deep_response_curve_predict_value(artifact, json.dumps(rows[400:])))
        got = np.array([row["response_score"] for row in scored])
        return float(np.sqrt(np.mean((got - truth[400:]) ** 2))), artifact
    rows, actual = service_data(level)
    artifact = venlora.deep_service_residual_fit_value(json.dumps(rows[:400]), backend)
    scored = json.loads(venlora.deep_service_residual_predict_value(artifact, json.dumps(rows[400:])))
    got = np.array([row["prediction"] for row in scored])
    return float(np.mean(np.abs(got - actual[400:]))), artifact


@needs_webgpu
@pytest.mark.parametrize("call", ["response", "service"])
@pytest.mark.parametrize("level", [1e6, 1e7, 1e8, -1e9])
def test_webgpu_fits_at_a_level_match_the_cpu(call, level):
    cpu, _ = held_out_error(call, level, "cpu")
    gpu, artifact = held_out_error(call, level, "webgpu")
    assert json.loads(artifact)["backend"]["selected"] == "webgpu"
    assert gpu <= 1.5 * cpu, (gpu, cpu)


@needs_webgpu
def test_the_page_figures_of_the_webgpu_fits():
    assert ("misses the truth by an RMSE of 0.1515 and the service model by a held-out MAE of 0.1949 at a level "
            "of 0, 1e6, 1e7 and 1e8 alike (the CPU 0.1522 and 0.1948)") in PAGE
    for level in [0.0, 1e6, 1e7, 1e8]:
        assert round(held_out_error("response", level, "webgpu")[0], 4) == 0.1515
        assert round(held_out_error("service", level, "webgpu")[0], 4) == 0.1949
    assert round(held_out_error("response", 0.0, "cpu")[0], 4) == 0.1522
    assert round(held_out_error("service", 0.0, "cpu")[0], 4) == 0.1948


@needs_webgpu
@pytest.mark.parametrize("call", ["response", "service"])
def test_webgpu_fits_keep_their_error_from_level_to_level(call):
    # Near zero the targets round as they are; far from it the level comes
    # off first: the held-out error is the same to 1 % at every level.
    errors = [held_out_error(call, level, "webgpu")[0] for level in [0.0, 1e7, 1e8]]
    assert max(errors) <= 1.01 * min(errors), errors


def held_out_error_with_a_hot_residual(level, hot, backend):
    """The service model's held-out MAE when one training residual sits `hot` above the rest."""
    rows, actual = service_data(level)
    rows[7]["actual_value"] += hot
    artifact = venlora.deep_service_residual_fit_value(json.dumps(rows[:400]), backend)
    scored = json.loads(venlora.deep_service_residual_predict_value(artifact, json.dumps(rows[400:])))
    return float(np.mean(np.abs(np.array([row["prediction"] for row in scored]) - actual[400:])))


@needs_webgpu
@pytest.mark.parametrize("level, hot, gpu_figure, cpu_figure", [(1e7, 1000.0, 0.5288, 0.5095),
                                                                (1e8, 5000.0, 0.7278, 0.6947)])
def test_one_target_far_from_the_rest_does_not_disarm_the_trainer_rule(level, hot, gpu_figure, cpu_figure):
    # A spread the one residual inflates would leave the level on: 0.81 and 1.27.
    gpu, cpu = (held_out_error_with_a_hot_residual(level, hot, b) for b in ("webgpu", "cpu"))
    assert gpu <= 1.1 * cpu, (gpu, cpu)
    assert (round(gpu, 4), round(cpu, 4)) == (gpu_figure, cpu_figure)
    assert ("with one training residual 1,000 above the others at a level of 1e7 (5,000 at 1e8) the WebGPU service "
            "model's held-out MAE is 0.5288 (0.7278), the CPU's 0.5095 (0.6947)") in PAGE


@needs_webgpu
def test_the_page_figures_just_below_the_trainer_rule():
    # At 4e4 the level stays on: the errors are not the 0.1515 and 0.1949 of a level taken off.
    assert ("Just below the rule, at a level of 4e4 on this fixture (where single precision rounds the targets to "
            "steps of 2⁻⁸), the WebGPU response curve's RMSE is 0.1366 and the service model's MAE 0.1960") in PAGE
    assert round(held_out_error("response", 4e4, "webgpu")[0], 4) == 0.1366
    assert round(held_out_error("service", 4e4, "webgpu")[0], 4) == 0.1960
    assert np.spacing(np.float32(4e4)) == 2.0 ** -8


# ---------------------------------------------------------------- the operator's diffusion at a level

RING = 6000
RING_EDGES = [(i, (i + 1) % RING, 1.0) for i in range(RING)] + [((i + 1) % RING, i, -0.5) for i in range(RING)]
RING_COORDS = json.dumps([[i / RING, (7 * i % RING) / RING] for i in range(RING)])


def ring_residuals(level, backend):
    field = np.random.default_rng(0).standard_normal((3, RING)) * 0.7 + level
    out = json.loads(venlora.deep_graph_neural_operator_predict_value(
        json.dumps(field.tolist()), RING_COORDS, RING_EDGES, "[]", 0.3, 0.2, backend))
    return np.array(out["residual_field"]), out["metadata"]


@needs_webgpu
@pytest.mark.parametrize("level", [0.0, 1e6, 1e8, -1e9])
def test_accelerated_diffusion_keeps_a_level_differences(level):
    cpu, _ = ring_residuals(level, "cpu")
    gpu, metadata = ring_residuals(level, "webgpu")
    assert metadata["backend_selected"] == "webgpu"  # 3 steps x 12,000 edges: past 16,384
    # 32-bit rounding of values of spread 0.7, not of the level.
    assert np.abs(gpu - cpu).max() < 2e-7
    assert ("the largest `residual_field` difference from the CPU is about 1e-7 at a level of 0, 1e6, 1e8 and "
            "−1e9 alike") in PAGE


def ring_gaps(n, level, hot, scale):
    """The WebGPU residual field's largest difference from the CPU's on the nodes
    other than node 0 (which sits `hot` above the rest), and the CPU field's deviation
    there, on an n-node ring of weights 1 and -0.5 over 3 steps."""
    edges = [(i, (i + 1) % n, 1.0) for i in range(n)] + [((i + 1) % n, i, -0.5) for i in range(n)]
    coords = json.dumps([[i / n, (7 * i % n) / n] for i in range(n)])
    field = np.random.default_rng(0).standard_normal((3, n)) * scale + level
    field[:, 0] += hot
    residuals = [np.array(json.loads(venlora.deep_graph_neural_operator_predict_value(
        json.dumps(field.tolist()), coords, edges, "[]", 0.3, 0.2, backend))["residual_field"])[:, 1:]
        for backend in ("cpu", "webgpu")]
    return float(np.abs(residuals[1] - residuals[0]).max()), float(residuals[0].std()), field


@needs_webgpu
@pytest.mark.parametrize("n, level, hot, figure", [(6000, 1e7, 1000.0, 5.2e-6), (3000, 1e7, 1000.0, 3.0e-6),
                                                   (3000, 1e8, 5000.0, 4.3e-5)])
def test_one_node_far_from_the_rest_does_not_disarm_the_operator_rule(n, level, hot, figure):
    # A spread the hot node inflates would leave these steps rounded at their level:
    # errors of 0.31, 0.31 and 0.71 on the other nodes.
    gap, _, _ = ring_gaps(n, level, hot, 1.0)
    assert gap < 1e-3
    assert float(f"{gap:.1e}") == figure
    assert ("on that ring at 1e7 + N(0, 1) with node 0 at + 1,000 the other nodes' `residual_field` is the CPU's to "
            "5.2e-6, and on 3,000 nodes to 3.0e-6 at 1e7 with a node at + 1,000 and to 4.3e-5 at 1e8 with one at "
            "+ 5,000") in PAGE


@needs_webgpu
def test_the_page_figures_just_below_the_operator_rule():
    gap, deviation, field = ring_gaps(RING, 3e4, 0.0, 0.7)
    spreads = np.median(np.abs(field - field.mean(axis=1, keepdims=True)), axis=1)
    assert np.all(3e4 < 2.0 ** 16 * spreads) and np.round(spreads, 2).tolist() == [0.47, 0.48, 0.47]
    assert (float(f"{gap:.1e}"), round(deviation, 2), round(100 * gap / deviation, 2)) == (9.2e-4, 0.53, 0.17)
    assert ("just below the rule, at a level of 3e4 on the ring (a spread of 0.47), the largest `residual_field` "
            "difference from the CPU is 9.2e-4, 0.17 % of the residual field's deviation of 0.53") in PAGE


# ---------------------------------------------------------------- magnitudes single precision cannot hold

def magnitude_rows(call, scale, cell):
    rng = np.random.default_rng(0)
    x = rng.standard_normal((40, 2))
    candidate = rng.uniform(0, 1, 40)
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] - 0.8 * candidate + 0.05 * rng.standard_normal(40)
    y = y * scale
    if cell:
        y[5] = 1e300
    if call == "response":
        return [{"features": f, "candidate_value": float(c), "response": float(v)}
                for f, c, v in zip(x.tolist(), candidate, y)]
    if call == "service":
        return [{"baseline_value": 10.0, "actual_value": float(10.0 + v), "features": f} for f, v in zip(x.tolist(), y)]
    return [{"source_id": f"s{i % 4}", "target_id": f"t{i % 3}", "features": f, "target": float(v)}
            for i, (f, v) in enumerate(zip(x.tolist(), y))]


CALLS = {
    "response": (lambda rows: venlora.deep_response_curve_fit_value(rows, "units", None, "cpu"),
                 lambda a, rows: [r["response_score"] for r in json.loads(venlora.deep_response_curve_predict_value(a, rows))],
                 "responses or features of this size take the response curve network past single precision"),
    "service": (lambda rows: venlora.deep_service_residual_fit_value(rows, "cpu"),
                lambda a, rows: [v for r in json.loads(venlora.deep_service_residual_predict_value(a, rows))
                                 for v in r.values()],
                "residuals or features of this size take the service residual network past single precision"),
}
for _architecture in ["pair_embedding_mlp", "pair_temporal_ssm", "pair_regime_moe", "shrinkage_effects"]:
    CALLS[_architecture] = (
        lambda rows, arch=_architecture: venlora.deep_directional_pair_fit_value(
            rows, json.dumps({"architecture": arch}), "cpu"),
        venlora.deep_directional_pair_predict_artifact_value,
        "targets or features of this size take the directional pair network past single precision")


@pytest.mark.parametrize("call", sorted(CALLS))
@pytest.mark.parametrize("scale, cell", [(1e40, False), (1e100, False), (1e150, False), (1e154, False),
                                         (1e200, False), (1e300, False), (1.0, True)])
def test_a_fit_single_precision_cannot_hold_is_refused_at_fit(call, scale, cell):
    fit, predict, own = CALLS[call]
    rows = json.dumps(magnitude_rows(call, scale, cell))
    try:
        artifact = fit(rows)
    except ValueError as error:
        # The call's own words (its single-precision text or a fitted member
        # that is not finite), never the dense layer's.
        assert str(error) == "invalid argument: " + own or " is not finite" in str(error), str(error)
        return
    again = json.dumps(json.loads(artifact))  # read back as a caller would store it
    for text in [artifact, again]:
        assert np.all(np.isfinite(predict(text, rows)))


@pytest.mark.parametrize("call, scale", [("response", 1e40), ("service", 1e40), ("pair_embedding_mlp", 1e30),
                                         ("shrinkage_effects", 1e300)])
def test_the_page_magnitudes_that_fit(call, scale):
    assert ("responses and residuals × 1e40 fit and predict and × 1e100 are refused; the pair networks, whose "
            "output layer carries the targets' spread, fit targets × 1e30 and refuse × 1e40; "
            "`\"shrinkage_effects\"`, scored in double precision, fits targets × 1e300") in PAGE
    fit, predict, _ = CALLS[call]
    rows = json.dumps(magnitude_rows(call, scale, False))
    assert np.all(np.isfinite(predict(fit(rows), rows)))


@pytest.mark.parametrize("call, scale", [("response", 1e100), ("service", 1e100), ("pair_embedding_mlp", 1e40),
                                         ("pair_regime_moe", 1e40)])
def test_the_page_magnitudes_that_are_refused(call, scale):
    fit, _, own = CALLS[call]
    with pytest.raises(ValueError, match="^invalid argument: " + own + "$"):
        fit(json.dumps(magnitude_rows(call, scale, False)))


# ---------------------------------------------------------------- a service band needs two rows

@pytest.mark.parametrize("backend", ["cpu", pytest.param("webgpu", marks=needs_webgpu)])
def test_a_service_band_on_one_row_is_refused(backend):
    one = [{"baseline_value": 3.0, "actual_value": 5.0, "features": [1.0, 2.0]}]
    with pytest.raises(ValueError, match="^invalid argument: service residual fit needs at least two rows to "
                                         "measure its band$"):
        venlora.deep_service_residual_fit_value(json.dumps(one), backend)
    assert "invalid argument: service residual fit needs at least two rows to measure its band" in PAGE
    two = one + [{"baseline_value": 4.0, "actual_value": 8.0, "features": [0.0, 1.0]}]
    artifact = json.loads(venlora.deep_service_residual_fit_value(json.dumps(two), backend))
    assert artifact["residual_scale"] == 1.0  # residuals 2 and 4: population deviation 1
