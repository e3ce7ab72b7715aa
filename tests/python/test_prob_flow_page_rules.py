"""The probabilistic page's sentences on the flow head's stored form and its
scores, held against formulas computed here."""

import json

import numpy as np

import venlora

MASK = (1 << 64) - 1


def splitmix_step(key):
    z = (key + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def logistic(p, location, scale):
    return float(np.clip(0.5513 * np.log(p / (1 - p)), -4.0, 4.0)) * scale + location


def draws(rows, count, location, scale, mixed):
    out = []
    for i in range(rows):
        row = []
        for j in range(count):
            key = (1103515245 * i + 12345 * j + 1103725110) & MASK
            b = (splitmix_step(key) if mixed else key) % 10000
            row.append(logistic((b + 0.5) / 10000.0, location, scale))
        out.append(row)
    return np.array(out)


def test_a_kept_head_draws_by_todays_rule_and_keeps_its_quantiles():
    # A head as an earlier build wrote it: the same members, no mark of a draw rule.
    head = json.dumps({"quantiles": [0.05, 0.5, 0.95], "sample_count": 40, "location_weights": [2.0, 0.0],
                       "scale_weights": [0.0, 0.0], "residual_scale": 1.5, "metadata": {}})
    rows = 6
    actual = [2.0] * rows
    out = json.loads(venlora.prob_conditional_flow_predict_value(head, [[0.0]] * rows, actual))
    today, before = draws(rows, 40, 2.0, 1.5, True), draws(rows, 40, 2.0, 1.5, False)
    assert np.array_equal(np.array(out["samples"]), today)
    assert not np.allclose(today, before)
    # What the page says stays: the quantiles and the p05/p95 means do not involve the draws ...
    q = [logistic(p, 2.0, 1.5) for p in (0.05, 0.5, 0.95)]
    assert np.allclose(out["marginal_quantiles"], [q] * rows, rtol=0, atol=1e-12)
    assert np.isclose(out["tail_risk_metrics"]["p05_mean"], q[0]) and np.isclose(out["tail_risk_metrics"]["p95_mean"], q[2])
    # ... and what moves does: the smallest draw's mean and the paths' share at the actual total.
    assert np.isclose(out["tail_risk_metrics"]["expected_shortfall_low"], today.min(axis=1).mean())
    assert today.min(axis=1).mean() != before.min(axis=1).mean()
    shares = [float(np.mean(d.sum(axis=0) >= sum(actual))) for d in (today, before)]
    assert out["metrics"]["joint_path_calibration"] == shares[0] != shares[1]
