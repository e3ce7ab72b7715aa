"""Counts far beyond what any caller means: a Fourier order of 2**63, a
scenario or placebo count of 2**40. Each is refused with the family's
invalid-input ValueError before anything is allocated or looped over, on
arguments and on edited artifacts alike."""

import json

import pytest

from model_cases import FRAME
from venlora import _native

PIECEWISE = _native.PiecewiseLinearSeasonalForecaster
ORDER_BOUND = "must be at most 1000"
COLUMN_BOUND = ("invalid input: piecewise seasonal seasonalities, event windows and extra regressors must make at "
                "most 4096 design columns")

PIECEWISE_COUNTS = [
    # The order whose doubled column count once wrapped to zero columns.
    (dict(weekly_fourier_order=2**63), "invalid input: weekly_fourier_order " + ORDER_BOUND),
    (dict(yearly_fourier_order=2**63 + 1), "invalid input: yearly_fourier_order " + ORDER_BOUND),
    (dict(daily_fourier_order=2**64 - 1), "invalid input: daily_fourier_order " + ORDER_BOUND),
    # Orders that once reached the allocator.
    (dict(yearly_fourier_order=10**5), "invalid input: yearly_fourier_order " + ORDER_BOUND),
    (dict(custom_seasonalities=[("m", 10.0, 2**63, None, None, None)]),
     'invalid input: custom seasonality "m" fourier_order ' + ORDER_BOUND),
    # Within each bound, too wide together.
    (dict(yearly_fourier_order=1000, weekly_fourier_order=1000, daily_fourier_order=1000), COLUMN_BOUND),
    (dict(events=[("e", "2024-01-10", -2**31, 2**31 - 1)]), COLUMN_BOUND),
]


@pytest.mark.parametrize("kwargs,message", PIECEWISE_COUNTS, ids=[next(iter(k)) + str(i) for i, (k, _) in
                                                                  enumerate(PIECEWISE_COUNTS)])
def test_piecewise_counts_beyond_a_design_are_refused(kwargs, message):
    with pytest.raises(ValueError) as refused:
        PIECEWISE(**kwargs).fit(FRAME)
    assert str(refused.value) == message


def test_the_largest_orders_still_fit():
    m = PIECEWISE(changepoints=2, yearly_fourier_order=1000, weekly_fourier_order=3)
    m.fit(FRAME)
    assert len(m.predict(2).predictions()) == 6


@pytest.mark.parametrize("field,value", [("yearly_fourier_order", 9223372036854775808),
                                         ("weekly_fourier_order", 2**64 - 1)])
def test_an_edited_artifact_with_a_huge_order_reads_as_invalid(field, value):
    m = PIECEWISE(changepoints=3)
    m.fit(FRAME)
    edited = json.loads(m.to_json())
    edited["model"]["config"][field] = value
    with pytest.raises(ValueError, match=f"{field} {ORDER_BOUND}"):
        PIECEWISE.from_json(json.dumps(edited)).predict(3)
