"""What docs/geo_st.md says of a member added to a file whose fit would not write
it (read as written and used), and of the forecast bound on a history that turns
or holds only three rows, rerun with the page's figures."""

import json
import re
import sys
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "geo_st.md").read_text())
sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_geo_st_transformer_bounds_page_rules import chain_frame as bounds_chain_frame  # noqa: E402
from test_geo_st_transformer_masks import levels_frame, step_one  # noqa: E402
from test_market_calendar_level_page_rules import fitted, holiday_rates  # noqa: E402

Market = venlora.MarketStructureForecaster
Model = venlora.PaperGraphTransformerForecaster
FUTURE = [[0.0], [1.0]]


def short(value):
    """A figure as the page writes it: 3.1e-6, −749.9."""
    value = re.sub(r"e-0*(\d)", r"e-\1", value)
    return "−" + value[1:] if value.startswith("-") else value


def test_a_market_member_no_fit_would_write_is_read_as_written():
    assert ("The readers check a member's length and values, not whether the fit would have written it: a member "
            "added to a file whose fit would not write it is read as written and used.") in PAGE
    rate, holiday = holiday_rates()
    model = fitted(rate, holiday)
    state = json.loads(model.to_json())
    assert "calendar_means" not in state and "interval_calibration_multipliers" not in state
    rows = json.loads(model.predict_json(2, FUTURE))
    lanes = [r["lane_id"] for r in rows]
    assert lanes == ["a", "b", "a", "b"]
    edited = Market.from_json(json.dumps(dict(state, calendar_means=[100.0])))
    moved = json.loads(edited.predict_json(2, FUTURE))
    plain_now = [r["smoothed_primary"] for r in json.loads(model.nowcast_json())]
    moved_now = [r["smoothed_primary"] for r in json.loads(edited.nowcast_json())]
    assert (f"a `calendar_means` of [100] moves the first step's primaries from {rows[0]['primary']:.2f} and "
            f"{rows[1]['primary']:.2f} to {moved[0]['primary']:.4f} and {moved[1]['primary']:.4f} and the nowcast's "
            f"`smoothed_primary` from {plain_now[0]:.2f} and {plain_now[1]:.2f} to {short(f'{moved_now[0]:.1e}')} and "
            f"{short(f'{moved_now[1]:.1e}')}") in PAGE
    # Used as written: a mean of 0 is what the fit means by leaving it out, so that file forecasts as the
    # fitted one, bit for bit, and only the value 100 moves it.
    zero = Market.from_json(json.dumps(dict(state, calendar_means=[0.0])))
    assert json.loads(zero.predict_json(2, FUTURE)) == rows and zero.nowcast_json() == model.nowcast_json()
    assert state["primary_calendar_weights"][0] > 0 and moved[0]["primary"] < rows[0]["primary"] / 100

    plain = fitted(rate, holiday, calibrate_intervals=False)
    state = json.loads(plain.to_json())
    assert state["interval_calibration_multiplier"] == 1.0 and "interval_calibration_multipliers" not in state
    before = json.loads(plain.predict_json(2, FUTURE))[0]
    after = json.loads(Market.from_json(json.dumps(dict(state, interval_calibration_multipliers=[3.0, 3.0])))
                       .predict_json(2, FUTURE))[0]
    assert after["primary"] == before["primary"]
    # The log radius three times as wide, about the same point.
    assert np.log(after["primary_upper"] / after["primary"]) == pytest.approx(
        3 * np.log(before["primary_upper"] / before["primary"]), rel=1e-9)
    assert (f"`interval_calibration_multipliers` [3, 3] added to their file fitted with `calibrate_intervals=False` "
            f"widens lane a's first band from {before['primary_lower']:.2f}–{before['primary_upper']:.2f} to "
            f"{after['primary_lower']:.2f}–{after['primary_upper']:.2f}") in PAGE


def test_a_transformer_member_no_fit_would_write_is_read_as_written():
    levels = [10.0, 12.5, 15.0, 17.5, 20.0]
    y, frame = levels_frame(levels)
    forecast, model = step_one("gated_graph_temporal", frame)
    state = json.loads(model.to_json())
    assert "last_observed" not in state and "unobserved_history_cells" not in state["trainable_state"]
    based = np.array(Model.from_json(json.dumps(dict(state, last_observed=[0.0] * 5))).predict(1)[0])
    listed = json.loads(json.dumps(state))
    cell = (y.shape[0] - 1) * 5 + 1                                 # the 12.5 node's last cell, observed
    listed["trainable_state"]["unobserved_history_cells"] = [cell]
    moved = np.array(Model.from_json(json.dumps(listed)).predict(1)[0])
    assert cell == 596 and np.max(np.abs(moved[[0, 2, 3, 4]] - forecast[[0, 2, 3, 4]])) < 0.01
    assert (f"a `last_observed` of [0, 0, 0, 0, 0] moves every node's forecast to "
            f"{based.min():.2f}–{based.max():.2f}, "
            f"and an `unobserved_history_cells` of [596], the 12.5 node's last cell, which is observed, is read as "
            f"given: that node's windows read the cell as its base and its forecast moves from {forecast[1]:.2f} to "
            f"{moved[1]:.2f}") in PAGE
    assert np.ptp(based) < 0.1 and abs(based.mean() - 15) < 1


def chain_frame(y):
    return bounds_chain_frame(y, 1, "daily")


def refused_step(model, steps):
    with pytest.raises(ValueError) as info:
        model.predict(steps)
    found = re.search(r"forecast runs away at step (\d+): ", str(info.value))
    assert found, str(info.value)
    return int(found[1])


def test_a_history_that_turns_shows_no_trend_and_its_last_leg_is_refused_at_the_range():
    assert ("(`np.outer(np.r_[0.25 * np.arange(31), 7.5 - 0.25 * np.arange(1, 30)], [1, 1, 1])`, 60 rows, a chain, "
            "one-step horizon)") in PAGE
    leg = np.r_[0.25 * np.arange(31), 7.5 - 0.25 * np.arange(1, 30)]
    assert len(leg) == 60 and np.all(np.diff(leg)[:30] == 0.25) and np.all(np.diff(leg)[30:] == -0.25)
    model = Model("heterogeneous_moe", lookback=8, hidden_size=8, attention_heads=2, epochs=10)
    model.fit(chain_frame(np.outer(leg, [1, 1, 1])))
    step = refused_step(model, 20000)
    kept = np.array(model.predict(step - 1))
    line = leg[-1] - 0.25 * (step - 1)
    # The previous release's step is that release's own run; this build's forecasts of its first
    # steps are the same, and only the bound differs.
    assert (f"`PaperGraphTransformerForecaster(\"heterogeneous_moe\", lookback=8, hidden_size=8, attention_heads=2, "
            f"epochs=10)` is refused at step {step:,}, at {short(f'{kept[-1].min():.1f}')} where the last leg's line "
            f"is at {short(f'{line:,.0f}')} (the previous release, whose bound was 100 times the history's largest "
            f"magnitude and at least 1,000, refused it at step 4,606); fit such a history from its turn on for a "
            f"longer forecast.") in PAGE
    # It follows the last leg and stops at 100 times the range below the history's floor.
    assert np.all(np.diff(kept[:, 1]) < 0) and -750 - 1 < kept[-1].min() < -750 + 1
    # Fitted from its turn on, it has a trend and goes on.
    turned = Model("heterogeneous_moe", lookback=8, hidden_size=8, attention_heads=2, epochs=10)
    turned.fit(chain_frame(np.outer(leg[30:], [1, 1, 1])))
    assert len(turned.predict(5000)) == 5000


@pytest.mark.parametrize("growth,step", [(1.01, 651), (1.05, 132), (1.2, 34)])
def test_three_rows_show_a_trend_only_and_four_forecast_the_growth(growth, step):
    assert ("exact growth of 1 %, 5 % and 20 % a step on three rows (`np.outer(g ** np.arange(3), [1, 1.05, 1.1])`, "
            "a chain, one-step horizon) is refused by `PropagationDelayGraphForecaster().predict` at steps 651, 132 "
            "and 34, every step it returns within 6e-6 of the truth; from four rows on, 1 % and 5 % are forecast to "
            "10,000 steps within 3e-4 of the truth, and 20 % up to step 3,880 (within 2e-3), where the truth nears "
            "the double range. Give a growing history at least four rows.") in PAGE
    weights = np.array([1, 1.05, 1.1])

    def fitted_on(rows):
        model = venlora.PropagationDelayGraphForecaster()
        model.fit(chain_frame(np.outer(growth ** np.arange(rows), weights)))
        return model

    three = fitted_on(3)
    assert refused_step(three, 10000) == step
    kept = np.array(three.predict(step - 1))
    assert np.max(np.abs(kept / np.outer(growth ** np.arange(3, 2 + step), weights) - 1)) < 6e-6
    reach, within = (10000, 3e-4) if growth < 1.1 else (3880, 2e-3)
    for rows in (4, 5, 10):
        far = np.array(fitted_on(rows).predict(reach))
        truth = np.outer(growth ** np.arange(rows, rows + reach), weights)
        assert np.max(np.abs(far / truth - 1)) < within
    if growth > 1.1:
        assert far.max() > 1e307
