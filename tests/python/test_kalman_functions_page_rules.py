"""What docs/forecasting.md says of the Kalman functions' JSON, their forecast
variances and start, and of the automatic Kalman forecasters' holdout and grids."""

import datetime
import json

import numpy as np
import pytest

import venlora

# The Nile's annual flow at Aswan, 1871-1970.
NILE = [1120, 1160, 963, 1210, 1160, 1160, 813, 1230, 1370, 1140, 995, 935, 1110, 994, 1020, 960, 1180, 799, 958,
        1140, 1100, 1210, 1150, 1250, 1260, 1220, 1030, 1100, 774, 840, 874, 694, 940, 833, 701, 916, 692, 1020, 1050,
        969, 831, 726, 456, 824, 702, 1120, 1100, 832, 764, 821, 768, 845, 864, 862, 698, 845, 744, 796, 1040, 759,
        781, 865, 845, 944, 984, 897, 822, 1010, 771, 676, 649, 846, 812, 742, 801, 1040, 860, 874, 848, 890, 744, 749,
        838, 1050, 918, 986, 797, 923, 975, 815, 1020, 906, 901, 1170, 912, 746, 919, 718, 714, 740]
NILE = [float(v) for v in NILE]


def test_local_level_members_variance_and_likelihood():
    q, r = 1469.1, 15099.0
    out = json.loads(venlora.utility_local_level_kalman_filter(NILE, q, r, horizon=3))
    assert sorted(out) == ["diagnostics", "estimates", "final_state", "forecast", "forecast_distribution",
                           "smoothed_states"]
    assert len(out["estimates"]) == 99 and out["estimates"][0]["observed"] == NILE[1]
    assert out["estimates"][0]["prior_level"] == NILE[0] and out["estimates"][0]["prior_variance"] == r + q
    final = out["final_state"]["variance"]
    for h, step in enumerate(out["forecast_distribution"], start=1):
        assert step["variance"] == pytest.approx(final + h * q + r, rel=1e-12)
        z = out["diagnostics"]["interval_z"]
        assert step["upper"] == pytest.approx(step["mean"] + z * np.sqrt(step["variance"]), rel=1e-12)
    assert round(out["diagnostics"]["log_likelihood"], 4) == -632.5456
    assert sum(e["log_likelihood"] for e in out["estimates"]) == pytest.approx(out["diagnostics"]["log_likelihood"])


def test_statsmodels_exact_diffuse_likelihood_is_the_same():
    sm = pytest.importorskip("statsmodels.api")
    model = sm.tsa.UnobservedComponents(np.array(NILE), "local level")
    assert model.param_names == ["sigma2.irregular", "sigma2.level"]
    assert round(model.loglike([15099.0, 1469.1]), 4) == -632.5377
    model.ssm.initialize_diffuse()
    assert model.loglike([15099.0, 1469.1]) == pytest.approx(-632.5456251, abs=1e-6)
    fitted = model.smooth([15099.0, 1469.1])
    assert (round(fitted.aic, 2), round(fitted.bic, 2)) == (1271.09, 1278.88)


@pytest.mark.parametrize("call, k", [
    (lambda: venlora.utility_local_level_kalman_filter(NILE, 1469.1, 15099.0), 2),
    (lambda: venlora.utility_kalman_filter(NILE), 3),
])
def test_information_criteria_count_the_variances_and_the_scored_steps(call, k):
    d = json.loads(call())["diagnostics"]
    assert d["observation_count"] == 100 and d["fitted_count"] == 99
    assert d["aic"] == pytest.approx(2 * k - 2 * d["log_likelihood"], rel=1e-14)
    assert d["bic"] == pytest.approx(k * np.log(99) - 2 * d["log_likelihood"], rel=1e-14)
    if k == 2:
        assert (round(d["aic"], 2), round(d["bic"], 2)) == (1269.09, 1274.28)


def test_trend_model_start_variance_and_interval_half_width():
    out = json.loads(venlora.utility_kalman_filter([10.0, 12.0, 14.0], horizon=3, interval_z=1.2816))
    assert [round(v, 2) for v in out["forecast"]] == [14.66, 15.97, 17.29]
    q_level, q_trend, r = 0.05, 0.005, 1.0
    assert np.allclose(out["estimates"][0]["prior_covariance"], [[r + r + q_level, r], [r, r + q_trend]], atol=1e-15)
    p = np.array(out["final_state"]["covariance"])
    for k, step in enumerate(out["forecast_distribution"], start=1):
        variance = (k * k * p[1, 1] + 2 * k * p[0, 1] + p[0, 0] + k * q_level
                    + q_trend * (k - 1) * k * (2 * k - 1) / 6 + r)
        assert step["variance"] == pytest.approx(variance, rel=1e-12)
        assert step["mean"] - step["lower"] == pytest.approx(1.2816 * np.sqrt(variance), rel=1e-12)


def frame(series):
    start = datetime.date(1871, 1, 1)
    return venlora.ForecastFrame([(name, (start + datetime.timedelta(days=d)).isoformat(), v)
                                  for name, values in series.items() for d, v in enumerate(values)], "D")


def test_automatic_grids_are_absolute_and_one_row_series_fail_the_search():
    auto = venlora.AutoLocalLevelKalmanForecaster()
    auto.fit(frame({"nile": NILE}))
    metadata = json.loads(auto.metadata_json())
    assert metadata["selected_params"] == {"level_process_variance": 0.1, "observation_variance": 2.0}
    assert len(metadata["validation_scores"]) == 16
    assert round(auto.predict(1).predictions()[0][4], 1) == 821.3
    likelihood = venlora.LocalLevelKalmanForecaster(level_process_variance=1469.1, observation_variance=15099.0)
    likelihood.fit(frame({"nile": NILE}))
    assert round(likelihood.predict(1).predictions()[0][4], 1) == 798.4
    with pytest.raises(ValueError) as caught:
        venlora.AutoLocalLevelKalmanForecaster().fit(frame({"nile": NILE, "one": [5.0]}))
    assert str(caught.value) == "invalid input: auto_local_level_kalman validation score must be finite"
    plain = venlora.LocalLevelKalmanForecaster()
    plain.fit(frame({"nile": NILE, "one": [5.0]}))
    assert plain.predict(1).predictions()[1][4] == 5.0


@pytest.mark.parametrize("rows,holdout", [(4, 1), (30, 6), (100, 12), (200, 12)])
def test_automatic_kalman_holdout_is_a_fifth_of_each_series_up_to_twelve(rows, holdout):
    y = list(10 + np.cumsum(np.random.default_rng(rows).normal(size=rows)))
    auto = venlora.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[0.5], observation_variance_grid=[1.0])
    auto.fit(frame({"s": y}))
    (score,) = json.loads(auto.metadata_json())["validation_scores"]
    out = json.loads(venlora.utility_local_level_kalman_filter(y[:rows - holdout], 0.5, 1.0, horizon=holdout))
    assert score["mse"] == pytest.approx(np.mean((np.array(out["forecast"]) - y[rows - holdout:]) ** 2), rel=1e-12)
