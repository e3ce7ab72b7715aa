"""LaneNeuralPanelForecaster against the plain NeuralPanelForecaster on the
same frame without lane features (the cost of the augmentation) and against
Prophet fitted lane by lane, in one process, interleaved and repeated (min
and median).

Data: 400 lanes over 40 places, each lane 365 daily rows fitted (146,000
rows) and the next 28 held out; a lane's level is its origin's plus its
destination's, with a trend, a weekly cycle and noise. Both panel models:
n_lags 7, ar_layers [16], weekly order 3, 10 epochs, backend "cpu"; the lane
model with embedding_dim 8. Timed: the fit, `predict_for_lanes` of 1,000
lanes (the 400 fitted ones and 600 unseen: 500 new pairs of known places
and 100 with an unknown place) and `history_components_json` (146,000
rows). Prophet: weekly seasonality, one fit per lane (on --prophet-lanes of
them, its time scaled to all 400). Accuracy: hold-out MASE (scaled by the
in-sample seasonal-naive error at lag 7) averaged over the fitted lanes.

Run with the peers' environment (bench/.venv-peers with prophet; skipped
when missing) after ./scripts/build:
    PYTHONPATH=python bench/.venv-peers/bin/python bench/neural_lanes.py [--repeats 3] [--prophet-lanes 40]
"""
import argparse
import datetime
import os
import statistics
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np

from venlora import _native

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--places", type=int, default=40)
parser.add_argument("--lanes", type=int, default=400)
parser.add_argument("--rows", type=int, default=365)
parser.add_argument("--epochs", type=int, default=10)
parser.add_argument("--prophet-lanes", type=int, default=40, help="fit Prophet on this many lanes, scaled to all")
args = parser.parse_args()

HOLD = 28
START = datetime.date(2023, 1, 1)
rng = np.random.default_rng(62)
PLACES = [f"p{i:02d}" for i in range(args.places)]
PAIRS = [(o, d) for o in PLACES for d in PLACES if o != d]
order = rng.permutation(len(PAIRS))
LANES = [f"{PAIRS[i][0]}:{PAIRS[i][1]}" for i in order[: args.lanes]]
UNSEEN = [f"{PAIRS[i][0]}:{PAIRS[i][1]}" for i in order[args.lanes: args.lanes + 500]]
UNSEEN += [f"{PLACES[i % args.places]}:new{i}" for i in range(100)]
REQUEST = LANES + UNSEEN

effect = {p: rng.uniform(20, 80) for p in PLACES}
n = args.rows + HOLD
t = np.arange(n)
FULL = {}
for lane in LANES:
    o, d = lane.split(":")
    y = (effect[o] + 0.5 * effect[d] + rng.uniform(-0.02, 0.04) * t + rng.uniform(2, 8) * np.sin(2 * np.pi * t / 7)
         + rng.normal(0, 2, n))
    FULL[lane] = np.round(y, 4)
TRAIN = {k: v[: args.rows] for k, v in FULL.items()}
DATES = [START + datetime.timedelta(days=i) for i in range(n)]
ROWS = [(lane, DATES[i].isoformat(), float(x)) for lane, v in TRAIN.items() for i, x in enumerate(v)]
FRAME = _native.ForecastFrame(ROWS, "D")
SETTINGS = dict(n_lags=7, ar_layers=[16], weekly_fourier_order=3, epochs=args.epochs, backend="cpu")


def mase(forecasts):
    out = []
    for lane, f in forecasts.items():
        train, actual = TRAIN[lane], FULL[lane][args.rows:]
        out.append(np.mean(np.abs(np.asarray(f) - actual)) / np.mean(np.abs(train[7:] - train[:-7])))
    return float(np.mean(out))


def by_lane(predictions, lanes):
    out = {}
    for p in predictions:
        if p[0] in lanes:
            out.setdefault(p[0], []).append(p[4])
    return out


def timed(call):
    t0 = time.perf_counter()
    value = call()
    return time.perf_counter() - t0, value


def lane_run():
    m = _native.LaneNeuralPanelForecaster(embedding_dim=8, **SETTINGS)
    fit, _ = timed(lambda: m.fit(FRAME))
    lanes, preds = timed(lambda: m.predict_for_lanes(HOLD, REQUEST).predictions())
    history, text = timed(m.history_components_json)
    return fit, lanes, history, mase(by_lane(preds, set(LANES)))


def plain_run():
    m = _native.NeuralPanelForecaster(**SETTINGS)
    fit, _ = timed(lambda: m.fit(FRAME))
    history, _ = timed(m.history_components_json)
    return fit, history, mase(by_lane(m.predict(HOLD).predictions(), set(LANES)))


def prophet_run():
    from prophet import Prophet
    import logging
    logging.getLogger("cmdstanpy").setLevel(logging.ERROR)
    import pandas as pd
    ids = LANES[: args.prophet_lanes]
    out = {}
    t0 = time.perf_counter()
    for lane in ids:
        df = pd.DataFrame({"ds": pd.to_datetime(DATES[: args.rows]), "y": TRAIN[lane]})
        m = Prophet(weekly_seasonality=3, yearly_seasonality=False, daily_seasonality=False)
        m.fit(df)
        fut = m.make_future_dataframe(periods=HOLD, freq="D", include_history=False)
        out[lane] = m.predict(fut)["yhat"].to_numpy()
    return (time.perf_counter() - t0) * len(LANES) / len(ids), mase(out)


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def main():
    runs = {k: [] for k in ("lane fit", "plain fit", "lane predict_for_lanes", "lane history_components_json",
                            "plain history_components_json", "prophet fit+forecast")}
    acc = {}
    for _ in range(args.repeats):
        fit, lanes, history, acc["lane"] = lane_run()
        runs["lane fit"].append(fit)
        runs["lane predict_for_lanes"].append(lanes)
        runs["lane history_components_json"].append(history)
        fit, history, acc["plain"] = plain_run()
        runs["plain fit"].append(fit)
        runs["plain history_components_json"].append(history)
        if have("prophet"):
            t, acc["prophet"] = prophet_run()
            runs["prophet fit+forecast"].append(t)
    print(f"{len(LANES)} lanes over {len(PLACES)} places x {args.rows} rows ({len(ROWS)} rows), "
          f"{args.epochs} epochs, {len(REQUEST)} lanes requested, repeats {args.repeats}")
    for name, values in runs.items():
        if values:
            print(f"{name:>30}: min {min(values):.4g} s  median {statistics.median(values):.4g} s")
    for name, value in acc.items():
        print(f"{name:>30}: hold-out MASE {value:.4f} (fitted lanes)")
    med = {k: statistics.median(v) for k, v in runs.items() if v}
    print(f"lane fit / plain fit (medians): {med['lane fit'] / med['plain fit']:.2f}")
    if "prophet fit+forecast" in med:
        print(f"Prophet / lane fit (medians): {med['prophet fit+forecast'] / med['lane fit']:.2f}")


if __name__ == "__main__":
    main()
