"""The neural page's sentences on small panels hold when the calls are run:
quantiles from one residual, or from no more windows than the networks fit
weights to a step, are refused, the band's coverage at a few windows is what
the page gives, and a trend ridge too large to hold is refused."""

import datetime
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
PAGE = re.sub(r"\s+", " ", (ROOT / "docs" / "neural.md").read_text())
START = datetime.date(2024, 1, 1)


def frame(values, sid="s"):
    return venlora.ForecastFrame([(sid, (START + datetime.timedelta(days=d)).isoformat(), float(v))
                                  for d, v in enumerate(values)], "D")


def normal_cdf(x):
    return 0.5 * (1.0 + math.erf(x / math.sqrt(2.0)))


def test_quantiles_from_one_residual_are_refused_as_the_page_says():
    values = 20 + np.random.default_rng(0).standard_normal(9)
    with pytest.raises(ValueError) as info:
        venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu").fit(frame(values))
    assert f'refused with "{info.value}", the lane panel alike' in PAGE
    with pytest.raises(ValueError) as lane:
        venlora.LaneNeuralPanelForecaster(quantiles=[0.1, 0.9], embedding_dim=2, backend="cpu").fit(
            frame(values, "a:b"))
    assert str(lane.value) == str(info.value)
    for quantiles in (None, [0.5]):
        settings = {} if quantiles is None else dict(quantiles=quantiles)
        venlora.NeuralPanelForecaster(backend="cpu", **settings).fit(frame(values))


def panel(n, rows, seed=0, scale=1.0, level=20.0):
    rng = np.random.default_rng(seed)
    values = level + scale * rng.standard_normal((n, rows))
    return venlora.ForecastFrame([(f"s{k}", (START + datetime.timedelta(days=d)).isoformat(), float(values[k, d]))
                                  for k in range(n) for d in range(rows)], "D")


def test_quantiles_from_windows_the_networks_meet_are_refused_as_the_page_says():
    messages = set()
    for scale, level in ((1.0, 20.0), (1e-9, 2e-8), (1e9, 2e10), (1.0, 1e9), (1.0, -1e9)):
        with pytest.raises(ValueError) as info:
            venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu").fit(panel(3, 9, 0, scale, level))
        messages.add(str(info.value))
        with pytest.raises(ValueError) as lane:
            venlora.LaneNeuralPanelForecaster(quantiles=[0.1, 0.9], embedding_dim=2, backend="cpu").fit(
                venlora.ForecastFrame([(f"a{sid}:b", t, y) for sid, t, y in panel(3, 9, 0, scale, level).rows()], "D"))
        messages.add(str(lane.value))
    assert len(messages) == 1
    assert f'are refused with "{messages.pop()}", in any unit and at any level' in PAGE
    point = venlora.NeuralPanelForecaster(backend="cpu")
    point.fit(panel(3, 9))
    assert len(point.predict(1).predictions()) == 3


def test_the_band_at_a_few_rows_covers_what_the_page_says():
    # The chance that a fresh draw of 20 + N(0, 1) lands in the 80 % band,
    # from the normal distribution's own function, averaged over 20 seeds.
    def cover(data, ids):
        m = venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu")
        m.fit(data)
        bands = json.loads(m.quantiles_json(1))["series"]
        return np.mean([normal_cdf(bands[i][0][2] - 20) - normal_cdf(bands[i][0][0] - 20) for i in ids])

    figures = []
    for rows in (18, 20, 24):
        shares = [cover(frame(20 + np.random.default_rng(seed).standard_normal(rows)), ["s"]) for seed in range(20)]
        figures.append(f"{np.mean(shares):.2f}")
    for n in (10, 20):
        shares = [cover(panel(n, 9, seed), [f"s{k}" for k in range(n)]) for seed in range(20)]
        figures.append(f"{np.mean(shares):.2f}")
    assert (f"holds a fresh draw with probability {figures[0]} at 18 rows (ten windows), {figures[1]} at 20 and "
            f"{figures[2]} at 24 (the mean over seeds 0 … 19), and on panels of series of 9 rows (one window each) "
            f"{figures[3]} at 10 series and {figures[4]} at 20") in PAGE


def test_a_trend_ridge_too_large_to_hold_is_refused_as_the_page_says():
    values = [20.0 + d % 7 for d in range(70)]
    for make, sid in ((venlora.NeuralPanelForecaster, "s"),
                      (lambda **k: venlora.LaneNeuralPanelForecaster(embedding_dim=2, **k), "a:b")):
        with pytest.raises(ValueError) as info:
            make(n_changepoints=1000000, backend="cpu").fit(frame(values, sid))
        assert f'is refused at once with "{info.value}" (the lane panel alike)' in PAGE
