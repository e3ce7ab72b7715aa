import json
import math

import pytest

from venlora import _native

metrics_value = _native.competition_forecast_metrics_value


def test_worked_values():
    # sMAPE (0 + 2*2/6) / 2 = 1/3; scale mean(|2-1|, |3-2|, |4-3|) = 1; MASE = mean(0, 2) / 1 = 1.
    text = metrics_value([[1, 2, 3, 4]], [1, 2], [1, 4], 1)
    assert text == (
        '{"smape":0.3333333333333333,"mase":1.0,"smape_ratio_to_baseline":null,'
        '"mase_ratio_to_baseline":null,"owa":null}'
    )
    with_baseline = json.loads(metrics_value([[1, 2, 3, 4]], [1, 2], [1, 4], 1, 0.5, 2))
    assert with_baseline["smape_ratio_to_baseline"] == pytest.approx(2 / 3)
    assert with_baseline["mase_ratio_to_baseline"] == pytest.approx(0.5)
    assert with_baseline["owa"] == pytest.approx(7 / 12)
    assert list(with_baseline) == ["smape", "mase", "smape_ratio_to_baseline", "mase_ratio_to_baseline", "owa"]
    # A zero baseline divides by 1e-12.
    zero = json.loads(metrics_value([[1, 2, 3, 4]], [1, 2], [1, 4], 1, baseline_smape=0.0, baseline_mase=-0.0))
    assert zero["smape_ratio_to_baseline"] == pytest.approx(1e12 / 3)
    assert zero["mase_ratio_to_baseline"] == pytest.approx(1e12)


def test_scale_pools_series_longer_than_the_seasonality():
    # Only [1, 3, 6, 10] feeds the scale at s = 2: (|6-1| + |10-3|) / 2 = 6; the short series is still checked.
    doc = json.loads(metrics_value([[5, 7], [1, 3, 6, 10]], [2.0], [5.0], 2))
    assert doc["mase"] == pytest.approx(3.0 / 6.0)
    assert doc["smape"] == pytest.approx(2 * 3 / 7)
    assert json.loads(metrics_value([[1, 2]], [0, 0], [0, 0], 1))["smape"] == 0.0
    # Positions where actual and forecast are both 0 are not counted.
    assert json.loads(metrics_value([[1, 2]], [0, 1], [0, 3], 1))["smape"] == pytest.approx(1.0)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (([[1, 2]], [1], [1], 0), {"baseline_smape": 1.0}, "baseline_smape and baseline_mase must be provided together"),
        (([[1, 2]], [1], [1], 1), {"baseline_mase": 1.0, "baseline_smape": None},
         "baseline_smape and baseline_mase must be provided together"),
        (([[1, 2]], [], [], 0), {}, "invalid input: competition seasonality must be positive"),
        (([[1, 2]], [], [], 1), {}, "invalid input: competition metrics require at least one actual value"),
        (([[1, 2]], [1, 2], [1], 1), {}, "invalid input: competition actual and forecast lengths must match"),
        (([[1, 2]], [math.nan], [1], 1), {}, "invalid input: competition actual and forecast values must be finite"),
        (([[1, 2]], [1], [math.inf], 1), {}, "invalid input: competition actual and forecast values must be finite"),
        (([], [1], [1], 1), {}, "invalid input: competition MASE requires training series"),
        (([[math.nan], [1, 3, 6]], [1], [1], 1), {}, "invalid input: M-competition training values must be finite"),
        (([[1, 2], [3]], [1], [1], 2), {},
         "invalid input: M-competition MASE requires more training rows than the seasonality"),
        (([[4, 4, 4], [2, 2]], [1], [1], 1), {}, "invalid input: M-competition MASE scale is zero"),
        (([[1, 2]], [1], [1], 1), {"baseline_smape": -1e-300, "baseline_mase": 1.0},
         "invalid input: competition baseline metrics must be finite and non-negative"),
        (([[1, 2]], [1], [1], 1), {"baseline_smape": 1.0, "baseline_mase": math.nan},
         "invalid input: competition baseline metrics must be finite and non-negative"),
    ],
)
def test_messages_in_order(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        metrics_value(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, exc, prefix",
    [
        (("ab", [1], [1], 1), TypeError, "argument 'training_series': a str is not accepted where a list is expected"),
        (([1, 2], [1], [1], 1), TypeError, "argument 'training_series': 'int' object cannot be converted to 'Sequence'"),
        (([["1"]], [1], [1], 1), TypeError, "argument 'training_series': "),
        (([[1]], None, [1], 1), TypeError, "argument 'actuals': "),
        (([[1]], [1], "1", 1), TypeError, "argument 'forecasts': "),
        (([[1]], [1], [1], None), TypeError, "argument 'seasonality': "),
        (([[1]], [1], [1], 1.0), TypeError, "argument 'seasonality': "),
        (([[1]], [1], [1], -1), OverflowError, ""),
        # Conversion comes before the baseline pairing rule.
        (([[1]], [1], [1], 1, "0.5"), TypeError, "argument 'baseline_smape': "),
    ],
)
def test_conversion_errors(args, exc, prefix):
    with pytest.raises(exc) as info:
        metrics_value(*args)
    assert type(info.value) is exc and str(info.value).startswith(prefix)
