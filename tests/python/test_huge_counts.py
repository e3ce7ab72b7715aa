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


def test_orders_at_the_bound_are_taken():
    # Fitting a design this wide takes a while; the constructor's checks are
    # the fit's checks.
    m = PIECEWISE(yearly_fourier_order=1000, weekly_fourier_order=1000, daily_fourier_order=46)
    assert json.loads(m.to_json())["model"]["config"]["weekly_fourier_order"] == 1000
    small = PIECEWISE(changepoints=2, yearly_fourier_order=40)
    small.fit(FRAME)
    assert len(small.predict(2).predictions()) == 6


@pytest.mark.parametrize("field,value", [("yearly_fourier_order", 9223372036854775808),
                                         ("weekly_fourier_order", 2**64 - 1)])
def test_an_edited_artifact_with_a_huge_order_reads_as_invalid(field, value):
    m = PIECEWISE(changepoints=3)
    m.fit(FRAME)
    edited = json.loads(m.to_json())
    edited["model"]["config"][field] = value
    with pytest.raises(ValueError, match=f"{field} {ORDER_BOUND}"):
        PIECEWISE.from_json(json.dumps(edited)).predict(3)


def _panel_row(unit, time, outcome, treated=False):
    return (unit, time, float(outcome), treated, {}, None, None, None)


# Four units over two periods, one of them treated from "p2".
PANEL = [_panel_row(u, p, level + (1.0 if p == "p2" else 0.0) + (2.0 if u == "t" and p == "p2" else 0.0), u == "t")
         for u, level in (("t", 3.0), ("a", 1.0), ("b", 2.0), ("c", 4.0)) for p in ("p1", "p2")]
PLACEBO_BOUND = "placebo count must be at most 1000000"


def _scenario_bound(text):
    return text.startswith("invalid input: scenario_count must be at most ")


HUGE_COUNTS = [
    ("diffusion scenarios 2**40", lambda: _native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 2**40, 1, 1.0),
     _scenario_bound),
    ("diffusion scenarios 2**62", lambda: _native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 2**62, 1, 1.0),
     _scenario_bound),
    ("diffusion scenarios 2**64-1",
     lambda: _native.prob_diffusion_scenario_generate_value([[1.0, 2.0]] * 3, [], 2**64 - 1, 1, 1.0), _scenario_bound),
    ("spatial placebos 2**40", lambda: _native.geo_causal_spatial_placebos(PANEL, [], "p2", 1, 2**40), PLACEBO_BOUND),
    ("spatial placebos 2**64-1", lambda: _native.geo_causal_spatial_placebos(PANEL, [], "p2", 1, 2**64 - 1),
     PLACEBO_BOUND),
    ("sdid summary placebos", lambda: _native.geo_causal_synthetic_did_summary(PANEL, [], "p2", 1, 2**40),
     PLACEBO_BOUND),
    ("design summary placebos", lambda: _native.geo_causal_design_summary(PANEL, [], "p2", 1, 1, 2**40),
     PLACEBO_BOUND),
]


@pytest.mark.parametrize("call,expected", [c[1:] for c in HUGE_COUNTS], ids=[c[0] for c in HUGE_COUNTS])
def test_counts_beyond_memory_or_time_are_invalid_input(call, expected):
    with pytest.raises(ValueError) as refused:
        call()
    text = str(refused.value)
    assert expected(text) if callable(expected) else text == expected


def test_the_scenario_bound_is_what_memory_holds():
    with pytest.raises(ValueError) as refused:
        _native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 2**40, 1, 1.0)
    bound = int(str(refused.value).rsplit(" ", 1)[1])
    # Two cells of 64 bytes each per scenario: a bound in the memory of a
    # real machine, far above any scenario count in use.
    assert 2**20 < bound < 2**40
    assert json.loads(_native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 1, 1.0))


def test_placebo_counts_up_to_the_bound_run():
    assert len(_native.geo_causal_spatial_placebos(PANEL, [], "p2", 1, 3)) == 3
