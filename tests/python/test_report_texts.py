# The JSON texts the report functions return, byte for byte: keys in byte
# order, compact, the one float text, unsigned counts.
import json

import pytest

from venlora import _native as v


CASES = [
    ("wrmsse", lambda: v.wrmsse_value([("b", [1.0, 2.0, 4.0, 3.0], [2.0, 5.0], [1.0, 6.5], 2.0), ("a", [3, 1, 2], [1], [0.25], 1e-7)], 1),
     '{"series":[{"contribution":0.9013877737966087,"normalized_weight":0.9999999500000026,"rmsse":0.9013878188659973,"scale":2.0,"series_id":"b","weight":2.0},{"contribution":2.3717081265408783e-8,"normalized_weight":4.999999750000013e-8,"rmsse":0.4743416490252569,"scale":2.5,"series_id":"a","weight":1e-7}],"wrmsse":0.90138779751369}'),
    ("wrmsse_big", lambda: v.wrmsse_value([("x", [1e20, 3e20, 2e20], [1e20], [5e20], 3e16)]),
     '{"series":[{"contribution":2.5298221281347035,"normalized_weight":1.0,"rmsse":2.5298221281347035,"scale":2.5e+40,"series_id":"x","weight":3e+16}],"wrmsse":2.5298221281347035}'),
    ("aggregate", lambda: v.aggregate_equal_level_wrmsse_value([("L2", 0.5), ("L1", 1.25), ("L10", 1e-6)]),
     '{"levels":[{"contribution":0.16666666666666666,"level":"L2","level_weight":0.3333333333333333,"wrmsse":0.5},{"contribution":0.41666666666666663,"level":"L1","level_weight":0.3333333333333333,"wrmsse":1.25},{"contribution":3.333333333333333e-7,"level":"L10","level_weight":0.3333333333333333,"wrmsse":1e-6}],"wrmsse":0.5833336666666666}'),
    ("lag_guard", lambda: v.forecast_lag_origin_consistency_guard_value("shared_drift", "weekly", [1.0, 1.0, 1.0], [0.9, 1.2, 0.8]),
     '{"candidate":"shared_drift","losing_origin_count":1,"mean_relative_gain_vs_lag":0.033333333333333326,"min_relative_gain_vs_lag":-0.19999999999999996,"origin_count":3,"reason":"candidate_lost_at_least_one_inner_origin_to_lag"}'),
    ("lag_guard_zero", lambda: v.forecast_lag_origin_consistency_guard_value("c", "weekly", [0.0, 1.0], [0.5, 2.0]),
     None),
    ("lag_guard_none", lambda: v.forecast_lag_origin_consistency_guard_value("c", "weekly", [1.0], [0.5]),
     None),
    ("reconcile", lambda: v.forecast_hierarchy_reconcile_value([("R", None), ("X", "R"), ("Y", "R")], [[3.0, 1.0], [1.0, 0.5], [1.5, 1e17]]),
     '{"backend_requested":"auto","backend_selected":"cpu","value":[[2.5,1e+17],[1.0,0.5],[1.5,1e+17]]}'),
    ("reconcile_ols", lambda: v.forecast_hierarchy_reconcile_value([("R", None), ("X", "R"), ("Y", "R")], [[3.0], [1.0], [1.5]], method="ols"),
     '{"backend_requested":"auto","backend_selected":"cpu","value":[[2.833333333333333],[1.1666666666666665],[1.6666666666666667]]}'),
    ("seq_validate", lambda: v.sequence_validate_value(json.dumps({"series": [
     {"series_id": "s", "rows": [{"row_id": "a", "position": 0.0, "target": 1.0}, {"row_id": "b", "position": 1.0}, {"row_id": "c\u00e9\"", "position": 2.0}]},
     {"series_id": " t", "rows": [{"row_id": "z", "position": 0.0, "target": 1.0}, {"row_id": "y", "position": 1.0}]}]})),
     '{"series":[{"known_prefix_rows":1,"prediction_row_ids":["b","cé\\""],"series_id":"s"},{"known_prefix_rows":1,"prediction_row_ids":["y"],"series_id":" t"}]}'),
    ("seq_blend", lambda: v.sequence_blend_value(json.dumps([
     {"name": "b", "predictions": [{"series_id": "s", "row_id": "r", "value": 1.5}, {"series_id": "s", "row_id": "q", "value": 2.0}]},
     {"name": "a", "predictions": [{"series_id": "s", "row_id": "r", "value": 0.5}, {"series_id": "s", "row_id": "q", "value": 4.0}]}]),
     json.dumps({"b": 2, "a": 0.25}), None, "fixed"),
     '{"predictions":[{"row_id":"q","series_id":"s","value":5.0},{"row_id":"r","series_id":"s","value":3.125}],"weights":{"a":0.25,"b":2.0}}'),
    ("seq_blend_validation", lambda: v.sequence_blend_value(json.dumps([
     {"name": "b", "predictions": [{"series_id": "s", "row_id": "r", "value": 1.5}]},
     {"name": "a", "predictions": [{"series_id": "s", "row_id": "r", "value": 0.5}]}]),
     None, json.dumps([{"series_id": "s", "row_id": "r", "value": 1.0}]), "validation"),
     '{"predictions":[{"row_id":"r","series_id":"s","value":1.0}],"weights":{"a":0.5,"b":0.5}}'),
]


@pytest.mark.parametrize("name,call,expected", CASES, ids=[c[0] for c in CASES])
def test_report_text(name, call, expected):
    assert call() == expected
