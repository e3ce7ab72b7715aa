"""Spatio-temporal graph forecasters and the market model. On a chain of
sensors where a wave travels one sensor per step, the graph models (DCRNN,
Graph WaveNet, STAEformer, the propagation-delay model, which reads the graph
the other way round) forecast from the upstream sensors and beat the last
value, though over 20 rolling origins least squares on each sensor's own and
upstream values beats them all; the market-structure forecaster learns which
freight lanes move together and forecasts each with a band."""

from __future__ import annotations

import json
from typing import Any

import numpy as np
from numpy.typing import NDArray

import venlora

NODES, STEPS, HORIZON = 8, 120, 3


def chain_frame(target: NDArray[np.float64], feeds: bool = False) -> venlora.GraphTemporalFrame:
    if feeds:
        # For the propagation-delay model a CSR row lists the nodes that its
        # node's changes reach: row i holds sensor i + 1 downstream.
        indptr = list(range(NODES)) + [NODES - 1]
        indices = list(range(1, NODES))
    else:
        # For DCRNN, Graph WaveNet and STAEformer a row lists the nodes its node
        # reads from: row i holds sensor i - 1 upstream.
        indptr = [0, 0] + list(range(1, NODES))
        indices = list(range(NODES - 1))
    return venlora.GraphTemporalFrame.from_numpy([f"s{i}" for i in range(NODES)], list(range(len(target))), target,
                                                 indptr, indices, [1.0] * (NODES - 1), HORIZON, "daily")


def graph_models() -> list[tuple[str, Any, bool]]:
    """Each model with whether it takes the chain as the nodes a row feeds."""
    return [
        ("DCRNN", venlora.DCRNNForecaster(hidden_size=8), False),
        ("Graph WaveNet", venlora.GraphWaveNetForecaster(lookback=6), False),
        ("STAEformer", venlora.STAEformerForecaster(lookback=6), False),
        ("propagation delay", venlora.PropagationDelayGraphForecaster(horizon=HORIZON), True),
        ("propagation delay (reversed)", venlora.PropagationDelayGraphForecaster(horizon=HORIZON), False),
    ]


def own_and_upstream_least_squares(history: NDArray[np.float64]) -> NDArray[np.float64]:
    """One equation for every sensor, fitted by least squares: the next value
    from its own value and its upstream neighbour's (the first sensor's own),
    iterated over the horizon."""
    upstream = np.column_stack([history[:, 0], history[:, :-1]])
    design = np.column_stack([np.ones(history[:-1].size), history[:-1].ravel(), upstream[:-1].ravel()])
    coef = np.linalg.lstsq(design, history[1:].ravel(), rcond=None)[0]
    x, steps = history[-1].copy(), []
    for _ in range(HORIZON):
        x = coef[0] + coef[1] * x + coef[2] * np.concatenate([[x[0]], x[:-1]])
        steps.append(x)
    return np.array(steps)


def market_frame(primary: NDArray[np.float64], horizon: int) -> venlora.MarketPanelFrame:
    lanes = ["chi:atl", "chi:dal", "atl:dal", "dal:chi"]
    origins, destinations = [lane.split(":")[0] for lane in lanes], [lane.split(":")[1] for lane in lanes]
    coordinates = [[41.9, -87.6, 33.7, -84.4], [41.9, -87.6, 32.8, -96.8], [33.7, -84.4, 32.8, -96.8],
                   [32.8, -96.8, 41.9, -87.6]]
    steps = len(primary)
    return venlora.MarketPanelFrame(lanes, list(range(steps)), ["rate", "volume"], primary, np.sqrt(primary),
                                    origins, destinations, coordinates, weekday_calendar(range(steps)),
                                    horizon=horizon)


def weekday_calendar(days: range) -> list[list[float]]:
    # Calendar features enter the model linearly, so a class is one column per value
    # (one-hot): the class number as one column would weigh class 6 six times class 1.
    return [[float(day % 7 == weekday) for weekday in range(7)] for day in days]


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(21)
    source = np.cumsum(rng.standard_normal(STEPS + NODES))
    # Sensor i sees the source i steps late.
    target = np.round(np.column_stack([source[NODES - i:NODES - i + STEPS] for i in range(NODES)])
                      + 0.05 * rng.standard_normal((STEPS, NODES)), 4)
    cut = STEPS - HORIZON
    actual = target[cut:]
    last_value = float(np.sqrt(np.mean((actual - target[cut - 1]) ** 2)))
    table = []
    for name, model, feeds in graph_models():
        model.fit(chain_frame(target[:cut], feeds))
        predicted = np.asarray(model.predict(HORIZON))
        table.append((name, float(np.sqrt(np.mean((predicted - actual) ** 2)))))
    best_name, best = min(table, key=lambda row: row[1])

    # The same models over 20 rolling origins, a fresh fit at each: one origin
    # alone is too few to rank them.
    rolling: dict[str, list[float]] = {}
    for origin in range(cut - 19, cut + 1):
        seen, ahead = target[:origin], target[origin:origin + HORIZON]
        forecasts = {"least squares": own_and_upstream_least_squares(seen), "last value": seen[-1:].repeat(HORIZON, 0)}
        for name, model, feeds in graph_models():
            model.fit(chain_frame(seen, feeds))
            forecasts[name] = np.asarray(model.predict(HORIZON))
        for name, predicted in forecasts.items():
            rolling.setdefault(name, []).append(float(np.sqrt(np.mean((predicted - ahead) ** 2))))
    mean_rmse = {name: float(np.mean(values)) for name, values in rolling.items()}

    # Four lanes; the two out of Chicago share a market factor.
    t = np.arange(60)
    factor = np.cumsum(rng.normal(0, 0.2, 60))
    primary = np.column_stack([10 + factor + 0.5 * np.sin(2 * np.pi * t / 7), 12 + factor, 8 + 0.3 * np.cos(t / 3.0),
                               9 + 0.1 * t / 6]) + rng.normal(0, 0.1, (60, 4))
    market = venlora.MarketStructureForecaster(neural_epochs=10, head_epochs=60)
    market.fit(market_frame(primary[:56], 4))
    forecast = json.loads(market.predict_json(4, weekday_calendar(range(56, 60))))
    lanes = ["chi:atl", "chi:dal", "atl:dal", "dal:chi"]
    errors = [abs(row["primary"] - primary[row["timestamp"], lanes.index(row["lane_id"])]) for row in forecast]
    naive = float(np.mean(np.abs(primary[56:] - primary[55])))
    inside = np.mean([row["primary_lower"] <= primary[row["timestamp"], lanes.index(row["lane_id"])]
                      <= row["primary_upper"] for row in forecast])
    # The trending lane: its forecasts return to its mean log level over the history.
    trend = [row["primary"] for row in forecast if row["lane_id"] == "dal:chi"]
    trend_mean = float(np.exp(np.mean(np.log(primary[:56, 3]))))
    relations = json.loads(market.relationships_json())
    strongest = max(relations, key=lambda r: r["weight"] if r["source_lane_id"] != r["target_lane_id"] else -1)

    return [
        f"spatio-temporal: best RMSE {best:.3f} ({best_name}) vs last value {last_value:.3f} on a chain of {NODES} "
        f"sensors; market model MAE {np.mean(errors):.3f} vs naive {naive:.3f}",
        *(f"  {name:<29} RMSE {value:.3f}" for name, value in table),
        "  mean RMSE over 20 rolling origins: " + ", ".join(f"{name} {value:.3f}" for name, value in mean_rmse.items()),
        f"  market model: 4 lanes x 4 days, {inside:.0%} inside the bands; strongest relationship "
        f"{strongest['source_lane_id']} -> {strongest['target_lane_id']} ({', '.join(strongest['kinds'])})",
        f"  market model, trending lane dal:chi: last value {primary[55, 3]:.2f}, forecasts {min(trend):.2f} to "
        f"{max(trend):.2f}, history's geometric mean {trend_mean:.2f}, actual {primary[56:, 3].min():.2f} to "
        f"{primary[56:, 3].max():.2f}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
