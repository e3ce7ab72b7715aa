"""What the neural and forecasting pages say of NaN targets: every neural
forecaster refuses them, the lane panel first through its lane-mean feature."""

import datetime

import numpy as np
import pytest

import venlora

LANE_MEAN = ('invalid input: forecast covariate "lane_graph_observed_lane_mean" for series a:b at '
             '2024-01-01 00:00:00 must be finite unless allow_missing_covariates is enabled')
SCALER = "invalid input: invalid argument: scaler values must be finite"


def frame(**options):
    start, t = datetime.date(2024, 1, 1), np.arange(60)
    rows = []
    for series, level in (("a:b", 5.0), ("a:c", 8.0)):
        values = level + np.sin(t / 3)
        if series == "a:b":
            values[[10, 20]] = np.nan
        rows += [(series, (start + datetime.timedelta(days=int(d))).isoformat(), float(v)) for d, v in zip(t, values)]
    return venlora.ForecastFrame(rows, "D", allow_missing_targets=True, **options)


@pytest.mark.parametrize("model, options, message", [
    (venlora.LaneNeuralPanelForecaster, {}, LANE_MEAN),
    (venlora.LaneNeuralPanelForecaster, {"allow_missing_covariates": True}, SCALER),
    (venlora.NeuralPanelForecaster, {}, SCALER),
    (venlora.NBeatsForecaster, {}, SCALER),
    (venlora.NHiTSForecaster, {}, SCALER),
])
def test_nan_targets_are_refused_by_every_neural_forecaster(model, options, message):
    with pytest.raises(ValueError) as error:
        model().fit(frame(**options))
    assert str(error.value) == message
