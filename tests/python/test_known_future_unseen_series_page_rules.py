"""The forecasting and neural pages' sentences on a known-future frame that
holds a series the model was not fitted on hold when the calls are run: that
series is left out without a word and the others forecast as without it,
while the lane panel's predict_for_lanes forecasts an unseen lane; and the
neural page's sentence on the lane panel's refusals before a fit."""

import datetime
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
START = datetime.date(2024, 1, 1)


def page(name):
    return re.sub(r"\s+", " ", (ROOT / "docs" / name).read_text())


def day(d):
    return (START + datetime.timedelta(days=d)).isoformat()


def future_of(ids, horizon=2):
    return venlora.ForecastFrame([(s, day(40 + h), 0.0) for s in ids for h in range(horizon)], "D",
                                 row_covariates=[{"x": float((40 + h) % 5)} for s in ids for h in range(horizon)])


MAKERS = {
    "NeuralPanelForecaster": lambda: venlora.NeuralPanelForecaster(future_regressors={"x": "additive"},
                                                                   backend="cpu"),
    "LaneNeuralPanelForecaster": lambda: venlora.LaneNeuralPanelForecaster(
        future_regressors={"x": "additive"}, embedding_dim=2, backend="cpu"),
    "VenloraLagForecaster": lambda: venlora.VenloraLagForecaster(
        rolling_windows=[], rolling_std_windows=[], rolling_min_windows=[], rolling_max_windows=[],
        covariate_features=["x"], n_estimators=20),
}


@pytest.mark.parametrize("kind", MAKERS)
def test_an_unseen_series_of_the_future_frame_is_left_out(kind):
    rng = np.random.default_rng(0)
    levels = {"a:b": 20.0, "c:d": 30.0}
    rows = [(s, day(d), float(level + (d % 5) + rng.standard_normal())) for s, level in levels.items()
            for d in range(40)]
    frame = venlora.ForecastFrame(rows, "D", row_covariates=[{"x": float(d % 5)} for s in levels for d in range(40)])
    model = MAKERS[kind]()
    model.fit(frame)
    fitted = model.predict_with_known_future(2, future_of(list(levels))).predictions()
    with_unseen = model.predict_with_known_future(2, future_of([*levels, "e:f"])).predictions()
    assert with_unseen == fitted and {p[0] for p in fitted} == set(levels)
    assert "A series of `frame` that the model was not fitted on is left out of the result without a word, " \
           "and the others are forecast as without it (the neural and lane panels' " \
           "`predict_with_known_future` alike)." in page("forecasting.md")
    assert "one the panel was not fitted on is left out of the result without a word, and the others are " \
           "forecast as without it. The lane panel's `predict_with_known_future` does the same, where its " \
           "`predict_for_lanes` forecasts an unseen lane from its fallback lanes." in page("neural.md")


def test_the_lane_panel_forecasts_an_unseen_lane_for_lanes():
    levels = {"a:b": 20.0, "c:d": 30.0}
    rows = [(s, day(d), float(level + np.sin(d))) for s, level in levels.items() for d in range(40)]
    model = venlora.LaneNeuralPanelForecaster(n_lags=0, embedding_dim=2, backend="cpu")
    model.fit(venlora.ForecastFrame(rows, "D"))
    unseen = model.predict_for_lanes(1, ["a:d"]).predictions()
    assert [p[0] for p in unseen] == ["a:d"] and np.isfinite(unseen[0][4])
    # The same lane in a known-future frame is not forecast: the fitted lanes are.
    known = model.predict_with_known_future(1, future_of(["a:d"], 1)).predictions()
    assert sorted(p[0] for p in known) == sorted(levels)


def test_the_lane_panel_before_a_fit_names_itself_as_the_page_says():
    model = venlora.LaneNeuralPanelForecaster(embedding_dim=2, backend="cpu")
    calls = {
        "predict_for_lanes": lambda: model.predict_for_lanes(1, ["a:b"]),
        "predict": lambda: model.predict(1),
        "predict_with_known_future": lambda: model.predict_with_known_future(1, future_of(["a:b"], 1)),
        "quantiles_json": lambda: model.quantiles_json(1),
        "quantiles_json_for_lanes": lambda: model.quantiles_json_for_lanes(1, ["a:b"]),
        "components_json": lambda: model.components_json(1),
        "history_components_json": model.history_components_json,
    }
    messages = {}
    for name, call in calls.items():
        with pytest.raises(ValueError) as info:
            call()
        messages[name] = str(info.value)
    text = page("neural.md")
    first = messages.pop("predict_for_lanes")
    assert f'`predict_for_lanes` with "{first}"' in text
    (rest,) = set(messages.values())
    names = ", ".join(f"`{n}`" for n in list(messages)[:-1]) + f" and `{list(messages)[-1]}`"
    assert f'{names} with "{rest}".' in text and "LaneNeuralPanelForecaster" in rest
