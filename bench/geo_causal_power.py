"""How often the causal geo calls detect a planted lift, over many simulated experiments.

Run from the repository root after ./scripts/build (NumPy only; a few seconds):
    .venv/bin/python bench/geo_causal_power.py [--experiments 400] [--seed 2024]

The process: regions with fixed levels (drawn once, normal around 100 with sd 15), 16 weeks,
every region moved by one shared random walk (steps of sd 1) plus its own noise (sd 2);
"w10" starts the post-period (10 weeks before, 6 after). One experiment:
1. a history of the process goes to geo_causal_design_summary (99 placebos), which
   proposes the candidates and their estimated_detectable_lift L;
2. a fresh draw of the same process, with the candidates flagged treated and
   m x L x (their pre-period mean) added to their post-period rows, goes to
   geo_causal_synthetic_did_summary (99 placebos);
3. the chance-only reference: the candidates' rows dropped, as many other regions flagged
   as stand-ins (the first ones in id order), and geo_causal_spatial_placebos (99 placebos).
Detection rules:
- lift rule: the effect, relative to the candidates' pre-period mean, reaches L;
- rank rule: the two-sided rank of the effect among 99 placebo effects, detected when
  (1 + #{|placebo| >= |effect|}) / 100 <= 0.05, with the summary's own placebos (which
  count the treated regions among their controls) or with the chance-only reference.
A constant lift moves the effect by exactly the lift (the unit weights come from the
pre-period alone), so the lift detected 80 % of the time under the lift rule is read off
the no-lift effects and then checked by planting it in as many fresh experiments.
"""

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import numpy as np  # noqa: E402

from venlora import _native  # noqa: E402

WEEKS, START, PLACEBOS = 16, "w10", 99


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--experiments", type=int, default=400)
    parser.add_argument("--seed", type=int, default=2024)
    return parser.parse_args()


class Process:
    def __init__(self, regions, seed):
        self.ids = [f"r{i:02d}" for i in range(regions)]
        self.levels = np.random.default_rng(seed).normal(100.0, 15.0, regions)

    def draw(self, rng):
        walk = np.cumsum(rng.normal(0.0, 1.0, WEEKS))
        return self.levels[:, None] + walk[None, :] + rng.normal(0.0, 2.0, (len(self.ids), WEEKS))


def rows_of(ids, y, treated=(), lift=0.0, keep=None):
    out = []
    for i, unit in enumerate(ids):
        if keep is not None and unit not in keep:
            continue
        for t in range(WEEKS):
            value = y[i, t] + (lift if unit in treated and t >= 10 else 0.0)
            out.append((unit, f"w{t:02d}", float(value), unit in treated, {}, None, None, None))
    return out


def rank_detects(effect, placebos):
    placebos = np.abs(np.asarray(placebos))
    return (1 + np.sum(placebos >= abs(effect))) / (len(placebos) + 1) <= 0.05


def experiment(process, candidates_count, rng, seed, multipliers):
    ids = process.ids
    design = json.loads(_native.geo_causal_design_summary(rows_of(ids, process.draw(rng)), [], START, seed,
                                                          candidates_count, PLACEBOS))
    candidates, lift = set(design["candidate_test_geos"]), design["estimated_detectable_lift"]
    y = process.draw(rng)
    level = float(np.mean([y[i, :10] for i, u in enumerate(ids) if u in candidates]))
    others = [u for u in ids if u not in candidates]
    stand_ins = set(others[:candidates_count])
    reference_rows = [r[:3] + (r[0] in stand_ins,) + r[4:] for r in rows_of(ids, y, keep=set(others))]
    reference = _native.geo_causal_spatial_placebos(reference_rows, [], START, seed + 7919, PLACEBOS)
    out = {"lift": lift, "effect0": None, "by_m": {}}
    for m in multipliers:
        summary = json.loads(_native.geo_causal_synthetic_did_summary(
            rows_of(ids, y, candidates, m * lift * level), [], START, seed + 104729, PLACEBOS))
        effect = summary["effect"]
        if m == 0.0:
            out["effect0"] = effect / (lift * level)
        out["by_m"][m] = (effect >= lift * level, rank_detects(effect, summary["placebo_estimates"]),
                          rank_detects(effect, reference), float(np.std(summary["placebo_estimates"])) / level)
    return out


def run(regions, candidates_count, experiments, seed, multipliers, stream=0):
    # One process per seed; each stream draws its own histories and experiments of it.
    process = Process(regions, seed)
    rng = np.random.default_rng([seed, stream])
    return [experiment(process, candidates_count, rng, seed + 1000 * k + stream, multipliers)
            for k in range(experiments)]


def report(regions, candidates_count, args):
    multipliers = (0.0, 1.0, 2.0)
    results = run(regions, candidates_count, args.experiments, args.seed, multipliers)
    lifts = np.array([r["lift"] for r in results])
    # Under the lift rule an experiment with lift m x L is detected when m >= 1 - effect0 / L.
    needed = np.array([1.0 - r["effect0"] for r in results])
    m80 = float(np.quantile(needed, 0.8))
    checked = run(regions, candidates_count, args.experiments, args.seed, (m80,), stream=1)
    print(f"{regions} regions, {candidates_count} candidates, {args.experiments} experiments, seed {args.seed}")
    print(f"  estimated_detectable_lift: median {np.median(lifts):.4f}, 10-90 % {np.quantile(lifts, 0.1):.4f}"
          f" to {np.quantile(lifts, 0.9):.4f} (ratio {np.quantile(lifts, 0.9) / np.quantile(lifts, 0.1):.2f})")
    print("  m x L planted: detected by the lift rule / rank among the summary's placebos / rank among"
          " chance-only placebos; placebo sd relative to the level")
    for m in multipliers:
        rates = np.mean([r["by_m"][m][:3] for r in results], axis=0)
        sd = np.median([r["by_m"][m][3] for r in results])
        print(f"    m = {m:.1f}: {rates[0]:.3f} / {rates[1]:.3f} / {rates[2]:.3f}; placebo sd {sd:.4f}")
    rate80 = np.mean([r["by_m"][m80][0] for r in checked])
    print(f"  lift detected 80 % of the time by the lift rule: {m80:.2f} x L (planted in fresh experiments: detected {rate80:.3f})")


if __name__ == "__main__":
    ARGS = parse()
    report(10, 2, ARGS)
    report(20, 3, ARGS)
