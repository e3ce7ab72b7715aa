"""The forecasting page's rules for the sequence state-space filters hold: the
start without a reference axis, the once-per-row process variances, and what
each filter does at an end of the reference."""

import json

import pytest

import venlora

REFERENCE = json.dumps({"axis": [0.0, 5.0, 10.0], "signal": [0.0, 5.0, 10.0]})


def run(rows, method="ekf", reference=REFERENCE):
    text = json.dumps({"series_id": "a", "rows": rows})
    return json.loads(venlora.sequence_state_space_value(text, reference, method=method))


def series(targets, first_axis=None, suffix=1):
    rows = [{"row_id": f"r{i}", "position": float(i), "target": float(v)} for i, v in enumerate(targets)]
    if first_axis is not None:
        rows[0]["reference_axis"] = first_axis
    return rows + [{"row_id": f"f{k}", "position": float(len(targets) + k)} for k in range(suffix)]


@pytest.mark.parametrize("method", ["ekf", "ukf"])
@pytest.mark.parametrize("first, start", [(1.0, 0.0), (2.5, 0.0), (2.6, 5.0), (7.4, 5.0), (9.0, 10.0), (40.0, 10.0)])
def test_without_an_axis_the_filters_start_at_the_nearest_reference_point(method, first, start):
    out = run(series([first, 6.0, 7.0]), method)
    row = out["points"][0]
    assert row["predicted_axis"] == start and row["innovation"] is None and row["observed"] == first
    # Any first target nearest the same point gives the same result.
    other = run(series([start, 6.0, 7.0]), method)
    assert other["points"][1:] == out["points"][1:] and other["log_likelihood"] == out["log_likelihood"]


@pytest.mark.parametrize("method", ["ekf", "ukf"])
def test_a_given_axis_makes_row_zero_an_update(method):
    out = run(series([6.0, 7.0], first_axis=5.0), method)
    assert out["points"][0]["innovation"] == pytest.approx(1.0)


@pytest.mark.parametrize("method", ["ekf", "ukf"])
@pytest.mark.parametrize("gap", [0.5, 1.0, 10.0])
def test_the_process_variances_are_added_once_per_row(method, gap):
    rows = [{"row_id": "a", "position": 0.0, "target": 5.0, "reference_axis": 5.0}, {"row_id": "b", "position": gap}]
    config = {"initial_axis_variance": 1.0, "initial_rate_variance": 2.0, "axis_process_variance": 0.01,
              "rate_process_variance": 0.03, "signal_observation_variance": 0.01, "sigma_point_alpha": 0.001,
              "sigma_point_beta": 2.0, "sigma_point_kappa": 0.0}
    text = json.dumps({"series_id": "a", "rows": rows})
    out = json.loads(venlora.sequence_state_space_value(text, REFERENCE, json.dumps(config), method=method))
    before, after = out["points"][0]["covariance"], out["points"][1]["covariance"]
    assert after[1][1] == pytest.approx(before[1][1] + 0.03, rel=1e-12)
    expected = before[0][0] + (before[0][1] + before[1][0]) * gap + before[1][1] * gap ** 2 + 0.01
    assert after[0][0] == pytest.approx(expected, rel=1e-12)


def test_at_an_end_the_sigma_point_filter_stays_and_the_extended_one_comes_back():
    rows = series([5, 6, 7, 8, 9, 10, 11, 12, 13, 12, 10, 8, 6], first_axis=5.0)
    axes = {method: [p["predicted_axis"] for p in run(rows, method)["points"]] for method in ("ekf", "ukf")}
    # Both are held at the end (10) while the targets lie at or beyond its signal.
    assert axes["ekf"][6:11] == [10.0] * 5 and axes["ukf"][6:11] == [10.0] * 5
    assert all(a == 10.0 for a in axes["ukf"][11:])  # for good
    assert axes["ekf"][11] < 10.0 and axes["ekf"][12] < axes["ekf"][11]  # back inside once a target falls short


def test_a_wider_sigma_point_spread_comes_back_from_an_end():
    rows = series([5, 6, 7, 8, 9, 10, 11, 12, 13, 12, 10, 8, 6], first_axis=5.0)
    config = {"initial_axis_variance": 1.0, "initial_rate_variance": 1.0, "axis_process_variance": 0.001,
              "rate_process_variance": 0.001, "signal_observation_variance": 0.01, "sigma_point_alpha": 0.5,
              "sigma_point_beta": 2.0, "sigma_point_kappa": 0.0}
    text = json.dumps({"series_id": "a", "rows": rows})
    out = json.loads(venlora.sequence_state_space_value(text, REFERENCE, json.dumps(config), method="ukf"))
    axes = [p["predicted_axis"] for p in out["points"]]
    assert axes[6:11] == [10.0] * 5 and [round(a, 2) for a in axes[11:13]] == [9.4, 8.71]
