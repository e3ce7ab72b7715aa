"""The figures the family pages quote hold: each is recomputed here, from an
independent formula where the page states one, or from the example that the
page says prints it."""

import importlib.util
import json
import math
import re
from pathlib import Path

import numpy as np
import pytest

from venlora import _native

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"


def page(name):
    # One paragraph per line, so that a quoted phrase may span the page's line breaks.
    return re.sub(r"\s+", " ", (DOCS / name).read_text())


def example_lines(name):
    spec = importlib.util.spec_from_file_location(f"example_{name}", ROOT / "examples" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.run()


def published_wis(actual, median, intervals):
    """The weighted interval score as published: divided by K + 1/2."""
    y, m = np.asarray(actual), np.asarray(median)
    total = 0.5 * np.abs(y - m)
    for alpha, lower, upper in intervals:
        lo, hi = np.asarray(lower), np.asarray(upper)
        score = (hi - lo) + 2 / alpha * np.maximum(lo - y, 0) + 2 / alpha * np.maximum(y - hi, 0)
        total = total + alpha / 2 * score
    return float(np.mean(total) / (len(intervals) + 0.5))


def to_published(wis, intervals):
    return wis * (0.5 + sum(alpha for alpha, _, _ in intervals) / 2) / (len(intervals) + 0.5)


def test_weighted_interval_score_converts_to_the_published_scale():
    intervals = [(0.2, [-1.0], [2.0])]
    wis = _native.prob_weighted_interval_score_value([5.0], [0.5], intervals)
    assert wis == pytest.approx(9.25, abs=1e-12)
    assert to_published(wis, intervals) == pytest.approx(published_wis([5.0], [0.5], intervals), abs=1e-12)
    assert published_wis([5.0], [0.5], intervals) == pytest.approx(3.7, abs=1e-12)
    assert "print(round(wis, 6), round(published, 6)) # 9.25 3.7" in page("prob.md")
    # Several intervals, observations inside and on both sides of them.
    rng = np.random.default_rng(3)
    y = rng.normal(size=200)
    median = y + rng.normal(scale=0.5, size=200)
    intervals = [(alpha, (median - half).tolist(), (median + half).tolist())
                 for alpha, half in ((0.1, 1.6), (0.5, 0.7), (0.8, 0.2))]
    wis = _native.prob_weighted_interval_score_value(y.tolist(), median.tolist(), intervals)
    assert to_published(wis, intervals) == pytest.approx(published_wis(y, median, intervals), rel=1e-12)


def test_the_flow_heads_band_on_gaussian_residuals():
    # A unit-variance logistic against a unit Gaussian: q90 and the [q10, q90] mass.
    q90 = math.log(9) * 0.5513
    gaussian_mass = math.erf(q90 / math.sqrt(2))
    text = page("prob.md")
    assert f"1.211 standard deviations above the location where a Gaussian's lies 1.282" in text
    assert round(q90, 3) == 1.211
    assert f"the 80% band [q10, q90] holds about {round(100 * gaussian_mass)}%" in text
    # The page's example prints what it quotes.
    block = re.search(r"## The flow head.*?```python\n(.*?)```", (DOCS / "prob.md").read_text(), re.S)[1]
    printed = re.findall(r"# (-?[\d.]+ -?[\d.]+ -?[\d.]+|0\.\d+)$", block, re.M)
    rng = np.random.default_rng(0)
    hidden = rng.normal(size=(2000, 2))
    residuals = 3.0 * rng.normal(size=2000)
    artifact = _native.prob_conditional_flow_fit_value(hidden, residuals, [0.1, 0.5, 0.9], 1000, "cpu")
    out = json.loads(_native.prob_conditional_flow_predict_value(artifact, hidden[:5]))
    q = np.array(out["marginal_quantiles"]).mean(axis=0)
    fresh = 3.0 * rng.normal(size=100_000)
    coverage = float(np.mean((fresh >= q[0]) & (fresh <= q[2])))
    assert printed == [" ".join(str(round(v, 2)) for v in q), str(round(coverage, 3))]
    assert abs(coverage - gaussian_mass) < 0.01


def rank_rule(residuals, alpha):
    ordered = np.sort(residuals)
    k = math.ceil((1 - alpha) * (len(ordered) + 1))
    return float(ordered[min(max(k - 1, 0), len(ordered) - 1)])


ACTUAL = [3.1, 4.0, 5.2, 4.8, 6.0, 5.5, 7.1, 6.4]
PREDICTED = [3.0, 4.3, 4.9, 5.0, 5.6, 5.9, 6.8, 6.9]


def test_conformal_quantiles_come_from_the_rows_given():
    split = _native.prob_split_conformal_residual_quantile_value
    residuals = np.abs(np.subtract(ACTUAL, PREDICTED))
    cases = [  # (actual, prediction, window, the rows whose residuals decide, the page's figure)
        (ACTUAL[2:6], PREDICTED[2:6], (2, 2, 6, 6), slice(2, 6), 0.4),
        (ACTUAL, PREDICTED, (2, 2, 6, 6), slice(0, 8), 0.5),
        (ACTUAL[2:6], PREDICTED[2:6], (2, 2, 400, 400), slice(2, 6), 0.4),
    ]
    for actual, prediction, window, rows, figure in cases:
        width = split(actual, prediction, 0.2, *window)
        assert width == rank_rule(residuals[rows], 0.2) and round(width, 6) == figure
    moved = ACTUAL[:7] + [70.1]
    assert round(split(moved, PREDICTED, 0.2, 2, 2, 6, 6), 6) == 63.2
    # Given the calibration rows only, the test rows cannot move the width.
    assert split(moved[2:6], PREDICTED[2:6], 0.2, 2, 2, 6, 6) == split(ACTUAL[2:6], PREDICTED[2:6], 0.2, 2, 2, 6, 6)
    text = page("prob.md")
    for quoted in ("# 0.4", "# 0.5", "# 63.2"):
        assert quoted in text
    # The weighted and group forms use every row given as well.
    weights = [1.0] * 8
    assert _native.prob_weighted_conformal_residual_quantile_value(ACTUAL, PREDICTED, weights, 0.5, 1, 1, 2, 2) == \
        float(np.sort(residuals)[3])
    groups = json.loads(_native.prob_group_conformal_residual_quantiles_value(
        ACTUAL, PREDICTED, ["g"] * 8, 0.2, 1, 1, 2, 2))
    assert groups == {"g": rank_rule(residuals, 0.2)}


PROVENANCE = ("sha256:data", "EPSG:3857 metres", "1.0", {"numpy": "2.0"})


def split_calls():
    rng = np.random.default_rng(8)
    points = rng.uniform(0, 100, size=(40, 2))
    coords = _native.CoordinateMatrix(points[:, 0].tolist(), points[:, 1].tolist())
    days = [f"2024-01-{d:02d}" for d in rng.permutation(np.arange(1, 41) % 28 + 1)]
    time = _native.TimeIndex(days)
    panel = _native.PanelIndex([f"e{i % 4}" for i in range(40)])
    groups = [f"g{i % 7}" for i in range(40)]
    return {
        "block": lambda seed: _native.geo_spatial_block_cv(coords, 4, *PROVENANCE, random_seed=seed),
        "buffered": lambda seed: _native.geo_buffered_spatial_cv(coords, 4, 5.0, *PROVENANCE, random_seed=seed),
        "group": lambda seed: _native.geo_group_spatial_cv(groups, 3, *PROVENANCE, random_seed=seed),
        "rolling": lambda seed: _native.geo_rolling_origin_panel_split(panel, 3, 2, 2, *PROVENANCE, random_seed=seed),
        "blocked": lambda seed: _native.geo_spatial_temporal_blocked_split(coords, time, 4, 24, 12, *PROVENANCE,
                                                                           random_seed=seed),
    }


@pytest.mark.parametrize("kind", ["block", "buffered", "group", "rolling", "blocked"])
def test_split_folds_do_not_depend_on_the_seed(kind):
    call = split_calls()[kind]
    folds = call(None).folds()
    assert len(folds) >= 2
    for seed in (0, 7, 2**64 - 1):
        manifest = call(seed)
        assert manifest.folds() == folds
        assert json.loads(manifest.to_json())["random_seed"] == seed
    assert json.loads(call(None).to_json())["random_seed"] is None


def test_block_folds_are_equal_count_strips_along_x():
    rng = np.random.default_rng(4)
    points = rng.uniform(0, 1000, size=(503, 2))
    coords = _native.CoordinateMatrix(points[:, 0].tolist(), points[:, 1].tolist())
    folds = _native.geo_spatial_block_cv(coords, 5, *PROVENANCE).folds()
    order = np.lexsort((points[:, 1], points[:, 0]))
    bounds = [503 * k // 5 for k in range(6)]
    for k, (fold_id, train, test) in enumerate(folds):
        block = order[bounds[k]:bounds[k + 1]]
        assert fold_id == f"block_{k}" and test == sorted(block.tolist())
        assert train == [i for i in order.tolist() if i not in set(block.tolist())]


def test_the_probabilistic_pages_figures_are_the_examples():
    lines = example_lines("probabilistic")
    text = page("prob.md")
    split = re.search(r"split conformal +coverage ([\d.]+)%, mean width ([\d.]+)", "\n".join(lines))
    group = re.search(r"group conformal +coverage ([\d.]+)%, mean width ([\d.]+)", "\n".join(lines))
    by_group = re.findall(r"(\d): ([\d.]+)% / ([\d.]+)%", "\n".join(lines))
    scores = re.search(r"weighted interval score ([\d.]+) \(([\d.]+) on the published scale\)", "\n".join(lines))
    crps = re.search(r"CRPS ([\d.]+),", "\n".join(lines))
    pit = re.search(r"PIT counts in 5 bins (\[[\d, ]+\])", "\n".join(lines))
    assert all((split, group, scores, crps, pit)) and len(by_group) == 3
    group_cover = sorted(float(g) for _, _, g in by_group)
    expected = [f"covers {split[1]}% of the test rows", f"but {by_group[0][1]}% of the quiet group",
                f"and {by_group[2][1]}% of the noisiest",
                f"between {group_cover[0]:.1f}% and {group_cover[-1]:.1f}%",
                f"({group[2]} against {split[2]})", f"intervals is {scores[1]}, {scores[2]} on the published scale",
                f"CRPS of the same quantiles is {crps[1]}"]
    for phrase in expected:
        assert phrase in text
    # The calibrated shares at the example's levels, each gap between levels (from 0, up to 1)
    # in the bin of its lower level, against the counts of its 800 test rows.
    counts = json.loads(pit[1])
    levels = [0.0, 0.05, 0.25, 0.5, 0.75, 0.95, 1.0]
    calibrated = [0.0] * 5
    for low, high in zip(levels, levels[1:]):
        calibrated[min(int(low * 5), 4)] += (high - low) * sum(counts)
    assert sum(counts) == 800
    assert f"PIT counts in 5 bins, {pit[1]} of the 800 test rows" in text
    assert "against " + ", ".join(f"{round(c)}" for c in calibrated[:-1]) + f" and {round(calibrated[-1])}" in text


def test_the_causal_pages_figures_are_the_examples():
    first = example_lines("geo_causal")[0]
    effect, naive, spread = re.search(r"effect ([\d.]+) .* difference ([\d.]+); placebos within ±([\d.]+)", first).groups()
    text = page("geo_causal.md")
    assert f"estimates {effect} where" in text and f"±{spread}." in text
    assert f"means is {float(naive):.1f}" in text

    # The same panel without the lift, and the control regions alone with stand-ins.
    spec = importlib.util.spec_from_file_location("example_geo_causal_rows", ROOT / "examples" / "geo_causal.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    rows, start = module.make_rows(), f"w{module.START_WEEK:02d}"
    line = [(f"r{i:02d}", f"r{i + 1:02d}", 1.0) for i in range(11)]
    no_lift = [(u, w, y - (module.LIFT if t and w >= start else 0.0), t, *rest) for u, w, y, t, *rest in rows]
    stand_ins = {"r03", "r04", "r05"}
    controls = [(u, w, y, u in stand_ins, *rest) for u, w, y, t, *rest in rows if not t]
    spreads = []
    for panel, weights in ((no_lift, line), (controls, line[3:])):
        placebos = json.loads(_native.geo_causal_synthetic_did_summary(panel, weights, start, 0, 9))["placebo_estimates"]
        spreads.append(f"{max(abs(p) for p in placebos):.2f}")
    assert f"they lie within ±{spreads[0]}, and" in text and f"gives placebos within ±{spreads[1]}." in text


def test_the_deep_pages_figures_are_the_examples():
    text = "\n".join(example_lines("deep_decisions"))
    scaled, base, mae, baseline = re.search(
        r"event log loss ([\d.]+) vs base rate ([\d.]+); service MAE ([\d.]+) vs baseline ([\d.]+)", text).groups()
    raw = re.search(r"log loss ([\d.]+) on the raw", text)[1]
    inside = re.search(r"([\d.]+)% of actuals inside", text)[1]
    slope = re.search(r"fitted slope (-?[\d.]+)", text)[1]
    expected = [f"log loss is {float(scaled):.2f} on standardised", f"features and {float(raw):.2f} on the raw",
                f"against {float(base):.2f} for the base rate", f"MAE is {mae} against {baseline} for the baseline",
                f"band holds {inside} % of the held-out", f"slope of {slope} where"]
    published = page("deep.md")
    for phrase in expected:
        assert phrase in published


def test_the_neural_pages_example_figures_are_the_examples():
    text = "\n".join(example_lines("neural_forecasting"))
    names = "seasonal naive|N-BEATS|N-HiTS|neural panel, global|neural panel, local"
    mase = dict(re.findall(rf"^ +({names}) +MASE ([\d.]+)", text, re.M))
    shared, local = re.search(r"MASE ([\d.]+) with the shared trend, ([\d.]+) with trend_mode", text).groups()
    two = {name: f"{float(value):.2f}" for name, value in mase.items()}
    expected = [f"N-BEATS and N-HiTS both score {two['N-BEATS']} against {two['seasonal naive']} for seasonal naive",
                f"local trend and seasonality ({two['neural panel, local']})",
                f"loses to seasonal naive ({two['neural panel, global']})",
                f"The lane panel scores {float(shared):.2f} on five lanes",
                f"and {float(local):.2f} with `trend_mode=\"local\"`"]
    assert two["N-BEATS"] == two["N-HiTS"] and len(mase) == 5
    published = page("neural.md")
    for phrase in expected:
        assert phrase in published


def test_the_spatio_temporal_pages_figures_are_the_examples():
    text = "\n".join(example_lines("spatiotemporal"))
    rmse = dict(re.findall(r"^ +(DCRNN|Graph WaveNet|STAEformer|propagation delay) +RMSE ([\d.]+)", text, re.M))
    last = re.search(r"vs last value ([\d.]+) on a chain", text)[1]
    market, naive = re.search(r"market model MAE ([\d.]+) vs naive ([\d.]+)", text).groups()
    trend = re.search(r"last value ([\d.]+), forecasts ([\d.]+) to ([\d.]+), history's geometric mean ([\d.]+), "
                      r"actual ([\d.]+) to ([\d.]+)", text).groups()
    assert len(rmse) == 4
    r = rmse
    expected = [f"DCRNN scores RMSE {r['DCRNN']}, Graph WaveNet {r['Graph WaveNet']}, STAEformer {r['STAEformer']} "
                f"and the propagation-delay model {r['propagation delay']}, against {last} for the last",
                f"(MAE {float(market):.2f} against {float(naive):.2f})",
                f"last at {trend[0]} and then at {trend[4]} to {trend[5]}, is forecast at {trend[1]} to {trend[2]}, "
                f"near its history's geometric mean of {trend[3]}"]
    published = page("geo_st.md")
    for phrase in expected:
        assert phrase in published


def test_the_forecasting_pages_figures_are_the_examples():
    classical = "\n".join(example_lines("forecasting"))
    mase = {name: float(value) for name, value in
            re.findall(r"^  (naive|seasonal naive|theta|ETS|auto ARIMA|classical bank|automatic) +([\d.]+) ",
                       classical, re.M)}
    glob = "\n".join(example_lines("global_forecasting"))
    scores = dict(re.findall(r"^  (seasonal naive|lag \(recursive\)|direct|rectified|ensemble) +([\d.]+)$", glob, re.M))
    assert len(mase) == 7 and len(scores) == 5
    two = {name: f"{value:.2f}" for name, value in mase.items()}
    expected = [f"seasonal component ({two['ETS']}, {two['theta']}) and the classical bank ({two['classical bank']})",
                f"beat seasonal naive ({two['seasonal naive']}), the automatic forecaster ties it ({two['automatic']})",
                f"are far behind ({mase['naive']:.1f}, {mase['auto ARIMA']:.1f})",
                f"recursive lag model ({float(scores['lag (recursive)']):.2f}) and its ensemble with seasonal naive "
                f"({float(scores['ensemble']):.2f}) beat seasonal naive ({float(scores['seasonal naive']):.2f})",
                f"the rectified ({float(scores['rectified']):.2f}) and direct ({float(scores['direct']):.2f}) models"]
    published = page("forecasting.md")
    for phrase in expected:
        assert phrase in published


def test_the_spatial_validation_figures_are_the_examples():
    text = "\n".join(example_lines("spatial_validation"))
    scores = dict(re.findall(r"^ +(random folds|spatial blocks|buffered blocks \(50 m\)) +RMSE ([\d.]+)$", text, re.M))
    by_fold = [float(v) for v in re.search(r"spatial blocks by fold +RMSE ([\d., ]+) \(", text)[1].split(", ")]
    beyond = float(re.search(r"new strip x 1000-1200 +RMSE ([\d.]+)", text)[1])
    random, block, buffered = (float(scores[name]) for name in ("random folds", "spatial blocks",
                                                                 "buffered blocks (50 m)"))
    inner = by_fold[1:4]
    expected = [f"score RMSE {random:.2f} on random folds, {block:.2f} on spatial blocks and {buffered:.2f} on blocks "
                f"with a 50 m buffer",
                f"score {min(inner):.2f} to {max(inner):.2f}, the edge strips block_0 and block_4 train on one side "
                f"and score {by_fold[0]:.2f} and {by_fold[4]:.2f}",
                f"scores {beyond:.2f} on a new strip past the data's edge (x from 1000 to 1200), well above the "
                f"pooled {block:.2f}"]
    published = page("geo_core.md")
    for phrase in expected:
        assert phrase in published
    # "understate even the block error by more than half".
    assert random < block / 2 and block < beyond
