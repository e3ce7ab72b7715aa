"""docs/errors.md's table of exceptions by family holds: each cell is the type
that one real call of that kind raises on the class its row names, and the
thread-bound models' refusal escapes `except Exception`."""

import datetime
import re
import threading
from pathlib import Path

import numpy as np
import pytest

from venlora import _native as v

PAGE = Path(__file__).resolve().parents[2] / "docs" / "errors.md"
KINDS = ["wrong argument type", "invalid value", "used before fit", "file missing", "file damaged",
         "file not writable"]


def day_frame():
    start = datetime.date(2024, 1, 1)
    return v.ForecastFrame([("a", (start + datetime.timedelta(days=d)).isoformat(), float(d % 7)) for d in range(40)],
                           "D")


def fitted_regressor():
    x = np.random.default_rng(0).standard_normal((30, 2))
    model = v.VenloraRegressor(n_estimators=2)
    model.fit_arrays(x, np.ascontiguousarray(x[:, 0]))
    return model


def fitted_naive():
    model = v.NaiveForecaster()
    model.fit(day_frame())
    return model


def fitted_node2vec():
    model = v.Node2VecEncoder(dim=4, walks_per_node=2, epochs=1)
    model.fit(3, [(0, 1), (1, 2)])
    return model


def spatial_weights():
    return v.SpatialWeights(3, 3, [0, 1, 2], [1, 2, 0], [1.0, 1.0, 1.0])


def fitted_spatial_lag():
    rng = np.random.default_rng(1)
    n = 25
    rows = [i for i in range(n) for j in (i - 1, i + 1) if 0 <= j < n]
    cols = [j for i in range(n) for j in (i - 1, i + 1) if 0 <= j < n]
    weights = v.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))
    x = rng.standard_normal((n, 1))
    model = v.SpatialLagRegressor()
    model.fit(x, np.ascontiguousarray(x[:, 0] + 0.1 * rng.standard_normal(n)), weights)
    return model


def fitted_dcrnn():
    target = np.ascontiguousarray(np.sin(np.arange(40.0)).reshape(20, 2))  # 20 steps of 2 nodes
    frame = v.GraphTemporalFrame.from_numpy(["a", "b"], list(range(20)), target, [0, 1, 2], [1, 0], [1.0, 1.0], 1,
                                            "hourly")
    model = v.DCRNNForecaster(hidden_size=2, epochs=1)
    model.fit(frame)
    return model


def write(folder, name, text):
    path = folder / name
    path.write_text(text)
    return str(path)


# One call of each kind per row, keyed by the row's page; `f` is a scratch folder.
PROBES = {
    "booster": {
        "wrong argument type": lambda f: v.VenloraRegressor(n_estimators="many"),
        "invalid value": lambda f: v.VenloraRegressor(learning_rate=-1.0),
        "used before fit": lambda f: v.VenloraRegressor().predict([[0.0]]),
        "file missing": lambda f: v.VenloraRegressor.load(str(f / "absent.json")),
        "file damaged": lambda f: v.VenloraRegressor.load(write(f, "bad.json", "{not json")),
        "file not writable": lambda f: fitted_regressor().save(str(f / "no" / "m.json")),
    },
    "forecasting": {
        "wrong argument type": lambda f: v.ForecastFrame([], 7),
        "invalid value": lambda f: v.ETSForecaster(alpha=2.0),
        "used before fit": lambda f: v.ETSForecaster().predict(3),
        "file missing": lambda f: v.NaiveForecaster.load(str(f / "absent.json")),
        "file damaged": lambda f: v.NaiveForecaster.load(write(f, "bad.json", "{not json")),
        "file not writable": lambda f: fitted_naive().save(str(f / "no" / "m.json")),
    },
    "geostats": {
        "wrong argument type": lambda f: v.NearestNeighborGPRegressor(n_neighbors="four"),
        "invalid value": lambda f: v.NearestNeighborGPRegressor(range=-1.0),
        "used before fit": lambda f: v.NearestNeighborGPRegressor().predict(np.zeros((1, 2))),
    },
    "graph": {
        "wrong argument type": lambda f: v.Node2VecEncoder().fit(3, np.array([[0, 1], [1, 2]])),
        "invalid value": lambda f: v.Node2VecEncoder(dim=0),
        "used before fit": lambda f: v.Node2VecEncoder().encode(),
        "file missing": lambda f: v.Node2VecEncoder.load_artifact_json(str(f / "absent.json")),
        "file damaged": lambda f: v.Node2VecEncoder.load_artifact_json(write(f, "bad.json", "{not json")),
        "file not writable": lambda f: fitted_node2vec().save_artifact_json(str(f / "no" / "m.json")),
    },
    "neural": {
        "wrong argument type": lambda f: v.NeuralPanelForecaster(n_lags="eight"),
        "invalid value": lambda f: v.NeuralPanelForecaster(epochs=0),
        "used before fit": lambda f: v.NeuralPanelForecaster().predict(3),
        "file damaged": lambda f: v.NeuralPanelForecaster.from_json("{not json"),
    },
    "spatial_econ": {
        "wrong argument type": lambda f: v.SpatialLagRegressor(backend=3),
        "invalid value": lambda f: v.SpatialWeights(3, 3, [0], [5], [1.0]),
        "used before fit": lambda f: v.SpatialLagRegressor().predict(np.zeros((3, 1)), spatial_weights()),
        "file missing": lambda f: v.SpatialLagRegressor.load(str(f / "absent.json")),
        "file damaged": lambda f: v.SpatialLagRegressor.load(write(f, "bad.json", "{not json")),
        "file not writable": lambda f: fitted_spatial_lag().save(str(f / "no" / "m.json")),
    },
    "geo_st": {
        "wrong argument type": lambda f: v.DCRNNForecaster(epochs="many"),
        "invalid value": lambda f: v.DCRNNForecaster(epochs=0),
        "used before fit": lambda f: v.DCRNNForecaster().predict(3),
        "file missing": lambda f: v.DCRNNForecaster.load(str(f / "absent.json")),
        "file damaged": lambda f: v.DCRNNForecaster.load(write(f, "bad.json", "{not json")),
        "file not writable": lambda f: fitted_dcrnn().save(str(f / "no" / "m.json")),
    },
}


def table():
    rows = {}
    for line in PAGE.read_text().splitlines():
        found = re.match(r"\| \[[^]]+\]\((\w+)\.md\)[^|]*\|(.*)\|$", line)
        if found:
            cells = [cell.strip().strip("`") for cell in found.group(2).split("|")]
            rows[found.group(1)] = dict(zip(KINDS, cells, strict=True))
    return rows


def test_the_table_has_a_row_per_probed_family():
    assert set(table()) == set(PROBES)


@pytest.mark.parametrize("family", sorted(PROBES))
def test_each_cell_is_what_the_call_raises(family, tmp_path):
    row, probes = table()[family], PROBES[family]
    assert {kind for kind, cell in row.items() if cell != "—"} == set(probes)
    raised = {}
    for kind, call in probes.items():
        with pytest.raises(Exception) as caught:
            call(tmp_path)
        raised[kind] = type(caught.value).__name__
    assert raised == {kind: cell for kind, cell in row.items() if cell != "—"}


@pytest.mark.parametrize("make", [v.AutoForecastModel, lambda: v.WeightedEnsembleForecaster(
    [("naive", v.NaiveForecaster(), 1.0)])], ids=["auto", "ensemble"])
def test_a_thread_bound_model_refuses_other_threads_past_except_exception(make):
    model = make()
    seen = []

    def elsewhere():
        try:
            model.predict(3)
        except Exception as error:
            seen.append(("Exception", type(error).__name__))
        except BaseException as error:  # the internal-failure exception, as the page says
            seen.append(("BaseException", type(error).__name__, "is unsendable, but sent to another thread" in
                         str(error)))

    worker = threading.Thread(target=elsewhere)
    worker.start()
    worker.join()
    assert seen == [("BaseException", "NativeInternalError", True)]
    assert "NativeInternalError" in PAGE.read_text()
    with pytest.raises(ValueError):
        model.predict(3)  # still usable, and unfitted, on its own thread


def naive_forecast():
    return fitted_naive().predict(2)


ROWS = [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]

# The page's list of calls that take a list of tuples: (call with one tuple one item short, the argument's name,
# the same call with that tuple given as a list).
TUPLE_CALLS = {
    "edges": (lambda item: v.Node2VecEncoder(epochs=1).fit(3, [(0, 1), item]), (1, 2)),
    "typed edges": (lambda item: v.HeteroGraphSageEncoder(2, 1).fit(3, [(0, 1, 0), item], ROWS), (1, 2, 0)),
    "edge_type_triples": (lambda item: v.HinSageEncoder(2, 1, [item]), (0, 0, 0)),
    "pairs": (lambda item: v.StandaloneGraphSageLinkPredictor(2).predict_scores(ROWS, [item]), (0, 1)),
    "custom_seasonalities": (lambda item: v.NeuralPanelForecaster(custom_seasonalities=[item]), ("monthly", 30.5, 3, None)),
    "asset_rows": (lambda item: v.rank_scored_assets_value([item], 2, [[0.5, 0.5], [0.5, 0.5]], 0.5), ("a", 0.1, 0.2)),
    "decisions": (lambda item: v.portfolio_summary_value([item]), ("long", 0.5, 0.1, 0.2)),
    "coordinates": (lambda item: v.KrigingForecaster([item]), ("a", 0.0, 0.0)),
    "observations": (lambda item: v.utility_ordinary_kriging_predict([item], [(1.0, 1.0)]), (0.0, 0.0, 1.0)),
    "intervals": (lambda item: v.prob_weighted_interval_score_value([1.0], [1.0], [item]), (0.2, 0.0, 2.0)),
    "members": (lambda item: v.WeightedEnsembleForecaster([item]), ("naive", v.NaiveForecaster(), 1.0)),
    "actuals": (lambda item: v.forecast_evaluate_metrics(naive_forecast(), [item]), ("a", "2024-02-10", 1.0, None)),
}


@pytest.mark.parametrize("name", sorted(TUPLE_CALLS))
def test_a_tuple_of_the_wrong_length_is_a_value_error_naming_no_argument(name):
    call, item = TUPLE_CALLS[name]
    with pytest.raises(ValueError) as short:
        call(item[:-1])
    assert str(short.value) == f"expected tuple of length {len(item)}, but got tuple of length {len(item) - 1}"
    with pytest.raises(TypeError, match=r"^argument '\w+': 'list' object cannot be converted to 'tuple'$"):
        call(list(item))


@pytest.mark.parametrize("name, item", [("events", ("holiday",)), ("custom_seasonalities", ("monthly", 30.5))])
def test_the_piecewise_models_tuples_of_the_wrong_length_are_type_errors_naming_the_argument(name, item):
    with pytest.raises(TypeError) as caught:
        v.PiecewiseLinearSeasonalForecaster(**{name: [item]})
    assert str(caught.value).startswith(f"argument '{name}': expected tuple of length ")
