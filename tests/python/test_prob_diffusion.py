import json
import math
import re

import pytest

from venlora import _native

WORKED = (
    '{"scenarios":[[[10.491,21.2055]],[[9.54,19.779]]],"scenario_mean":[[10.0155,20.49225]],'
    '"scenario_variance":[[0.22610025000000025,0.5087255625000006]],"spatial_correlation":-0.5,'
    '"point_forecast_comparison":{"mean_absolute_delta":0.25387499999999896,"mean_variance":0.3674129062500004},'
    '"metadata":{"architecture":"geo_temporal_diffusion_scenario","auto_geo_enabled":"false",'
    '"backend_requested":"cpu","backend_selected":"cpu","capability_tier":"experimental",'
    '"diffusion_steps":"1","primary_benchmark_evidence":"false","scenario_count":"2",'
    '"scenario_mean_backend":"cpu","scenario_variance_backend":"cpu","shock_scale":"1",'
    '"spatial_correlation_backend":"cpu"}}')


def invalid(text):
    return pytest.raises(ValueError, match="^" + re.escape("invalid input: " + text) + "$")


def test_worked_example():
    text = _native.prob_diffusion_scenario_generate_value([[10.0, 20.0]], [(0, 1, 1.0)], 2, 1, 1.0)
    assert text == WORKED
    assert _native.prob_diffusion_scenario_generate_value([[10.0, 20.0]], [(0, 1, 1.0)], 2, 1, 1.0, None) == text
    # The shocks of the worked example, by hand: r = 7455, 9800, 2700, 5045.
    shocks = [((r / 10000.0) - 0.5) * 2 for r in (7455, 9800, 2700, 5045)]
    out = json.loads(text)
    assert out["scenarios"][0][0][0] == 10.0 + shocks[0]
    assert out["scenarios"][1][0][1] == pytest.approx(20.0 + shocks[3] + 0.5 * shocks[2], rel=1e-15)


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
