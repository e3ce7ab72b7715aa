"""The graph transformer forecaster: a fit on an hourly sensor graph against
the last value; a checkpointed fit that a fresh model resumes from its
checkpoint file, training on from the stored state; and a save and load that
predict identically. Everything it writes stays in a temporary folder."""

from __future__ import annotations

import json
import os
import tempfile

import numpy as np
from numpy.typing import NDArray

import venlora

NODES, STEPS, HORIZON = 6, 96, 2


def make_frame(target: NDArray[np.float64]) -> venlora.GraphTemporalFrame:
    # A ring: each sensor listens to the next one.
    indptr = list(range(NODES + 1))
    indices = [(i + 1) % NODES for i in range(NODES)]
    return venlora.GraphTemporalFrame.from_numpy([f"s{i}" for i in range(NODES)], list(range(len(target))), target,
                                                 indptr, indices, [1.0] * NODES, HORIZON, "hourly")


def model() -> venlora.PaperGraphTransformerForecaster:
    return venlora.PaperGraphTransformerForecaster("gated_graph_temporal", lookback=8, hidden_size=8,
                                                   attention_heads=2, periodicity=24, epochs=6)


def steps(path: str) -> int:
    with open(path) as f:
        return int(json.load(f)["state"]["steps"])


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(14)
    t = np.arange(STEPS + HORIZON)
    daily = np.sin(2 * np.pi * t / 24)
    target = np.round(np.column_stack([10 + 3 * np.roll(daily, k) + 0.2 * rng.standard_normal(len(t))
                                       for k in range(NODES)]), 4)
    frame = make_frame(target[:STEPS])
    actual = target[STEPS:]

    def rmse(m: venlora.PaperGraphTransformerForecaster) -> float:
        return float(np.sqrt(np.mean((np.asarray(m.predict(HORIZON)) - actual) ** 2)))

    last_value = float(np.sqrt(np.mean((actual - target[STEPS - 1]) ** 2)))
    same_hour_yesterday = float(np.sqrt(np.mean((actual - target[STEPS - 24:STEPS - 24 + HORIZON]) ** 2)))
    plain = model()
    plain.fit(frame)
    plain_rmse = rmse(plain)

    with tempfile.TemporaryDirectory() as folder:
        checkpoint = os.path.join(folder, "run.ckpt")
        first = model()
        first.fit_checkpointed(frame, checkpoint)
        first_steps, first_rmse = steps(checkpoint), rmse(first)
        # A fresh model given the same run's checkpoint starts from the stored state.
        resumed = model()
        resumed.fit_checkpointed(frame, checkpoint)
        resumed_steps, resumed_rmse = steps(checkpoint), rmse(resumed)

        path = os.path.join(folder, "transformer.json")
        resumed.save(path)
        loaded = venlora.PaperGraphTransformerForecaster.load(path)
        same = np.array_equal(np.asarray(loaded.predict(HORIZON)), np.asarray(resumed.predict(HORIZON)))
        size = os.path.getsize(path)
        files = sorted(os.listdir(folder))

    return [
        f"graph transformer: RMSE {plain_rmse:.3f} vs last value {last_value:.3f}, same hour yesterday "
        f"{same_hour_yesterday:.3f}; checkpoint resumed; save and load predict identically: {same}",
        f"  checkpointed fit: {first_steps} optimizer steps, RMSE {first_rmse:.3f}; resumed by a fresh model: "
        f"{resumed_steps} steps, RMSE {resumed_rmse:.3f}",
        f"  saved model {size / 1e3:.0f} kB; files written: {files}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
