"""The rules that docs/forecasting.md states about frames, metrics, folds,
ensembles, result texts, the sequence functions and the thread pool, each
checked by running the call."""

import datetime
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import venlora

START = datetime.date(2024, 1, 1)


def daily(values, series="s"):
    return venlora.ForecastFrame([(series, (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                  for d, v in enumerate(values)], "D")


def test_frames_sort_rows_and_store_an_empty_id_as_single():
    frame = venlora.ForecastFrame([("b", "2024-01-02", 1.0), ("a", "2024-01-02", 2.0), ("b", "2024-01-01", 3.0),
                                   ("", "2024-01-01", 4.0), ("__single__", "2024-01-02", 5.0)], "D")
    assert frame.rows() == [("__single__", "2024-01-01T00:00:00", 4.0), ("__single__", "2024-01-02T00:00:00", 5.0),
                            ("a", "2024-01-02T00:00:00", 2.0), ("b", "2024-01-01T00:00:00", 3.0),
                            ("b", "2024-01-02T00:00:00", 1.0)]
    assert frame.series_ids() == ["__single__", "a", "b"]


@pytest.mark.parametrize("rows,allow_irregular,text", [
    ([("a", "2024-01-01", 1.0), ("a", "2024-01-01", 2.0)], False,
     "duplicate forecast timestamp 2024-01-01 00:00:00 for series a"),
    ([("a", "2024-01-01", 1.0), ("a", "2024-01-01", 2.0)], True,
     "duplicate forecast timestamp 2024-01-01 00:00:00 for series a"),
    ([("", "2024-01-01", 1.0), ("__single__", "2024-01-01", 2.0)], False,
     "duplicate forecast timestamp 2024-01-01 00:00:00 for series __single__"),
])
def test_a_repeated_series_and_timestamp_is_refused(rows, allow_irregular, text):
    with pytest.raises(ValueError) as caught:
        venlora.ForecastFrame(rows, "D", allow_irregular=allow_irregular)
    assert str(caught.value) == "invalid input: " + text


@pytest.mark.parametrize("frequency,stamps", [
    ("D", ["2024-01-01T06:00", "2024-01-02T06:00"]), ("H", ["2024-01-01T06:30", "2024-01-01T07:30"]),
    ("W", ["2024-01-03", "2024-01-10"]),  # Wednesdays
])
def test_regular_means_evenly_spaced_not_aligned(frequency, stamps):
    venlora.ForecastFrame([("a", t, float(i)) for i, t in enumerate(stamps)], frequency)


@pytest.mark.parametrize("stamps", [["2024-01-01", "2024-01-03"], ["2024-01-01T06:00", "2024-01-02T07:00"]])
def test_a_missing_step_or_another_time_of_day_is_irregular(stamps):
    with pytest.raises(ValueError, match="^invalid input: irregular forecast frequency for series a between "):
        venlora.ForecastFrame([("a", t, float(i)) for i, t in enumerate(stamps)], "D")


def test_mase_seasonality_zero_is_refused():
    forecast = venlora.ForecastResult([("a", "2024-01-05", 1, "m", 3.0)])
    actuals = [("a", "2024-01-05", 1, 1.0)]
    training = [("a", "2024-01-01", 1, 1.0), ("a", "2024-01-02", 1, 2.0)]
    for call in (lambda: venlora.ForecastMetricSet.evaluate(forecast, actuals, training, mase_seasonality=0),
                 lambda: venlora.forecast_evaluate_metrics(forecast, actuals, training, 0)):
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == "invalid input: MASE seasonality must be positive"


def test_wrmsse_tuples_and_normalised_weights():
    series = [("a", [0.0, 0.0, 1.0, 3.0, 2.0], [2.0, 4.0], [3.0, 3.0], 2.0),   # leading zeros kept
              ("b", [1.0, 2.0, 4.0], [5.0], [4.0], 6.0)]
    out = json.loads(venlora.wrmsse_value(series))
    weights = np.array([s[4] for s in series])
    rmsse = [math.sqrt(np.mean((np.array(a) - np.array(f)) ** 2) / np.mean(np.diff(t) ** 2))
             for _, t, a, f, _ in series]
    assert [row["rmsse"] for row in out["series"]] == pytest.approx(rmsse)
    assert [row["normalized_weight"] for row in out["series"]] == pytest.approx(weights / weights.sum())
    assert out["wrmsse"] == pytest.approx(float(weights / weights.sum() @ rmsse))
    assert list(out["series"][0]) == ["contribution", "normalized_weight", "rmsse", "scale", "series_id", "weight"]
    repeated = json.loads(venlora.wrmsse_value([("a",) + s[1:] for s in series]))
    assert [row["series_id"] for row in repeated["series"]] == ["a", "a"]
    assert repeated["wrmsse"] == pytest.approx(out["wrmsse"])


@pytest.mark.parametrize("options,text", [
    ({"horizon": 5}, "rolling-origin split requires more than 5 distinct timestamps for horizon 5, got 5"),
    ({"horizon": 6}, "rolling-origin split requires more than 6 distinct timestamps for horizon 6, got 5"),
    ({"horizon": 2, "min_train_size": 4},
     "rolling-origin split produced no folds: 5 timestamps cannot satisfy min_train_size 4 and horizon 2"),
])
def test_splitter_refusals(options, text):
    with pytest.raises(ValueError) as caught:
        venlora.RollingOriginSplitter(**options).split(daily(range(5)))
    assert str(caught.value) == "invalid input: " + text


def test_one_fold_without_a_mase_scale_ends_the_backtest():
    frame = daily([5.0] * 6 + [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])   # the first fold trains on a constant
    early = venlora.RollingOriginSplitter(horizon=2, step=2, min_train_size=4)
    with pytest.raises(ValueError, match="^invalid input: MASE scale must be non-zero$"):
        venlora.RollingOriginBacktester(early, mase_seasonality=1).run_naive(venlora.NaiveForecaster(), frame)
    late = venlora.RollingOriginSplitter(horizon=2, step=2, min_train_size=8)
    result = venlora.RollingOriginBacktester(late, mase_seasonality=1).run_naive(venlora.NaiveForecaster(), frame)
    per_fold = [fold.metrics.mase for fold in result.folds]
    assert None not in per_fold and result.metrics.mase == pytest.approx(np.mean(per_fold))


def test_ensemble_members_are_copies_and_a_bank_is_refused():
    with pytest.raises(ValueError) as caught:
        venlora.WeightedEnsembleForecaster([("bank", venlora.AutoStatsBank(7), 1.0)])
    assert str(caught.value) == "AutoStatsBank cannot be cloned into WeightedEnsembleForecaster"
    naive, seasonal = venlora.NaiveForecaster(), venlora.SeasonalNaiveForecaster(7)
    ensemble = venlora.WeightedEnsembleForecaster([("n", naive, 1.0), ("s", seasonal, 3.0)])
    frame = daily([d % 7 + 0.1 * d for d in range(42)])
    ensemble.fit(frame)
    with pytest.raises(ValueError, match="forecaster must be fitted before predict"):
        naive.predict(1)                                      # the object passed in was not fitted
    naive.fit(frame)
    seasonal.fit(frame)
    mean = (naive.predict(1).predictions()[0][4] + 3.0 * seasonal.predict(1).predictions()[0][4]) / 4.0
    assert ensemble.predict(1).predictions()[0][4] == pytest.approx(mean)


def test_forecast_result_reads_both_json_forms():
    record = {"predictions": [{"series_id": "s", "timestamp": "2024-02-12T00:00:00", "horizon": 1, "model": "m",
                               "mean": 1.5}],
              "intervals": [{"series_id": "s", "timestamp": "2024-02-12T00:00:00", "horizon": 1, "model": "m",
                             "level": 0.9, "lower": 1.0, "upper": 2.0}]}
    result = venlora.ForecastResult.from_json(json.dumps(record))
    assert result.predictions() == [("s", "2024-02-12T00:00:00", 1, "m", 1.5)]
    tabular = json.loads(result.to_json())
    assert list(tabular) == ["columns", "records"]
    assert tabular["records"][0]["prediction_lower_p90"] == 1.0 and tabular["records"][0]["prediction_upper_p90"] == 2.0
    assert venlora.ForecastResult.from_json(result.to_json()).to_json() == result.to_json()
    bare = venlora.ForecastResult.from_json(json.dumps({"predictions": record["predictions"]}))
    assert bare.predictions() == result.predictions() and "prediction_lower_p90" not in bare.columns()


REFERENCE = json.dumps({"axis": [-1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0],
                        "signal": [-10.0, 0.0, 10.0, 20.0, 30.0, 40.0, 50.0]})


def test_without_a_reference_axis_row_zero_is_not_scored():
    known = [{"row_id": f"r{i}", "position": float(i), "target": 10.0 * i + (0.5 if i == 0 else 0.0)} for i in range(3)]
    suffix = [{"row_id": "r3", "position": 3.0}]
    for first, scored in ((known[0], [1, 2]), (dict(known[0], reference_axis=0.0), [0, 1, 2])):
        series = {"series_id": "a", "rows": [first] + known[1:] + suffix}
        out = json.loads(venlora.sequence_state_space_value(json.dumps(series), REFERENCE))
        points = out["points"]
        assert [i for i, p in enumerate(points) if p["innovation"] is not None] == scored
        total = sum(-0.5 * (points[i]["innovation"] ** 2 / points[i]["innovation_variance"]
                            + math.log(2 * math.pi * points[i]["innovation_variance"])) for i in scored)
        assert out["log_likelihood"] == pytest.approx(total)


def blend_rows(*values):
    return [{"series_id": "s", "row_id": f"r{i}", "value": v} for i, v in enumerate(values)]


def test_blend_candidates_that_share_a_name_share_its_weight():
    candidates = json.dumps([{"name": "a", "predictions": blend_rows(1.0, 2.0)},
                             {"name": "a", "predictions": blend_rows(3.0, 4.0)},
                             {"name": "b", "predictions": blend_rows(10.0, 10.0)}])
    fixed = json.loads(venlora.sequence_blend_value(candidates, weights_json='{"a": 0.5, "b": 0.1}'))
    assert [p["value"] for p in fixed["predictions"]] == pytest.approx([0.5 * (1 + 3) + 1.0, 0.5 * (2 + 4) + 1.0])
    assert fixed["weights"] == {"a": 0.5, "b": 0.1}
    derived = json.loads(venlora.sequence_blend_value(candidates, actuals_json=json.dumps(blend_rows(2.0, 3.0)),
                                                      mode="validation"))
    w = derived["weights"]
    assert [p["value"] for p in derived["predictions"]] == pytest.approx([w["a"] * 4.0 + w["b"] * 10.0,
                                                                          w["a"] * 6.0 + w["b"] * 10.0])


@pytest.mark.parametrize("shift", [0.0, 1e6])
@pytest.mark.parametrize("unit", [1e-160, 1e-6, 1.0, 1e6, 1e155])
def test_validation_weights_floor_an_exact_fit_at_a_scale_free_yardstick(unit, shift):
    # Actuals 1 and 3 (variance 1), a miss of 0.1 on both rows (error 0.01):
    # the exact fit's error counts as 1e-12 of the smaller, 0.01, at any level
    # and in any unit, so it takes 1 / (1 + 1e-12) of the weight.
    actuals = json.dumps(blend_rows((shift + 1.0) * unit, (shift + 3.0) * unit))
    candidates = json.dumps([{"name": "exact", "predictions": blend_rows((shift + 1.0) * unit, (shift + 3.0) * unit)},
                             {"name": "off", "predictions": blend_rows((shift + 1.1) * unit, (shift + 3.1) * unit)}])
    w = json.loads(venlora.sequence_blend_value(candidates, actuals_json=actuals, mode="validation"))["weights"]
    assert w["exact"] == pytest.approx(1 / (1 + 1e-12), rel=1e-15)
    assert w["off"] == pytest.approx(1e-12, rel=1e-6)
    # Actuals all zero have no variance: the largest error alone.
    zeros = json.dumps(blend_rows(0.0, 0.0))
    candidates = json.dumps([{"name": "exact", "predictions": blend_rows(0.0, 0.0)},
                             {"name": "off", "predictions": blend_rows(1e-9 * unit, 1e-9 * unit)}])
    w = json.loads(venlora.sequence_blend_value(candidates, actuals_json=zeros, mode="validation"))["weights"]
    assert w["off"] == pytest.approx(1e-12 / (1 + 1e-12), rel=1e-12)


def oof_row(**change):
    row = {"group_id": "g", "row_id": "r", "actual": 1.0, "candidate_predictions": {"a": 1.0},
           "train_group_ids": ["h"]}
    row.update(change)
    return row


@pytest.mark.parametrize("rows,text", [
    ([], "invalid input: OOF meta-training rows must be nonempty"),
    ([oof_row(group_id=" ")], "invalid input: OOF group_id and row_id must be non-empty"),
    ([oof_row(row_id="")], "invalid input: OOF group_id and row_id must be non-empty"),
    ([oof_row(train_group_ids=["g"])],
     "invalid input: leakage check failed: validation group 'g' appears in its training groups"),
])
def test_the_four_oof_checks(rows, text):
    with pytest.raises(ValueError) as caught:
        venlora.sequence_validate_oof_meta_training_value(json.dumps(rows))
    assert str(caught.value) == text


def test_an_oof_value_out_of_range_is_refused_by_the_reader():
    with pytest.raises(ValueError, match="^invalid OOF rows: number out of range"):
        venlora.sequence_validate_oof_meta_training_value(json.dumps([oof_row()]).replace("1.0", "1e400", 1))


@pytest.mark.parametrize("rows", [
    [oof_row(train_group_ids=[])], [oof_row(), oof_row()], [oof_row(candidate_predictions={})],
    [oof_row(), oof_row(row_id="s", candidate_predictions={"b": 1.0})],
])
def test_the_oof_check_accepts_what_the_generator_refuses(rows):
    assert venlora.sequence_validate_oof_meta_training_value(json.dumps(rows)) is None


@pytest.mark.parametrize("change,text", [
    ({"train_group_ids": []}, "OOF train_group_ids must be nonempty"),
    ({"actuals": [{"series_id": "g1", "row_id": "r1", "value": 1.0}] * 2}, "duplicate candidate prediction row"),
    ({"candidates": []}, "OOF candidate generation requires at least one candidate"),
])
def test_the_oof_generator_refusals(change, text):
    fold = {"validation_group_id": "g1", "train_group_ids": ["g2"],
            "actuals": [{"series_id": "g1", "row_id": "r1", "value": 1.0}],
            "candidates": [{"name": "a", "predictions": [{"series_id": "g1", "row_id": "r1", "value": 0.5}]}]}
    fold.update(change)
    with pytest.raises(ValueError) as caught:
        venlora.sequence_generate_group_oof_candidate_rows_value(json.dumps(fold))
    assert str(caught.value) == "invalid input: " + text


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the thread count from /proc")
def test_the_forecasting_pool_has_venlora_num_threads_threads():
    script = """
import datetime, venlora
start = datetime.date(2024, 1, 1)
rows = [(f"s{k:02d}", (start + datetime.timedelta(days=d)).isoformat(), float((d * k) % 7) + 0.1 * d)
        for k in range(40) for d in range(60)]
venlora.AutoStatsBank(7).fit(venlora.ForecastFrame(rows, "D"))
print([line.split()[1] for line in open("/proc/self/status") if line.startswith("Threads")][0])
"""
    # oneTBB starts no more workers than the process has cores: a count above them
    # gives one thread per core.
    cores = len(os.sched_getaffinity(0))
    for threads in (1, 3, cores + 2):
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                              env=dict(os.environ, VENLORA_NUM_THREADS=str(threads)))
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == str(min(threads, cores))


def test_a_fixed_blend_past_the_double_range_is_refused_as_the_page_says():
    page = open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "forecasting.md")).read()
    message = "the blended value of row 'r1' of series 's1' is beyond the double range"
    assert " ".join(message.split()) in " ".join(page.split())
    candidates = json.dumps([{"name": n, "predictions": [{"series_id": "s1", "row_id": "r1", "value": 1.5e308}]}
                             for n in ("a", "b")])
    with pytest.raises(ValueError, match="blended value of row 'r1'"):
        venlora.sequence_blend_value(candidates, weights_json='{"a": 1, "b": 1}')
    half = json.loads(venlora.sequence_blend_value(candidates, weights_json='{"a": 0.5, "b": 0.5}'))
    assert half["predictions"][0]["value"] == 1.5e308
