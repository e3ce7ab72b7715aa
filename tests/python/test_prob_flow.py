import json
import math
import re

import numpy as np
import pytest

from machine_backends import available_backends, unavailable_message
from venlora import _native

# The stored selection lists the backends of the machine that fitted.
FIT_ONE_ROW = (
    '{"quantiles":[0.5],"sample_count":2,"location_weights":[2.0,0.0],"scale_weights":[0.0,0.0],'
    '"residual_scale":2.0,"metadata":{"architecture":"conditional_residual_sampler","backend_requested":"auto",'
    '"backend_selected":"cpu","invertible_flow":"false","quantiles":"[0.5]","sample_count":"2"},'
    '"backend":{"requested":"auto","selected":"cpu","available":'
    + json.dumps(available_backends(), separators=(",", ":")) + '}}')

WORKED = ('{"quantiles":[0.5],"sample_count":2,"location_weights":[1.0,0.0],"scale_weights":[0.0,0.0],'
          '"residual_scale":1.0,"metadata":{}}')


def invalid(text):
    return pytest.raises(ValueError, match="^" + re.escape("invalid input: " + text) + "$")


def head(**changes):
    h = json.loads(WORKED)
    h.update(changes)
    return json.dumps(h)


def test_fit_of_one_row():
    # |x| <= 1: the ridge term pins the feature weight, so the location is [r, 0].
    assert _native.prob_conditional_flow_fit_value([[0.5]], [2.0], [0.5], 2) == FIT_ONE_ROW
    h = json.loads(_native.prob_conditional_flow_fit_value([[1.0]], [0.0], [0.25, 0.75], 200, "cpu"))
    assert h["residual_scale"] == 1e-9
    assert h["metadata"]["quantiles"] == "[0.25,0.75]"
    assert h["metadata"]["sample_count"] == "200"
    assert h["backend"]["requested"] == "cpu"


def logistic_quantile(p, location, scale):
    """The reported quantile: a logistic of unit variance, clamped to 4 of its units."""
    return np.clip(np.log(p / (1 - p)) * 0.5513, -4.0, 4.0) * scale + location


M64 = 2 ** 64


def splitmix64(seed):
    """The first output of a SplitMix64 generator seeded with seed."""
    z = (seed + 0x9E3779B97F4A7C15) % M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) % M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) % M64
    return z ^ (z >> 31)


def draw_levels(i, count):
    """The levels of row i's draws: the middles of the 10000 bins that the
    mixed key of (row, draw) picks."""
    h = [splitmix64((1103515245 * i + 12345 * j + 1103725110) % M64) % 10000 for j in range(count)]
    return (np.array(h, dtype=float) + 0.5) / 10000


def test_prediction_worked_text_and_draw_levels():
    assert splitmix64(0) == 0xE220A8397B1DCDAF  # the generator's published first output
    assert _native.prob_conditional_flow_predict_value(WORKED, [[5.0]]) == (
        '{"samples":[[1.212185354496211,1.14785651742691]],"log_likelihood":[0.0],"marginal_quantiles":[[1.0]],'
        '"joint_scenario_paths":[[1.212185354496211],[1.14785651742691]],"tail_risk_metrics":'
        '{"expected_shortfall_low":1.14785651742691,"p05_mean":1.0,"p95_mean":1.0},"metrics":{}}')
    # Location 0 and scale 1: the draws are the quantile function at the draw levels.
    zero = head(location_weights=[0.0, 0.0], sample_count=3, quantiles=[0.05, 0.5, 0.95, 1e-6])
    out = json.loads(_native.prob_conditional_flow_predict_value(zero, np.array([[5.0], [7.0]])))
    np.testing.assert_allclose(out["samples"][0], logistic_quantile(draw_levels(0, 3), 0.0, 1.0), rtol=1e-15)
    np.testing.assert_allclose(draw_levels(0, 3), [0.59505, 0.56665, 0.17105])
    assert out["samples"][1][0] == pytest.approx(logistic_quantile(0.35705, 0.0, 1.0), rel=1e-15)
    wide = json.loads(_native.prob_conditional_flow_predict_value(head(location_weights=[0.0, 0.0], sample_count=50),
                                                                  [[0.0]] * 7))
    for i, row in enumerate(wide["samples"]):
        np.testing.assert_allclose(row, logistic_quantile(draw_levels(i, 50), 0.0, 1.0), rtol=1e-15)
    assert out["marginal_quantiles"][0] == [-1.6232692092144585, 0.0, 1.623269209214458, -4.0]
    assert out["joint_scenario_paths"][1] == [out["samples"][0][1], out["samples"][1][1]]


def test_prediction_metrics_with_actual_values():
    actual = 1.2
    text = _native.prob_conditional_flow_predict_value(head(quantiles=[0.1, 0.5, 0.9], sample_count=3), [[5.0]],
                                                       [actual])
    metrics = json.loads(text)["metrics"]
    assert list(metrics) == ["crps", "interval_coverage", "interval_width", "joint_path_calibration",
                             "log_likelihood_mean", "pinball_median", "tail_event_calibration"]
    z = np.log(0.1 / 0.9) * 0.5513
    levels = np.array([0.1, 0.5, 0.9])
    mq = 1 + np.array([z, 0.0, -z])
    r = actual - mq
    assert metrics["crps"] == pytest.approx(2 * np.maximum(levels * r, (levels - 1) * r).mean(), rel=1e-14)
    assert metrics["log_likelihood_mean"] == pytest.approx(-0.5 * ((actual - 1) ** 2 + np.log(2 * np.pi)), rel=1e-14)
    assert metrics["pinball_median"] == pytest.approx(0.5 * (actual - 1), rel=1e-14)
    assert metrics["interval_coverage"] == 1.0
    assert metrics["interval_width"] == pytest.approx(-2 * z, rel=1e-14)
    # The draws 1.212, 1.148 and 0.130: one of the three reaches 1.2.
    draws = 1 + logistic_quantile(draw_levels(0, 3), 0.0, 1.0)
    assert np.sum(draws >= actual) == 1
    assert metrics["joint_path_calibration"] == pytest.approx(1 / 3)
    assert metrics["tail_event_calibration"] == 0.0


def test_fit_then_predict_round_trip_and_repeats():
    rng = np.random.default_rng(9)
    hidden = rng.normal(size=(400, 3))
    residuals = hidden @ np.array([0.5, -0.2, 0.1]) + 0.05 * rng.normal(size=400)
    artifact = _native.prob_conditional_flow_fit_value(hidden, residuals, [0.05, 0.5, 0.95], 40)
    h = json.loads(artifact)
    np.testing.assert_allclose(h["location_weights"][1:], [0.5, -0.2, 0.1], atol=0.02)
    first = _native.prob_conditional_flow_predict_value(artifact, hidden, residuals)
    assert first == _native.prob_conditional_flow_predict_value(artifact, hidden.tolist(), list(residuals))
    out = json.loads(first)
    assert 0.8 < out["metrics"]["interval_coverage"] <= 1.0
    assert len(out["joint_scenario_paths"]) == 40 and len(out["joint_scenario_paths"][0]) == 400


@pytest.mark.parametrize("sigma", [0.05, 0.5, 1.0, 5.0, 50.0])
def test_the_band_covers_near_its_level_at_every_residual_scale(sigma):
    rng = np.random.default_rng(17)
    hidden = rng.normal(size=(4000, 2))
    residuals = sigma * rng.normal(size=4000)
    artifact = _native.prob_conditional_flow_fit_value(hidden, residuals, [0.1, 0.5, 0.9], 2000, "cpu")
    out = json.loads(_native.prob_conditional_flow_predict_value(artifact, hidden[:40]))
    q = np.array(out["marginal_quantiles"])
    # Fresh residuals of the same law: a unit-variance logistic band at
    # [q10, q90] holds 77 % of a Gaussian (q90 = 1.211 sd against 1.282).
    fresh = sigma * rng.normal(size=(40, 2000))
    coverage = np.mean((fresh >= q[:, :1]) & (fresh <= q[:, 2:]))
    assert abs(coverage - 0.8) < 0.05
    assert np.all(np.abs(q[:, 2] / (1.2816 * sigma) - 1) < 0.15)
    # The samples follow the reported quantiles: over the rows, the share of
    # draws below each is its level.
    samples = np.array(out["samples"])
    below = (samples[:, :, None] < q[:, None, :]).mean(axis=(0, 1))
    np.testing.assert_allclose(below, [0.1, 0.5, 0.9], atol=0.015)


def tenfold_noise(n, rng):
    """Residuals whose standard deviation grows from 1 to 10 along the one feature."""
    x = rng.uniform(0.0, 1.0, size=(n, 1))
    return x, 10.0 ** x[:, 0] * rng.standard_normal(n)


def band_by_tenth(scale, shift):
    """The 80 % band's coverage of the quietest and the loudest tenth of fresh rows, with the
    training residuals at r * scale + shift and the band brought back to unit 1."""
    rng = np.random.default_rng(0)
    x, r = tenfold_noise(2000, rng)
    artifact = _native.prob_conditional_flow_fit_value(x, r * scale + shift, [0.1, 0.5, 0.9], 1, "cpu")
    fresh, outcome = tenfold_noise(4000, rng)
    q = (np.array(json.loads(_native.prob_conditional_flow_predict_value(artifact, fresh))["marginal_quantiles"])
         - shift) / scale
    inside = (outcome >= q[:, 0]) & (outcome <= q[:, 2])
    return inside[fresh[:, 0] < 0.1].mean(), inside[fresh[:, 0] > 0.9].mean(), json.loads(artifact)


@pytest.mark.parametrize("scale, shift", [(1.0, 1e4), (1.0, -1e6), (1.0, 1e9), (1e-9, 0.0), (1e9, 0.0),
                                          (1e-6, 1e3), (1e6, 1e12)])
def test_the_band_follows_the_noise_at_any_level_and_unit_of_the_residuals(scale, shift):
    # The scale model reads the deviations from the location in units of their own root mean
    # square: residuals far from zero (whose own root mean square is mostly their level) band
    # the loudest rows as residuals near zero do.
    quiet, loud, _ = band_by_tenth(1.0, 0.0)
    assert quiet > 0.95 and 0.5 < loud < 0.6
    other_quiet, other_loud, _ = band_by_tenth(scale, shift)
    assert abs(other_quiet - quiet) <= 0.005 and abs(other_loud - loud) <= 0.005


def test_the_residual_scale_is_the_root_mean_square_of_the_deviations_from_the_location():
    rng = np.random.default_rng(4)
    hidden = rng.normal(size=(500, 2))
    for residuals in (hidden @ [0.3, -0.6] + 5.0 + rng.normal(size=500), 0.01 * rng.normal(size=500) - 2e5):
        h = json.loads(_native.prob_conditional_flow_fit_value(hidden, residuals, [0.1, 0.9], 1, "cpu"))
        location = np.column_stack([np.ones(500), hidden]) @ h["location_weights"]
        deviation_rms = np.sqrt(np.mean((residuals - location) ** 2))
        assert h["residual_scale"] == pytest.approx(deviation_rms, rel=1e-9)
        assert h["residual_scale"] < 0.5 * np.sqrt(np.mean(residuals ** 2))
    # No deviation at all (one row; residuals the location reproduces): the residuals' own root
    # mean square stands in, and 1e-9 where they are zero.
    assert json.loads(_native.prob_conditional_flow_fit_value([[0.5]], [-3.0], [0.5], 1))["residual_scale"] == 3.0
    zero = json.loads(_native.prob_conditional_flow_fit_value([[0.5], [0.2]], [0.0, -0.0], [0.5], 1))
    assert zero["residual_scale"] == 1e-9


# Every row at location 0 and scale 1, so that nothing but the draws ties rows together.
FLAT = head(location_weights=[0.0, 0.0], quantiles=[0.05, 0.5, 0.95])


def flat(rows, draws, actual=None):
    return json.loads(_native.prob_conditional_flow_predict_value(
        json.dumps({**json.loads(FLAT), "sample_count": draws}), [[0.0]] * rows, actual))


@pytest.fixture(scope="module")
def flat_300_by_500():
    return flat(300, 500)


@pytest.mark.parametrize("lag", [1, 2, 3, 20, 21])
def test_draws_of_different_rows_are_uncorrelated(flat_300_by_500, lag):
    s = np.array(flat_300_by_500["samples"])
    correlations = [np.corrcoef(s[i], s[i + lag])[0, 1] for i in range(len(s) - lag)]
    assert abs(np.mean(correlations)) < 0.1 and np.max(np.abs(correlations)) < 0.3


def test_path_totals_spread_like_independent_rows(flat_300_by_500):
    s = np.array(flat_300_by_500["samples"])
    totals = np.array(flat_300_by_500["joint_scenario_paths"]).sum(axis=1)
    np.testing.assert_allclose(totals, s.sum(axis=0), rtol=1e-12)  # path j holds draw j of every row
    independent = math.sqrt(np.sum(s.var(axis=1)))
    assert abs(totals.std() / independent - 1) < 0.1


def flat_metrics(rows, draws, actual):
    """The metrics of flat(rows, draws, actual), decoded alone: the text's last
    member, after 100,000 draws whose decoding would take most of the time."""
    text = _native.prob_conditional_flow_predict_value(
        json.dumps({**json.loads(FLAT), "sample_count": draws}), [[0.0]] * rows, actual)
    key = ',"metrics":'
    metrics, end = json.JSONDecoder().raw_decode(text, text.rindex(key) + len(key))
    assert text[end:] == "}"
    return metrics


def test_joint_calibration_on_actuals_from_the_heads_own_distribution():
    rng = np.random.default_rng(4)
    extreme = 0
    runs = 100
    for _ in range(runs):
        actual = logistic_quantile(rng.uniform(size=200), 0.0, 1.0).tolist()
        calibration = flat_metrics(200, 250, actual)["joint_path_calibration"]
        extreme += calibration in (0.0, 1.0)
    # A calibrated head puts the actual total beyond all 250 paths in about
    # 2 / 251 of the runs.
    assert extreme < 0.05 * runs


def test_a_rows_draws_are_no_short_cycle_and_far_rows_differ():
    out = flat(2101, 20)
    s = np.array(out["samples"])
    assert not np.any(np.all(s[:101] == s[2000:], axis=1))
    row = np.array(flat(1, 20000)["samples"][0])
    assert not any(np.array_equal(row[p:], row[:-p]) for p in range(1, 10001))
    # 20000 draws from 10000 equally likely bins leave about e^-2 of them unused.
    assert abs(len(np.unique(row)) / 10000 - (1 - math.exp(-2))) < 0.02


READER = [
    ("", "EOF"),
    ("null", "struct ConditionalFlowDistributionHead"),
    (WORKED[:-1] + ',"backend":null}', "struct BackendSelection"),
    (WORKED[:-1] + ',"sample_count":2}', "duplicate field `sample_count`"),
    (WORKED.replace('"quantiles"', '"Quantiles"'), "missing field `quantiles`"),
    (WORKED.replace('"sample_count":2', '"sample_count":10.0'), "invalid type"),
    (WORKED.replace('"sample_count":2', '"sample_count":1e1'), "invalid type"),
    ('[[0.5],2,[1.0,0.0],[0.0,0.0],1.0]', "invalid length 5, expected struct ConditionalFlowDistributionHead with 7 elements"),
    (WORKED + " x", "trailing characters"),
]


@pytest.mark.parametrize("text,fragment", READER)
def test_artifact_reader_refusals(text, fragment):
    with pytest.raises(ValueError) as e:
        _native.prob_conditional_flow_predict_value(text, [[1.0]])
    assert str(e.value).startswith("invalid input: ")
    assert fragment in str(e.value)


def test_artifact_reader_acceptances():
    positional = '[[0.5],2,[1.0,0.0],[0.0,0.0],1.0,{"k":"a","k":"b"}]'
    assert _native.prob_conditional_flow_predict_value(positional, [[5.0]]) == \
        _native.prob_conditional_flow_predict_value(WORKED, [[5.0]])
    extra = WORKED[:-1] + ',"other":{"deep":[[[1,{"x":null}]]]}}\n'
    deep = WORKED[:-1] + ',"other":' + "[" * 200_000 + "]" * 200_000 + "}"
    assert _native.prob_conditional_flow_predict_value(deep, [[5.0]]) == \
        _native.prob_conditional_flow_predict_value(WORKED, [[5.0]])
    assert _native.prob_conditional_flow_predict_value(extra, [[5.0]]) == \
        _native.prob_conditional_flow_predict_value(WORKED, [[5.0]])


@pytest.mark.parametrize("name", ["webgpu", "cuda"])
def test_a_recorded_accelerator_is_resolved_again_where_it_is_used(name):
    gpu = head(backend={"requested": name, "selected": name, "available": ["cpu", name]})
    # Small work runs on the CPU kernel whatever the record says.
    assert _native.prob_conditional_flow_predict_value(gpu, [[5.0]]) == \
        _native.prob_conditional_flow_predict_value(WORKED, [[5.0]])
    # The scores resolve the recorded name afresh: refused where this machine lacks it.
    if name in available_backends():
        assert _native.prob_conditional_flow_predict_value(gpu, [[5.0]], [1.0]) == \
            _native.prob_conditional_flow_predict_value(WORKED, [[5.0]], [1.0])
    else:
        with invalid(unavailable_message(name)):
            _native.prob_conditional_flow_predict_value(gpu, [[5.0]], [1.0])


PREDICT_MESSAGES = [
    (head(residual_scale=0.0), [[1.0]], None, "residual_scale must be finite and positive"),
    (head(residual_scale=-2.0), [[1.0]], [1.0], "residual_scale must be finite and positive"),
    (WORKED, [], None, "hidden must contain at least one row"),
    (WORKED, [[1.0]], [float("nan")], "actual must contain only finite values"),
    (WORKED, [[1.0]], [], "actual and hidden must have the same length"),
    (head(sample_count=2 ** 40), [[1.0]], None, "hidden rows times sample_count must be at most 33554432"),
    (head(location_weights=[]), [[1.0]], None, "linear weights must be non-empty"),
    (WORKED, [[1.0, 2.0]], None, "feature width must match fitted flow artifact"),
    # The affine kernel refuses a non-finite feature before any location exists.
    (WORKED, [[float("nan")]], None, "affine score feature rows must be finite and match parameter width"),
    (head(location_weights=[1e308, 1e308]), [[10.0]], None, "location and raw_scale must be finite"),
    (head(quantiles=[]), [[1.0]], None, "quantile index is out of bounds"),
    (head(quantiles=[0.9, 0.1]), [[1.0]], [1.0], "lower bounds must be less than or equal to upper bounds"),
]


@pytest.mark.parametrize("artifact,hidden,actual,message", PREDICT_MESSAGES)
def test_prediction_messages(artifact, hidden, actual, message):
    with invalid(message):
        _native.prob_conditional_flow_predict_value(artifact, hidden, actual)


FIT_MESSAGES = [
    (([], [], [], 0, "tpu"),
     "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
    (([], [1], [0.5], 1), "hidden and residuals must contain at least one row"),
    (([[1], [2]], [1], [0.5], 1), "hidden and residuals must have the same row count"),
    (([[float("nan")], [1, 2]], [1, 1], [0.5], 1), "hidden must have a fixed positive width"),
    (([[float("inf")]], [1], [0.5], 1), "hidden must contain only finite values"),
    (([[1]], [1], [], 1), "quantiles must contain at least one value"),
    (([[1]], [1], [0.5, 0.5], 1), "quantiles must be strictly increasing"),
    (([[1]], [1], [0.0, 0.5], 1), "alpha must be finite and in (0, 1)"),
    (([[1]], [1], [0.5], 0), "sample_count must be positive"),
]


@pytest.mark.parametrize("args,message", FIT_MESSAGES)
def test_fit_messages(args, message):
    with invalid(message):
        _native.prob_conditional_flow_fit_value(*args)


def test_fit_conversions():
    with pytest.raises(TypeError, match="^argument 'hidden': "):
        _native.prob_conditional_flow_fit_value(["ab"], [1], [0.5], 1)
    with pytest.raises(OverflowError):
        _native.prob_conditional_flow_fit_value([[1]], [1], [0.5], -1)
    with pytest.raises(TypeError, match="^argument 'artifact_json': "):
        _native.prob_conditional_flow_predict_value(b"{}", [[1]])


# The head that fit made when its scale was the residuals' own root mean square.
EARLIER_HEAD = json.dumps({
    "quantiles": [0.05, 0.5, 0.95], "sample_count": 500,
    "location_weights": [0.20762058659853266, 0.3789266296941372, -0.15253565404664846, 0.0650152915225938],
    "scale_weights": [-0.042735173348820155, -0.0015981175365100669, -0.01301804474228383, -0.053503748071858676],
    "residual_scale": 1.7518227032583304, "metadata": {}})


def test_what_the_draws_do_not_touch_is_unchanged():
    # Quantiles, likelihoods, the reported levels' means and the metrics that
    # read no draw, as they were when the draws' bins were not mixed: a head
    # of that time predicts them as it did then, and a head fitted now (its
    # scale the deviations' root mean square) keeps its own.
    import hashlib

    rng = np.random.default_rng(5)
    hidden = rng.normal(size=(300, 3))
    residuals = hidden @ [0.4, -0.1, 0.2] + rng.normal(size=300) * (1 + np.abs(hidden[:, 0]))
    artifact = _native.prob_conditional_flow_fit_value(hidden, residuals, [0.05, 0.5, 0.95], 500, "cpu")
    assert json.loads(artifact)["location_weights"] == json.loads(EARLIER_HEAD)["location_weights"]
    for head_text, digest, p05, p95 in [
            (EARLIER_HEAD, "3893f8350f5e42ddba973b1f89702410c1269f4b320a73de8d6ab150147ab08f", -2.5356882897869553,
             2.9207712153835352),
            (artifact, "5ef1600ecaa0a13ac2c99fda665c9e17b0319d34aacb6343cbf2518a0a52972f", -2.535470677276199,
             2.9205536028727774)]:
        out = json.loads(_native.prob_conditional_flow_predict_value(head_text, hidden, list(residuals)))
        kept = [out["marginal_quantiles"], out["log_likelihood"], out["tail_risk_metrics"]["p05_mean"],
                out["tail_risk_metrics"]["p95_mean"],
                {k: v for k, v in out["metrics"].items() if k != "joint_path_calibration"}]
        assert hashlib.sha256(repr(kept).encode()).hexdigest() == digest
        assert out["tail_risk_metrics"]["p05_mean"] == p05
        assert out["tail_risk_metrics"]["p95_mean"] == p95
