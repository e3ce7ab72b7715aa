import json
import math
import re

import numpy as np
import pytest

from venlora import _native

WORKED = (
    '{"scenarios":[[[10.1332,19.4086]],[[9.7418,20.1547]]],"scenario_mean":[[9.9375,19.78165]],'
    '"scenario_variance":[[0.03829849000000017,0.13916630249999942]],"spatial_correlation":-0.5,'
    '"point_forecast_comparison":{"mean_absolute_delta":0.14042500000000047,"mean_variance":0.08873239624999979},'
    '"metadata":{"architecture":"geo_temporal_diffusion_scenario","auto_geo_enabled":"false",'
    '"backend_requested":"cpu","backend_selected":"cpu","capability_tier":"experimental",'
    '"diffusion_steps":"1","primary_benchmark_evidence":"false","scenario_count":"2",'
    '"scenario_mean_backend":"cpu","scenario_variance_backend":"cpu","shock_scale":"1",'
    '"spatial_correlation_backend":"cpu"}}')

def invalid(text):
    return pytest.raises(ValueError, match="^" + re.escape("invalid input: " + text) + "$")


def reference_shocks(m, rows, nodes, steps, scale):
    """The shocks by a separate implementation of the key: the affine key of
    (s * R + h, j + steps) through one SplitMix64 step, then r = X mod 10000."""
    s, h, j = np.meshgrid(np.arange(m, dtype=np.uint64), np.arange(rows, dtype=np.uint64),
                          np.arange(nodes, dtype=np.uint64), indexing="ij")
    with np.errstate(over="ignore"):
        x = (s * np.uint64(rows) + h) * np.uint64(1103515245) + (j + np.uint64(steps)) * np.uint64(12345) \
            + np.uint64(1103725110)
        z = x + np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    r = (z % np.uint64(10000)).astype(np.float64)
    return ((r / 10000.0) - 0.5) * 2.0 * scale


def test_worked_example():
    text = _native.prob_diffusion_scenario_generate_value([[10.0, 20.0]], [(0, 1, 1.0)], 2, 1, 1.0)
    assert text == WORKED
    assert _native.prob_diffusion_scenario_generate_value([[10.0, 20.0]], [(0, 1, 1.0)], 2, 1, 1.0, None) == text
    # By hand from the reference shocks: one step adds half of node 0 to node 1.
    (a0, a1), (b0, b1) = reference_shocks(2, 1, 2, 1, 1.0)[:, 0, :].tolist()
    scenarios = [[[10.0 + a0, 20.0 + ((0.5 * a0) / 1.0 + a1)]], [[10.0 + b0, 20.0 + ((0.5 * b0) / 1.0 + b1)]]]
    out = json.loads(text)
    assert out["scenarios"] == scenarios
    mean = [(-0.0 + scenarios[0][0][j] + scenarios[1][0][j]) / 2 for j in range(2)]
    assert out["scenario_mean"] == [mean]
    var = [(-0.0 + (scenarios[0][0][j] - mean[j]) ** 2 + (scenarios[1][0][j] - mean[j]) ** 2) / 2 for j in range(2)]
    assert out["scenario_variance"] == [var]
    delta = (-0.0 + abs(mean[0] - 10.0) + abs(mean[1] - 20.0)) / 2
    assert out["point_forecast_comparison"] == {"mean_absolute_delta": -0.0 + delta, "mean_variance": (-0.0 + var[0] + var[1]) / 2}


def shocks_alone(m, rows, nodes, steps=1, scale=1.0):
    """Scenarios of a zero forecast without edges: the shocks themselves."""
    out = json.loads(_native.prob_diffusion_scenario_generate_value([[0.0] * nodes] * rows, [], m, steps, scale))
    return np.array(out["scenarios"])


def test_shocks_follow_the_mixed_key():
    for m, rows, nodes, steps, scale in [(3, 4, 5, 1, 1.0), (2, 3, 2, 7, 0.25), (1, 2000, 1, 2, 3.0)]:
        assert shocks_alone(m, rows, nodes, steps, scale).tolist() == reference_shocks(m, rows, nodes, steps, scale).tolist()


def test_shocks_are_uncorrelated_across_locations_horizons_and_scenarios():
    x = shocks_alone(2000, 4, 5)  # scenario, horizon, location
    by_location = np.corrcoef(x.reshape(-1, 5), rowvar=False)
    assert np.abs(by_location[np.triu_indices(5, 1)]).max() < 0.1
    for j in range(5):
        by_horizon = np.corrcoef(x[:, :, j], rowvar=False)
        assert np.abs(by_horizon[np.triu_indices(4, 1)]).max() < 0.1
    consecutive = np.corrcoef(x[:-1].ravel(), x[1:].ravel())[0, 1]
    assert abs(consecutive) < 0.1


def test_shocks_have_the_moments_of_a_uniform_draw():
    scale = 2.5
    x = shocks_alone(2000, 3, 4, scale=scale)
    assert abs(x.mean()) < 0.05 * scale
    assert x.var() == pytest.approx(scale ** 2 / 3, rel=0.1)
    assert x.min() >= -scale and x.max() <= 0.9998 * scale


@pytest.mark.parametrize("m,rows", [(50, 1), (2500, 1), (50, 24), (2400, 24), (50, 100), (50, 2000)])
def test_every_scenario_is_distinct(m, rows):
    x = shocks_alone(m, rows, 3 if rows == 1 else 1)
    assert len({s.tobytes() for s in x}) == m
    assert x.var(axis=0).min() > 0.0


def test_scenarios_repeat_exactly_and_depend_on_the_steps():
    args = ([[1.0, 2.0, 3.0]] * 4, [(0, 1, 0.7), (1, 2, -0.4), (2, 0, 1.3)], 40, 3, 0.5)
    first = _native.prob_diffusion_scenario_generate_value(*args)
    assert _native.prob_diffusion_scenario_generate_value(*args) == first
    assert shocks_alone(5, 2, 3, steps=1).tolist() != shocks_alone(5, 2, 3, steps=2).tolist()


def test_graph_edge_cases():
    gen = _native.prob_diffusion_scenario_generate_value
    assert json.loads(gen([[10.0, 20.0]], [(0, 1, -1.0)], 2, 1, 1.0))["spatial_correlation"] == 0.5
    assert json.loads(gen([[10.0, 20.0]], [], 2, 1, 1.0))["spatial_correlation"] == 0.0
    assert json.loads(gen([[1.0], [2.0]], [(0, 0, 1.0)], 3, 2, 1.0))["spatial_correlation"] == 0.0
    single = json.loads(gen([[1.0, 2.0]], [(0, 1, 0.5)], 1, 1, 1e-7, "CPU"))
    assert single["scenario_variance"] == [[0.0, 0.0]]
    assert single["metadata"]["shock_scale"] == "0.0000001"
    assert single["metadata"]["backend_requested"] == "cpu"
    auto = json.loads(gen([[1.0]], [], 1, 1, 0.25, "auto"))["metadata"]
    assert (auto["backend_requested"], auto["backend_selected"], auto["shock_scale"]) == ("auto", "cpu", "0.25")
    assert gen([[0.0]], [], 1, 1, 1.0) != gen([[0.0]], [], 1, 2, 1.0)


MESSAGES = [
    (([], [], 0, 0, 0.0, "tpu"),
     "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    (([], [], 0, 1, 1.0), "scenario_count must be positive"),
    (([], [], 1, 0, 1.0), "diffusion_steps must be positive"),
    (([], [], 1, 1, -0.0), "shock_scale must be finite and positive"),
    (([], [], 1, 1, math.nan), "shock_scale must be finite and positive"),
    (([], [], 1, 1, 1.0), "point_forecast must contain at least one horizon row"),
    (([[]], [], 1, 1, 1.0), "point_forecast must contain at least one node column"),
    (([[math.nan, 1.0], [1.0]], [], 1, 1, 1.0), "point_forecast must contain only finite values"),
    (([[1.0, 1.0], [1.0]], [], 1, 1, 1.0), "point_forecast must have a fixed node width"),
    (([[1.0, 1.0]], [(0, 2, math.nan)], 1, 1, 1.0), "edge source and target must reference point_forecast columns"),
    (([[1.0, 1.0]], [(0, 1, math.inf)], 1, 1, 1.0), "edge weights must be finite"),
]


@pytest.mark.parametrize("args,message", MESSAGES)
def test_messages_in_their_order(args, message):
    with invalid(message):
        _native.prob_diffusion_scenario_generate_value(*args)


def test_edge_conversions():
    gen = _native.prob_diffusion_scenario_generate_value
    with pytest.raises(TypeError, match="^argument 'edges': "):
        gen([[1.0, 1.0]], [[0, 1, 1.0]], 1, 1, 1.0)
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        gen([[1.0, 1.0]], [(0, 1)], 1, 1, 1.0)
    with pytest.raises(TypeError, match="^argument 'point_forecast': "):
        gen(["ab"], [], 1, 1, 1.0)
    with pytest.raises(OverflowError):
        gen([[1.0]], [(-1, 0, 1.0)], 1, 1, 1.0)
