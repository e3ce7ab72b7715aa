"""Causal geo experiments: a campaign runs in three of twelve regions from week
14. Comparing treated and control regions after the start mixes the lift with
their different levels; the difference-in-differences estimate removes the
levels, weighing controls by how close their pre-period means come to the
treated regions', and placebos on freshly drawn control regions show how large
an effect chance alone gives. Spillover diagnostics list treated regions next
to controls."""

from __future__ import annotations

import json

import numpy as np

import venlora

LIFT = 5.0
START_WEEK = 14
Row = tuple[str, str, float, bool, dict[str, float], float | None, float | None, str | None]


def make_rows(seed: int = 9) -> list[Row]:
    rng = np.random.default_rng(seed)
    treated = {"r00", "r01", "r02"}
    rows: list[Row] = []
    for r in range(12):
        unit = f"r{r:02d}"
        # Treated regions are the big ones: their level alone makes them look better.
        level = (60.0 if unit in treated else 40.0) + rng.uniform(-5, 5)
        growth = rng.uniform(0.2, 0.6)
        for week in range(20):
            outcome = level + growth * week + rng.normal(0, 1.0)
            if unit in treated and week >= START_WEEK:
                outcome += LIFT
            rows.append((unit, f"w{week:02d}", float(outcome), unit in treated, {}, None, None, None))
    return rows


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rows = make_rows()
    # Neighbouring regions along a line: r02 borders the control r03.
    weights = [(f"r{i:02d}", f"r{i + 1:02d}", 1.0) for i in range(11)]
    start = f"w{START_WEEK:02d}"
    sdid = json.loads(venlora.geo_causal_synthetic_did_summary(rows, weights, start, 0, 9))
    post = [r for r in rows if r[1] >= start]
    naive = (np.mean([r[2] for r in post if r[3]]) - np.mean([r[2] for r in post if not r[3]]))
    placebos = sdid["placebo_estimates"]
    spill = json.loads(venlora.geo_causal_spillover_diagnostics(rows, weights))

    top = sorted(sdid["unit_weights"].items(), key=lambda kv: -kv[1])[:3]
    return [
        f"geo causal: synthetic DiD effect {sdid['effect']:.2f} (true lift {LIFT}) vs "
        f"post-period difference {naive:.2f}; placebos within ±{max(abs(p) for p in placebos):.2f}",
        f"  pre-period means: treated {sdid['pre_treated_mean']:.2f}, "
        f"synthetic control {sdid['pre_synthetic_mean']:.2f}",
        "  heaviest control weights: " + ", ".join(f"{u} {w:.2f}" for u, w in top),
        f"  {len(placebos)} placebo effects: " + " ".join(f"{p:.2f}" for p in placebos),
        f"  treated next to controls: {spill['adjacent_treated_control_pairs']}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
