"""Deep decision models, fitted to compact JSON artifacts and scored from them:
an event-outcome classifier against the base rate, on features standardised
first (the model centres its inputs but does not scale them), a
service-residual model that corrects a baseline and gives a band, and a
response curve over a candidate value whose scores choose one candidate per
decision under a constraint."""

from __future__ import annotations

import json

import numpy as np
from numpy.typing import NDArray

import venlora


def log_loss(p: NDArray[np.float64], y: NDArray[np.float64]) -> float:
    p = np.clip(p, 1e-12, 1 - 1e-12)
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(3)
    x = np.round(rng.standard_normal((600, 3)), 3)
    train, test = slice(0, 450), slice(450, None)

    # Whether a shipment arrives late, driven by its distance and weight. The network centres its
    # inputs but does not scale them: kilometres in the hundreds saturate its tanh units, so the
    # features are standardised with the training rows' means and standard deviations, and the
    # rows scored later get the same transform.
    late = (x[:, 0] + 0.5 * x[:, 1] + 0.5 * rng.standard_normal(600) > 0.3).astype(float)
    shipments = np.round(np.column_stack([300.0 + 150.0 * x[:, 0], 20.0 + 8.0 * x[:, 1], x[:, 2]]), 3)
    mean, std = shipments[train].mean(axis=0), shipments[train].std(axis=0)

    def event_probabilities(features: NDArray[np.float64]) -> NDArray[np.float64]:
        event = venlora.deep_event_outcome_fit_value(json.dumps(features[train].tolist()), late[train].tolist())
        scored = json.loads(venlora.deep_event_outcome_predict_value(event, json.dumps(features[test].tolist())))
        # calibrated_probability repeats probability: the stored temperature is 1.0.
        return np.array([row["probability"] for row in scored])

    p = event_probabilities((shipments - mean) / std)
    raw_loss = log_loss(event_probabilities(shipments), late[test])
    event_loss, base_loss = log_loss(p, late[test]), log_loss(np.full(150, late[train].mean()), late[test])

    # A planned duration (the baseline) and what happened: the model learns the residual.
    baseline = 20.0 + 5.0 * rng.random(600)
    actual = baseline + 2.0 * x[:, 0] - 0.6 * x[:, 2] + 0.3 * rng.standard_normal(600)
    rows = [{"baseline_value": float(b), "actual_value": float(a), "features": r}
            for b, a, r in zip(baseline, actual, x.tolist())]
    service = venlora.deep_service_residual_fit_value(json.dumps(rows[:450]))
    bands = json.loads(venlora.deep_service_residual_predict_value(service, json.dumps(rows[450:])))
    corrected = np.array([row["prediction"] for row in bands])
    inside = np.mean([row["lower_quantile"] <= a <= row["upper_quantile"] for row, a in zip(bands, actual[test])])
    service_mae = float(np.mean(np.abs(corrected - actual[test])))
    baseline_mae = float(np.mean(np.abs(baseline[test] - actual[test])))

    # Responses to a price-like candidate value fall as it rises.
    prices = [1.0, 1.5, 2.0, 2.5]
    curve_rows = [{"features": r, "candidate_value": prices[i % 4], "group_id": f"d{i // 4}",
                   "candidate_id": f"price_{prices[i % 4]}",
                   "response": 3.0 - 1.2 * prices[i % 4] + r[0] + 0.1 * float(rng.standard_normal())}
                  for i, r in enumerate(x.tolist())]
    curve = venlora.deep_response_curve_fit_value(json.dumps(curve_rows[:450]), "units", "decreasing")
    responses = json.loads(venlora.deep_response_curve_predict_value(curve, json.dumps(curve_rows[450:])))
    slope = np.polyfit([r["candidate_value"] for r in responses], [r["response_score"] for r in responses], 1)[0]
    # Revenue of each candidate, chosen per decision with the price capped at 2.0.
    candidates = [{"decision_id": r["group_id"], "candidate_id": r["candidate_id"],
                   "candidate_value": r["candidate_value"], "score": r["candidate_value"] * r["response_score"]}
                  for r in responses]
    chosen = json.loads(venlora.deep_constrained_decision_select_value(
        json.dumps(candidates), "max_score", json.dumps({"max_candidate_value": 2.0}), "raise"))
    picks = [row["candidate_value"] for row in chosen]

    return [
        f"deep decisions: event log loss {event_loss:.3f} vs base rate {base_loss:.3f}; service MAE {service_mae:.2f} "
        f"vs baseline {baseline_mae:.2f}; {len(chosen)} decisions made",
        f"  event outcome: {np.mean((p > 0.5) == (late[test] > 0.5)):.1%} accuracy on {len(p)} held-out shipments; "
        f"log loss {raw_loss:.3f} on the raw kilometres and kilograms",
        f"  service residual: {inside:.1%} of actuals inside the nominal 80% band, which keeps the width of the "
        "uncorrected residuals",
        f"  response curve: fitted slope {slope:.2f} per unit of candidate value (data: -1.2)",
        "  capped choices: " + ", ".join(f"{v:g} x{picks.count(v)}" for v in sorted(set(picks))),
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
