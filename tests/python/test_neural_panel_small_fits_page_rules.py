"""The neural page's sentences on small panels hold when the calls are run:
quantiles from one residual are refused, the band's coverage at a few rows
is what the page gives, and a trend ridge too large to hold is refused."""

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


def test_the_band_at_a_few_rows_covers_what_the_page_says():
    # The chance that a fresh draw of 20 + N(0, 1) lands in the 80 % band,
    # from the normal distribution's own function, averaged over 20 seeds.
    figures = []
    for rows in (10, 16, 20, 24):
        cover = []
        for seed in range(20):
            m = venlora.NeuralPanelForecaster(quantiles=[0.1, 0.9], backend="cpu")
            m.fit(frame(20 + np.random.default_rng(seed).standard_normal(rows)))
            lo, _, hi = json.loads(m.quantiles_json(1))["series"]["s"][0]
            cover.append(normal_cdf(hi - 20) - normal_cdf(lo - 20))
        figures.append(f"{np.mean(cover):.2f}")
    assert (f"holds a fresh draw with probability {figures[0]} at 10 rows (two residuals), {figures[1]} at 16, "
            f"{figures[2]} at 20 and {figures[3]} at 24") in PAGE


def test_a_trend_ridge_too_large_to_hold_is_refused_as_the_page_says():
    values = [20.0 + d % 7 for d in range(70)]
    for make, sid in ((venlora.NeuralPanelForecaster, "s"),
                      (lambda **k: venlora.LaneNeuralPanelForecaster(embedding_dim=2, **k), "a:b")):
        with pytest.raises(ValueError) as info:
            make(n_changepoints=1000000, backend="cpu").fit(frame(values, sid))
        assert f'is refused at once with "{info.value}" (the lane panel alike)' in PAGE
