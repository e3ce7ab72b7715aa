"""What docs/forecasting.md says of the sigma-point filter at a knot, of the
Viterbi path under a smoothness penalty and of where suffix rows fall."""

import itertools
import json
from pathlib import Path

import numpy as np
import pytest

import venlora

CONFIG = dict(initial_axis_variance=1.0, initial_rate_variance=1.0, axis_process_variance=0.001,
              rate_process_variance=0.001, signal_observation_variance=0.01, sigma_point_alpha=0.001,
              sigma_point_beta=2.0, sigma_point_kappa=0.0)
CURVE = json.dumps({"axis": [0.0, 1.0, 2.0, 3.0, 4.0], "signal": [0.0, 1.0, 4.0, 9.0, 16.0]})
ROWS = ([{"row_id": f"r{i}", "position": float(i), "target": v} for i, v in enumerate([1.0, 2.2, 4.1, 6.5, 9.0])]
        + [{"row_id": "f1", "position": 5.0}, {"row_id": "f2", "position": 6.0}])


def sigma_point(alpha):
    return json.loads(venlora.sequence_state_space_value(json.dumps({"series_id": "a", "rows": ROWS}), CURVE,
                                                         json.dumps(dict(CONFIG, sigma_point_alpha=alpha)),
                                                         method="ukf"))["points"]


def test_the_default_sigma_points_leave_the_curve_at_a_knot_and_stick_at_the_end():
    points = sigma_point(0.001)
    predicted = points[1]["observed"] - points[1]["innovation"]          # the filter's predicted signal
    assert round(predicted, 2) == 1001.25                                 # the curve runs from 0 to 16
    assert [p["predicted_axis"] for p in points[3:]] == [4.0] * 4
    wide = sigma_point(0.5)
    assert [round(p["observed"] - p["innovation"], 2) for p in wide[1:5]] == [3.0, 3.04, 5.03, 6.47]
    assert all(p["predicted_axis"] < 4.0 for p in wide)


EVERY_PATH = np.array(list(itertools.product(range(5), repeat=6)))


def test_the_smoothness_penalty_makes_the_path_stepwise_not_the_cheapest():
    rng = np.random.default_rng(0)
    more, worst = 0, (0.0, 0.0)
    config = json.dumps({"emission_scale": 1.0, "student_t_df": 4.0, "transition_penalty": 0.1,
                         "smoothness_penalty": 1.0, "start_penalty": 0.0})
    for _ in range(300):
        signal, targets = rng.uniform(0, 10, 5), rng.uniform(0, 10, 5)
        rows = [{"row_id": f"r{i}", "position": float(i), "target": float(targets[i])} for i in range(5)]
        rows.append({"row_id": "f", "position": 5.0})
        result = json.loads(venlora.sequence_reference_path_viterbi_value(
            json.dumps({"series_id": "a", "rows": rows}),
            json.dumps({"axis": [0.0, 1.0, 2.0, 3.0, 4.0], "signal": signal.tolist()}), config))
        emission = 2.5 * np.log1p((targets[:, None] - signal[None, :]) ** 2 / 4.0)

        def cost(paths):
            steps = np.diff(paths, axis=1).astype(float)
            return (emission[np.arange(5), paths[:, :5]].sum(axis=1) + 0.1 * np.sum(steps ** 2, axis=1)
                    + np.sum(np.diff(steps, axis=1) ** 2, axis=1))

        cheapest = cost(EVERY_PATH).min()
        chosen = cost(np.array([[int(p["axis"]) for p in result["points"]]]))[0]
        assert result["score"] == pytest.approx(chosen, rel=1e-12)
        if chosen > cheapest + 1e-9:
            more += 1
            worst = max(worst, (chosen, cheapest), key=lambda w: w[0] - w[1])
    assert more == 85 and (round(worst[0], 2), round(worst[1], 2)) == (13.01, 7.66)


@pytest.mark.parametrize("transition,viterbi,mean", [(0.0, [-1.0, -1.0], [5.0, 5.0]),
                                                      (0.01, [2.0, 2.0], [4.32, 4.83])])
def test_suffix_rows_fall_by_the_move_costs_alone(transition, viterbi, mean):
    reference = json.dumps({"axis": [float(a) for a in range(-1, 12)], "signal": [10.0 * a for a in range(-1, 12)]})
    rows = ([{"row_id": f"r{i}", "position": float(i), "target": 10.0 * i} for i in range(3)]
            + [{"row_id": f"r{i}", "position": float(i)} for i in (3, 4)])
    config = json.dumps({"emission_scale": 1.0, "student_t_df": 4.0, "transition_penalty": transition,
                         "smoothness_penalty": 0.0, "start_penalty": 0.0})
    series = json.dumps({"series_id": "a", "rows": rows})
    path = json.loads(venlora.sequence_reference_path_viterbi_value(series, reference, config))["points"]
    posterior = json.loads(venlora.sequence_reference_path_posterior_mean_value(series, reference, config))["points"]
    assert [p["axis"] for p in path[:3]] == [0.0, 1.0, 2.0]
    assert [p["axis"] for p in path[3:]] == viterbi                       # the first point, or the last known
    assert [round(p["axis"], 2) for p in posterior[3:]] == mean           # toward the middle, 5.0


def places(method, axis_unit=1.0, position_unit=1.0):
    """The knot case's places with sigma_point_alpha 0.5, the axis and the positions
    in other units and every variance taken in them, brought back."""
    rows = [dict(r, position=r["position"] * position_unit) for r in ROWS]
    rate = (axis_unit / position_unit) ** 2
    config = dict(CONFIG, sigma_point_alpha=0.5, initial_axis_variance=axis_unit ** 2,
                  axis_process_variance=0.001 * axis_unit ** 2, initial_rate_variance=rate,
                  rate_process_variance=0.001 * rate)
    curve = json.loads(CURVE)
    curve["axis"] = [a * axis_unit for a in curve["axis"]]
    out = json.loads(venlora.sequence_state_space_value(json.dumps({"series_id": "a", "rows": rows}),
                                                        json.dumps(curve), json.dumps(config), method))
    return np.array([p["predicted_axis"] for p in out["points"]]) / axis_unit


@pytest.mark.parametrize("method", ["ekf", "rts", "ukf"])
def test_the_state_variance_floors_follow_the_units_of_the_axis_and_the_positions(method):
    base = places(method)
    for axis_unit, position_unit in ((1e-6, 1.0), (1.0, 1e6), (1e-6, 1e-6), (1e-9, 1.0), (1.0, 1e-9)):
        assert np.max(np.abs(places(method, axis_unit, position_unit) - base)) < 1e-13
    page = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
    assert ("the axis × 1e-6 or the positions × 1e6, with the variances taken in those units, give the places of "
            "unit 1 to 1e-13 with \"ekf\", \"rts\" and \"ukf\"") in page
