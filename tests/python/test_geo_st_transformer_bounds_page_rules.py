"""What docs/geo_st.md says of the graph transformer's unobserved cells, of
the networks' targets near the double range and of the bound on every
recursive forecast, rerun with the page's figures."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from forecast_bound_reference import step_bound
from transformer_fits import chain_frame, hourly_chain_fit

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "geo_st.md").read_text())
Model = venlora.PaperGraphTransformerForecaster


def levels(values, rows=120):
    rng = np.random.default_rng(0)
    y = np.asarray(values)[None, :] + np.sin(2 * np.pi * np.arange(rows) / 24)[:, None]
    return y + 0.3 * rng.standard_normal(y.shape)


def gated(y, **masks):
    m = Model("gated_graph_temporal", epochs=10)
    m.fit(chain_frame(y, 1, "hourly", **masks))
    return m


# The two tests of the unobserved cells read the same fits of the levels, one
# fit for each frame and mask, made once (the masks' tests read them too);
# neither refits them.
SHARES_THE_GATED_FITS = pytest.mark.xdist_group("graph transformer: fits of the levels at epochs=10")


@pytest.fixture(scope="module")
def gated_fit():
    def fit(y, **masks):
        return hourly_chain_fit("gated_graph_temporal", y, dict(epochs=10), **masks)

    return fit


@SHARES_THE_GATED_FITS
def test_unobserved_cells_follow_one_rule_with_the_pages_figures(gated_fit):
    def gated_step_one(y, **masks):
        return np.array(gated_fit(y, **masks).predict(1))[0]

    assert "every profile reads an unobserved cell (masked by `target_mask` or marked by `imputed_mask`) by one rule" in PAGE
    y = levels([10.0, 12.5, 15.0, 17.5, 20.0])
    mask = np.ones(y.shape, dtype=bool)
    mask[-1, 1] = False
    assert round(gated_step_one(y)[1], 2) == 12.36
    assert round(gated_step_one(y, target_mask=mask)[1], 2) == 12.27
    assert "forecasts that node 12.27 where unmasked it forecasts 12.36" in PAGE
    three = levels([10.0, 12.5, 15.0])
    never = np.ones(three.shape, dtype=bool)
    never[:, 1] = False
    assert round(gated_step_one(three, target_mask=never)[1], 2) == 13.41
    assert round(three[never].mean(), 1) == 12.5
    assert "is forecast 13.41 (the frame's mean is 12.5)" in PAGE
    one = np.zeros((120, 5), dtype=bool)
    one[60, 2] = True
    z = np.zeros((120, 5))
    z[60, 2] = 17.724
    assert np.round(gated_step_one(z, target_mask=one), 3).tolist() == [17.724] * 5
    assert "one observed cell is 17.724 is forecast 17.724 at every node" in PAGE


def test_the_networks_fit_near_the_double_range_or_refuse_with_their_own_message():
    rng = np.random.default_rng(1)
    y = 5 + np.sin(np.arange(96) / 4)[:, None] + 0.3 * rng.standard_normal((96, 6))
    one = y.copy()
    one[16, 4] = 1e300
    m = venlora.DCRNNForecaster()
    m.fit(chain_frame(one, 3, "hourly"))
    record = json.loads(m.to_json())
    figures = [f"{v:.4g}".replace("e+", "e") for v in (record["target_mean"], record["target_scale"])]
    assert f"`target_mean` {figures[0]}, `target_scale` {figures[1]}" in PAGE
    assert np.all(np.isfinite(venlora.DCRNNForecaster.from_json(m.to_json()).predict(3)))
    both = np.full((96, 6), 1.7e308)
    both[5, 2] = -1.7e308
    with pytest.raises(ValueError) as info:
        venlora.DCRNNForecaster().fit(chain_frame(both, 3, "hourly"))
    assert f'with "{info.value}" (each model\'s own name)' in PAGE
    n = 6
    indptr, indices = [0], []
    for i in range(n):
        indices += [j for j in (i - 1, i + 1) if 0 <= j < n]
        indptr.append(len(indices))
    heavy = venlora.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(n)], list(range(96)), y, indptr, indices,
                                                  [1e308] * len(indices), 3, "hourly")
    with pytest.raises(ValueError) as info:
        venlora.PropagationDelayGraphForecaster().fit(heavy)
    assert f'whose signal overflows) with "{info.value}"' in PAGE


def weekly(rows, nodes):
    rng = np.random.default_rng(3)
    return 50 + 5 * np.sin(2 * np.pi * np.arange(rows) / 7)[:, None] + 0.5 * rng.standard_normal((rows, nodes))


def test_a_runaway_recursion_is_refused_at_the_pages_steps():
    y = weekly(300, 8)
    assert f"(300 daily rows, {y.min():.1f} to {y.max():.1f}, one-step horizon)" in PAGE
    m = venlora.STAEformerForecaster(lookback=7)
    m.fit(chain_frame(y, 1, "daily"))
    with pytest.raises(ValueError) as info:
        m.predict(2200)
    assert f'refused with "{info.value}"' in PAGE
    assert "at step 34:" in str(info.value)
    # The steps kept are inside the bound the page states, in standardised units.
    record = json.loads(m.to_json())
    lo, hi, allowance = step_bound(record["history"])
    kept = (np.array(m.predict(33)) - record["target_mean"]) / record["target_scale"]
    for k, row in enumerate(kept, 1):
        assert lo - allowance(k) <= row.min() and row.max() <= hi + allowance(k)
    assert "leaves the bound at step 34 at × 1e-9, × 1e-6, × 1, × 1e6, × 1e9, + 1e6, + 1e9 and − 1e9 alike" in PAGE
    for scale, shift in ((1e-9, 0.0), (1e-6, 0.0), (1e6, 0.0), (1e9, 0.0), (1.0, 1e6), (1.0, 1e9), (1.0, -1e9)):
        other = venlora.STAEformerForecaster(lookback=7)
        other.fit(chain_frame(y * scale + shift, 1, "daily"))
        with pytest.raises(ValueError, match="STAEformerForecaster forecast runs away at step 34:"):
            other.predict(2200)
    m = Model("efficient_high_order", epochs=20)
    m.fit(chain_frame(weekly(150, 4), 1, "daily"))
    with pytest.raises(ValueError, match="PaperGraphTransformerForecaster forecast runs away at step 59:"):
        m.predict(100)
    assert "on a 4-node chain drawn alike (150 rows) at step 59" in PAGE
    for cls, settings in ((venlora.DCRNNForecaster, {}), (venlora.GraphWaveNetForecaster, dict(lookback=7)),
                          (venlora.PropagationDelayGraphForecaster, {})):
        model = cls(**settings)
        model.fit(chain_frame(y, 1, "daily"))
        assert np.abs(np.array(model.predict(2200)) - 50).max() < y.max() - y.min()
    assert "stay near the data for 2,200 steps" in PAGE


def test_forecasts_continuing_the_historys_growth_or_trend_keep_the_pages_figures():
    g60 = np.outer(1.05 ** np.arange(60), [1, 1.05, 1.1])
    assert "(`np.outer(1.05 ** np.arange(60), [1, 1.05, 1.1])`, a chain, one-step horizon)" in PAGE
    m = venlora.PropagationDelayGraphForecaster()
    m.fit(chain_frame(g60, 1, "daily"))
    assert f"{m.predict(100)[-1][1]:.3f} at step 100 for a truth of {1.05 ** 159 * 1.05:.3f}" in PAGE
    g400 = np.outer(1.02 ** np.arange(400), [1, 1.05, 1.1])
    wavenet, delay = venlora.GraphWaveNetForecaster(), venlora.PropagationDelayGraphForecaster()
    for model in (wavenet, delay):
        model.fit(chain_frame(g400, 300, "daily"))
    assert (f"Graph WaveNet forecasts it {wavenet.predict(300)[-1][1]:,.1f} and the delay model "
            f"{delay.predict(300)[-1][1]:,.1f} at step 300 for the truth {1.02 ** 699 * 1.05:,.1f}") in PAGE
    trend = np.outer(np.linspace(1, 10, 40), [1, 1, 1])
    m = Model("heterogeneous_moe")
    m.fit(chain_frame(trend, 1, "daily"))
    far = m.predict(10000)[-1]
    assert f"forecasts {far[0]:.2f} at step 10,000 for the truth {10 + 10000 * 9 / 39:.2f}" in PAGE
    assert np.ptp(far) < 1e-6 * far[0]


@SHARES_THE_GATED_FITS
def test_the_per_origin_windows_read_an_unobserved_cell_as_its_base_with_the_pages_figures(gated_fit):
    assert ("Those four profiles read an unobserved cell of every input window, in training, in forecasts and in "
            "`historical_fits`, as that same base") in PAGE
    y = levels([10.0, 12.5, 15.0, 17.5, 20.0])
    truth = np.array([10.0, 12.5, 15.0, 17.5, 20.0])[None, :] + np.sin(2 * np.pi * np.arange(120, 123) / 24)[:, None]
    late = np.ones(y.shape, dtype=bool)
    late[:30, 1] = False
    errors = [np.abs(np.array(m.predict(3)) - truth).mean() for m in (gated_fit(y, target_mask=late), gated_fit(y))]
    filled = y.copy()
    filled[:30, 1] = y[late].mean()
    errors.append(np.abs(np.array(gated(filled).predict(3)) - truth).mean())
    figures = [f"{e:.2f}" for e in errors]
    assert (f"is {figures[0]} with `gated_graph_temporal` at `epochs=10` (unmasked {figures[1]}; the same frame "
            "with those 30 cells set to the frame's mean, which is what the windows now read there, and observed, "
            f"gives {figures[2]})") in PAGE
    # A file without the list reads its windows from the history as written.
    last = np.ones(y.shape, dtype=bool)
    last[-1, 1] = False
    record = json.loads(gated_fit(y, target_mask=last).to_json())
    del record["trainable_state"]["unobserved_history_cells"]
    without = round(Model.from_json(json.dumps(record)).predict(1)[0][1], 2)
    assert f"the masked last cell above is forecast {without:.2f} with the list taken out" in PAGE
    assert f"12.27 here, is forecast {without:.2f} by the release before that member" in PAGE
    # The first row after a gap, and the rows of the gap.
    gap = np.ones(y.shape, dtype=bool)
    gap[50:60, 1] = False
    first, fits = gated_fit(y, target_mask=gap).historical_fits()
    fits = np.array(fits)[:, 1]
    assert (f"its row 60 ({y[60, 1]:.2f}) is fitted {fits[60 - first]:.2f} by `gated_graph_temporal` at "
            "`epochs=10`") in PAGE
    inside = fits[50 - first:60 - first]
    assert f"({inside.min():.2f} to {inside.max():.2f} in rows 50 to 59 there)" in PAGE
