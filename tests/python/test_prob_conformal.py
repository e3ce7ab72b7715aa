import json
import math
import re

import numpy as np
import pytest

from venlora import _native

W = (1, 1, 2, 2)  # the smallest valid window


def invalid(text):
    return pytest.raises(ValueError, match="^" + re.escape("invalid input: " + text) + "$")


@pytest.mark.parametrize("n,alpha,position", [
    (1, 0.3, 0), (4, 0.5, 2), (4, 0.1, 3), (9, 0.1, 8), (19, 0.1, 17), (10, 0.01, 9),
])
def test_rank_rule_table(n, alpha, position):
    residuals = list(range(n))
    assert _native.prob_split_conformal_residual_quantile_value(residuals, [0] * n, alpha, *W) == position


def test_quantile_examples():
    r = [0.5, 3, 1, 2]
    z = [0] * 4
    split = _native.prob_split_conformal_residual_quantile_value
    assert split(r, z, 0.5, *W) == 2.0
    assert split(r, z, 0.1, *W) == 3.0
    assert split(list(range(1, 10)), [0] * 9, 0.1, *W) == 9.0
    assert split(list(range(1, 20)), [0] * 19, 0.1, *W) == 18.0
    assert split(np.array(r), np.zeros(4), 0.5, 100, 200, 300, 400) == 2.0
    assert split([1e308], [-1e308], 0.5, *W) == math.inf
    weighted = _native.prob_weighted_conformal_residual_quantile_value
    assert weighted([1, 2, 3, 4], z, [1, 1, 1, 1], 0.5, *W) == 2.0
    assert weighted([1, 2, 3, 4], z, [1, 1, 1, 5], 0.5, *W) == 4.0
    assert weighted(list(range(1, 11)), [0] * 10, [1] * 10, 0.1, *W) == 9.0
    group = _native.prob_group_conformal_residual_quantiles_value
    assert group([2], [0], ["x"], 0.5, *W) == '{"x":2.0}'
    assert group([1, 5, 3], [0, 0, 0], ["b", "a", "b"], 0.5, *W) == '{"a":5.0,"b":3.0}'
    assert list(json.loads(group([1, 2, 3, 4], z, ["aa", "a", "B", "b"], 0.5, *W))) == ["B", "a", "aa", "b"]
    assert group([1e308], [-1e308], ["x"], 0.5, *W) == '{"x":null}'
    rolling = _native.prob_rolling_origin_conformal_residual_quantiles_value
    assert rolling([1, 2, 3, 4], z, [2, 4, 3], 0.5) == [2.0, 3.0, 2.0]


def test_nearest_example_and_paths():
    near = _native.prob_nearest_conformal_residual_quantiles_value
    args = ([1, 2, 3], [0, 0, 0], [0, 1, 5], [0, 0, 0], [0.9], [0.0], 2, 0.5, *W)
    assert near(*args) == [2.0]
    assert near(*args, backend="cpu") == [2.0]
    assert near(*args, backend="AUTO") == [2.0]
    with invalid("unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"):
        near([1], [0], [0], [0], [0], [0], 1, 0.5, 0, 0, 0, 0, "tpu")
    with invalid("training split must contain at least one row"):
        near([1], [0], [0], [0], [0], [0], 1, 2.0, 0, 0, 0, 0)
    with invalid("calibration_x and actual must have the same length"):
        near([1, 2, 3, 4], [0] * 4, [0] * 5, [0] * 5, [0], [0], 1, 0.5, *W)
    with invalid("query_x and query_y must contain at least one value"):
        near([1], [0], [0], [0], [], [], 1, 0.5, *W)
    with invalid("neighbor_count must be positive"):
        near([1], [0], [0], [0], [0], [0], 0, 0.5, *W)


CONFORMAL_MESSAGES = [
    (lambda: _native.prob_split_conformal_residual_quantile_value([1], [1], 2.0, 0, 1, 2, 3),
     "training split must contain at least one row"),
    (lambda: _native.prob_split_conformal_residual_quantile_value([1], [1], 0.5, 2, 1, 3, 4),
     "training rows must end before calibration rows start"),
    (lambda: _native.prob_split_conformal_residual_quantile_value([1], [1], 0.5, 1, 3, 3, 4),
     "calibration split must contain at least one row"),
    (lambda: _native.prob_split_conformal_residual_quantile_value([1], [1], 0.5, 1, 2, 4, 3),
     "calibration rows must end before test rows start"),
    (lambda: _native.prob_split_conformal_residual_quantile_value([], [], 1.0, *W), "alpha must be finite and in (0, 1)"),
    (lambda: _native.prob_split_conformal_residual_quantile_value([], [], 0.5, *W),
     "actual and prediction must contain at least one value"),
    (lambda: _native.prob_weighted_conformal_residual_quantile_value([1, 2], [1, 2], [1, -0.0], 0.5, *W),
     "weights must be positive"),
    (lambda: _native.prob_weighted_conformal_residual_quantile_value([1, 2], [1, 2], [1, math.nan], 0.5, *W),
     "weights must contain only finite values"),
    (lambda: _native.prob_group_conformal_residual_quantiles_value([1, 2], [1, 2], ["a"], 0.5, *W),
     "groups length must match actual length"),
    (lambda: _native.prob_rolling_origin_conformal_residual_quantiles_value([], [], [], 0.0),
     "alpha must be finite and in (0, 1)"),
    (lambda: _native.prob_rolling_origin_conformal_residual_quantiles_value([1], [1], [], 0.5),
     "cutoffs must contain at least one cutoff"),
    (lambda: _native.prob_rolling_origin_conformal_residual_quantiles_value([1, 2], [1, 2], [2, 0], 0.5),
     "each cutoff must be inside the calibration history"),
    (lambda: _native.prob_rolling_origin_conformal_residual_quantiles_value([1, 2], [1, 2], [1], 0.5),
     "calibration split must contain at least one row"),
    (lambda: _native.prob_benchmark_calibration_report_fields_value([], [], [], [], []),
     "actual and lower must contain at least one value"),
    (lambda: _native.prob_benchmark_calibration_report_fields_value([1, 2], [1, 2], [1, 2], [1], ["a"], math.nan),
     "horizons length must match actual length"),
    (lambda: _native.prob_benchmark_calibration_report_fields_value([1, 2], [1, 2], [1, 2], [1, 2], ["a"]),
     "spatial_blocks length must match actual length"),
    (lambda: _native.prob_benchmark_calibration_report_fields_value([1], [1], [1], [1], ["a"], math.inf),
     "residual_morans_i_after_calibration must be finite when provided"),
    (lambda: _native.prob_benchmark_calibration_report_fields_value([1, 2], [1, 3], [1, 2], [1, 2], ["a", "b"]),
     "lower bounds must be less than or equal to upper bounds"),
]


@pytest.mark.parametrize("call,message", CONFORMAL_MESSAGES)
def test_messages_in_their_order(call, message):
    with invalid(message):
        call()


def test_calibration_key_orders():
    text = _native.prob_benchmark_calibration_report_fields_value(
        [1, 2, 3, 4, 5], [0, 2, 4, 3, 4], [2, 3, 5, 5, 5.5], [3, 1, 3, 10, 2], ["b", "B", "a", "aa", "b"])
    assert text == ('{"coverage_by_horizon":{"1":1.0,"2":1.0,"3":0.5,"10":1.0},'
                    '"coverage_by_spatial_block":{"B":1.0,"a":0.0,"aa":1.0,"b":1.0},'
                    '"width_by_horizon":{"1":1.0,"2":1.5,"3":1.5,"10":2.0},'
                    '"residual_morans_i_after_calibration":null}')
    zero = _native.prob_benchmark_calibration_report_fields_value([1], [1], [1], [0], [""], 0.0)
    assert zero == ('{"coverage_by_horizon":{"0":1.0},"coverage_by_spatial_block":{"":1.0},'
                    '"width_by_horizon":{"0":0.0},"residual_morans_i_after_calibration":0.0}')
    with pytest.raises(TypeError, match="^argument 'spatial_blocks': "):
        _native.prob_benchmark_calibration_report_fields_value([1], [1], [1], [0], [1])
    with pytest.raises(OverflowError):
        _native.prob_benchmark_calibration_report_fields_value([1], [1], [1], [-1], ["a"])
