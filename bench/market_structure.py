"""MarketStructureForecaster against a pandas + scikit-learn + statsmodels
pipeline of the same steps, on a synthetic lane panel with known coupling.

The panel: lanes between cities, each lane's log rate = its level + a market
factor + its origin city's factor (so lanes sharing an origin move together)
+ a weekday profile + noise; the secondary target is a volume. The last 28
days are held out. Both sides fit on the rest and forecast 28 steps.

The pipeline (one thread, BLAS pinned): per-lane log means (pandas), weekday
profiles, candidate-pair correlations over the lanes sharing an origin or a
destination (pandas DataFrame.corr), relationship messages from the
positively correlated candidates, the structural one-step value, then
SGDRegressor(loss="huber", epsilon=huber_delta, penalty="l1", alpha=1e-5,
learning_rate="constant", eta0=head_learning_rate, max_iter=head_epochs,
tol=None, shuffle=False, fit_intercept=False) for the two point heads and
statsmodels QuantReg at 0.1 and 0.9 for the primary interval, and the same
recursion for the forecast.

Reported: fit time (and the 28-step forecast) min and median over interleaved
repeats, at 1 and 8 threads for ours, neural_epochs 0 and 20, with held-out
MAPE of the primary target and coverage of the primary interval side by side.

With --macro, accuracy instead of time, on trending lanes: the quarterly US
series of statsmodels' macrodata (real GDP, consumption, investment and
disposable income, 1959-2009) as four lanes whose time stamps are the quarter
numbers, forecast 8 quarters ahead from 5 origins a year apart. Beside the
market model (default settings, no calendar; the quarter one-hot as its
calendar; the quarter number modulo 7 as one calendar number; heads whose
learning rate keeps them at zero): the last value
and statsmodels' VAR(2) on the quarterly log growth rates, summed back to
levels. Reported: MASE (absolute error over the lane's in-sample mean
one-step change), mean over lanes, origins and steps, and its ratio to the
last value's and the VAR's.

    bench/.venv-peers/bin/python bench/market_structure.py [--repeats 5] [--lanes 500] [--days 730]
    bench/.venv-peers/bin/python bench/market_structure.py --macro
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=5)
parser.add_argument("--lanes", type=int, default=500)
parser.add_argument("--days", type=int, default=730)
parser.add_argument("--macro", action="store_true", help="accuracy on the macrodata lanes instead of time")
parser.add_argument("--child", default=None, help=argparse.SUPPRESS)
args = parser.parse_args()

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402

H = 28
LEVELS = [0.1, 0.5, 0.9]
HUBER, LR, EPOCHS = 1.0, 0.02, 80
GRAPH, LOCAL = 0.55, 0.35


def make_panel(lanes, days, seed=3):
    rng = np.random.default_rng(seed)
    cities = max(4, int(np.sqrt(lanes)) + 2)
    pairs = set()
    while len(pairs) < lanes:
        o, d = rng.integers(0, cities, 2)
        if o != d:
            pairs.add((int(o), int(d)))
    pairs = sorted(pairs)
    xy = rng.uniform(0, 100, (cities, 2))
    market = np.cumsum(rng.normal(0, 0.01, days))
    city = np.cumsum(rng.normal(0, 0.015, (days, cities)), axis=0)
    week = 0.06 * np.sin(2 * np.pi * np.arange(7) / 7)
    level = rng.uniform(0.5, 2.0, lanes)
    origin = np.array([o for o, _ in pairs])
    log_rate = (level[None, :] + market[:, None] + city[:, origin] + week[np.arange(days) % 7][:, None]
                + rng.normal(0, 0.03, (days, lanes)))
    primary = np.exp(log_rate)
    primary[rng.uniform(size=primary.shape) < 0.03] = np.nan
    secondary = np.round(rng.gamma(2.0, 5.0, (days, lanes)) * np.exp(0.5 * market)[:, None], 3)
    return dict(pairs=pairs, xy=xy, primary=primary, secondary=secondary)


def panel_frame(p, days):
    from venlora import _native
    ids = [f"{o}-{d}" for o, d in p["pairs"]]
    coords = [[p["xy"][o][0], p["xy"][o][1], p["xy"][d][0], p["xy"][d][1]] for o, d in p["pairs"]]
    return _native.MarketPanelFrame(ids, list(range(days)), ["rate", "volume"], p["primary"][:days],
                                    p["secondary"][:days], [str(o) for o, _ in p["pairs"]],
                                    [str(d) for _, d in p["pairs"]], coords, [[]] * days, horizon=H)


def ours(p, train, neural_epochs):
    from venlora import _native
    frame = panel_frame(p, train)
    m = _native.MarketStructureForecaster(neural_epochs=neural_epochs, quantile_levels=LEVELS)
    t0 = time.perf_counter()
    m.fit(frame)
    fit = time.perf_counter() - t0
    t0 = time.perf_counter()
    rows = json.loads(m.predict_json(H, None))
    forecast = time.perf_counter() - t0
    L = len(p["pairs"])
    point = np.array([r["primary"] for r in rows]).reshape(H, L)
    lower = np.array([r["primary_lower"] for r in rows]).reshape(H, L)
    upper = np.array([r["primary_upper"] for r in rows]).reshape(H, L)
    return fit, forecast, point, lower, upper


def pipeline(p, train):
    import pandas as pd
    from sklearn.linear_model import SGDRegressor
    from statsmodels.regression.quantile_regression import QuantReg

    t0 = time.perf_counter()
    L = len(p["pairs"])
    y = np.log(p["primary"][:train])
    s = np.log1p(p["secondary"][:train])
    obs = ~np.isnan(y)
    df = pd.DataFrame(y)
    mean = df.mean().to_numpy()
    smean = s.mean(axis=0)
    res = np.where(obs, y - mean, 0.0)
    sres = s - smean
    wd = np.arange(train) % 7
    weekly = np.stack([pd.DataFrame(np.where(obs, res, np.nan)[wd == d]).mean().fillna(0).to_numpy() for d in range(7)])
    sweekly = np.stack([sres[wd == d].mean(axis=0) for d in range(7)])
    # Candidates: lanes sharing an origin or a destination; their correlations.
    origins = np.array([o for o, _ in p["pairs"]])
    dests = np.array([d for _, d in p["pairs"]])
    rdf = pd.DataFrame(np.where(obs, res, np.nan))
    neigh_idx, neigh_w = [], []
    for a in range(L):
        cand = np.flatnonzero(((origins == origins[a]) | (dests == dests[a])) & (np.arange(L) != a))
        if len(cand) == 0:
            neigh_idx.append(np.zeros(0, int))
            neigh_w.append(np.zeros(0))
            continue
        corr = rdf[[a, *cand]].corr().to_numpy()[0, 1:]
        corr = np.nan_to_num(corr)
        keep = corr > 0.1
        idx, w = cand[keep][:8], corr[keep][:8]
        neigh_idx.append(idx)
        neigh_w.append(w / max(w.sum(), 1e-12))

    coupling = np.zeros((L, L))
    for a in range(L):
        coupling[a, neigh_idx[a]] = neigh_w[a]

    def messages(prev, means):
        return coupling @ (prev - means)

    X, ep, es = [], [], []
    for t in range(1, train):
        # An unobserved lane enters at its mean, as in the forecast's start state.
        prev = np.where(obs[t - 1], y[t - 1], mean)
        mp = messages(prev, mean)
        ms = messages(s[t - 1], smean)
        ok = obs[t] & obs[t - 1]
        feats = np.column_stack([np.ones(L), prev - mean, mp, s[t - 1] - smean, ms, np.zeros(L)])[ok]
        sp = mean + weekly[t % 7] + LOCAL * (prev - mean) + GRAPH * mp
        ss = smean + sweekly[t % 7] + LOCAL * (s[t - 1] - smean) + GRAPH * ms
        X.append(feats)
        ep.append((y[t] - sp)[ok])
        es.append((s[t] - ss)[ok])
    X, ep, es = np.vstack(X), np.concatenate(ep), np.concatenate(es)
    heads = []
    for target in (ep, es):
        reg = SGDRegressor(loss="huber", epsilon=HUBER, penalty="l1", alpha=1e-5, learning_rate="constant", eta0=LR,
                           max_iter=EPOCHS, tol=None, shuffle=False, fit_intercept=False)
        reg.fit(X, target)
        heads.append(reg.coef_)
    q_lo = QuantReg(ep, X).fit(q=0.1).params
    q_hi = QuantReg(ep, X).fit(q=0.9).params
    fit = time.perf_counter() - t0

    t0 = time.perf_counter()
    last = np.array([y[np.flatnonzero(obs[:, l])[-1], l] if obs[:, l].any() else mean[l] for l in range(L)])
    P, S = last, s[-1]
    point, lower, upper = [], [], []
    for h in range(1, H + 1):
        t = train - 1 + h
        mp, ms = messages(P, mean), messages(S, smean)
        x = np.column_stack([np.ones(L), P - mean, mp, S - smean, ms, np.zeros(L)])
        pv = mean + weekly[t % 7] + LOCAL * (P - mean) + GRAPH * mp + x @ heads[0]
        sv = smean + sweekly[t % 7] + LOCAL * (S - smean) + GRAPH * ms + x @ heads[1]
        point.append(np.exp(pv))
        lower.append(np.exp(pv + x @ q_lo))
        upper.append(np.exp(pv + x @ q_hi))
        P, S = pv, sv
    forecast = time.perf_counter() - t0
    return fit, forecast, np.array(point), np.array(lower), np.array(upper)


def scores(p, train, point, lower, upper):
    actual = p["primary"][train:train + H]
    seen = ~np.isnan(actual)
    mape = float(np.mean(np.abs(point[seen] - actual[seen]) / actual[seen]))
    coverage = float(np.mean((lower[seen] <= actual[seen]) & (actual[seen] <= upper[seen])))
    return mape, coverage


MACRO_LANES, MACRO_H, MACRO_ORIGINS = ["realgdp", "realcons", "realinv", "realdpi"], 8, 5


def macro_market(levels, calendar, **settings):
    from venlora import _native
    n, lanes = levels.shape
    frame = _native.MarketPanelFrame(MACRO_LANES, list(range(n)), ["level", "volume"], levels, np.zeros_like(levels),
                                     ["us"] * lanes, MACRO_LANES, [[0.0, 0.0, 1.0, 1.0]] * lanes,
                                     [calendar(t) for t in range(n)], horizon=MACRO_H, frequency="quarterly")
    model = _native.MarketStructureForecaster(**settings)
    model.fit(frame)
    rows = json.loads(model.predict_json(MACRO_H, [calendar(t) for t in range(n, n + MACRO_H)]))
    return np.array([r["primary"] for r in rows]).reshape(MACRO_H, lanes)


def macro_var(levels):
    from statsmodels.tsa.api import VAR
    growth = np.diff(np.log(levels), axis=0)
    fitted = VAR(growth).fit(2)
    ahead = fitted.forecast(growth[-2:], MACRO_H)
    return np.exp(np.log(levels[-1]) + np.cumsum(ahead, axis=0))


def macro():
    import statsmodels.api as sm
    data = sm.datasets.macrodata.load_pandas().data
    series = data[MACRO_LANES].to_numpy(dtype=np.float64)
    assert data["quarter"].iloc[0] == 1 and np.all(np.diff(data["year"] * 4 + data["quarter"]) == 1)
    methods = {
        "market, no calendar": lambda train: macro_market(train, lambda t: []),
        # The series start in a first quarter and run without gaps: step t is quarter t % 4.
        "market, quarter one-hot": lambda train: macro_market(train, lambda t: [float(t % 4 == q) for q in range(4)]),
        "market, t % 7 as a number": lambda train: macro_market(train, lambda t: [float(t % 7)]),
        # Heads that learn nothing leave the structural value, which pulls each lane to its mean.
        "market, heads held at zero": lambda train: macro_market(train, lambda t: [], head_learning_rate=1e-12),
        "last value": lambda train: np.repeat(train[-1:], MACRO_H, axis=0),
        "VAR(2) on log growth": macro_var,
    }
    mase = {name: [] for name in methods}
    n = len(series)
    for k in range(MACRO_ORIGINS):
        cut = n - MACRO_H - 4 * k
        train, actual = series[:cut], series[cut:cut + MACRO_H]
        scale = np.mean(np.abs(np.diff(train, axis=0)), axis=0)
        for name, method in methods.items():
            mase[name].append(np.abs(method(train) - actual) / scale)
    means = {name: float(np.mean(v)) for name, v in mase.items()}
    print(f"macrodata, {len(MACRO_LANES)} lanes ({', '.join(MACRO_LANES)}), {MACRO_H} quarters ahead from "
          f"{MACRO_ORIGINS} origins a year apart")
    for name, value in means.items():
        print(f"{name:28s} MASE {value:8.4f}  / last value {value / means['last value']:5.2f}x  "
              f"/ VAR {value / means['VAR(2) on log growth']:5.2f}x")


if args.macro:
    macro()
    sys.exit(0)

if args.child:
    # One run of ours in a process whose thread count is fixed by its environment.
    neural = int(args.child)
    p = make_panel(args.lanes, args.days)
    train = args.days - H
    fit, forecast, point, lower, upper = ours(p, train, neural)
    print(json.dumps(dict(fit=fit, forecast=forecast, scores=scores(p, train, point, lower, upper))))
    sys.exit(0)


def run_child(threads, neural):
    env = dict(os.environ, VENLORA_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, __file__, "--child", str(neural), "--lanes", str(args.lanes), "--days",
                          str(args.days)], env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


p = make_panel(args.lanes, args.days)
train = args.days - H
runs = {f"ours neural={n} threads={t}": (lambda t=t, n=n: run_child(t, n)) for n in (0, 20) for t in (1, 8)}
runs["pipeline"] = lambda: (lambda r: dict(fit=r[0], forecast=r[1], scores=scores(p, train, *r[2:])))(pipeline(p, train))
times = {k: [] for k in runs}
last = {}
for _ in range(args.repeats):
    for name, fn in runs.items():
        r = fn()
        times[name].append((r["fit"], r["forecast"]))
        last[name] = r["scores"]
print(f"{args.lanes} lanes x {args.days} days, {H}-step forecast, {args.repeats} interleaved repeats")
peer = statistics.median(f for f, _ in times["pipeline"])
for name, t in times.items():
    fits = [f for f, _ in t]
    fc = [f for _, f in t]
    mape, cov = last[name]
    print(f"{name:28s} fit min {min(fits):8.3f}s med {statistics.median(fits):8.3f}s "
          f"(pipeline/ours {peer / statistics.median(fits):5.2f}x)  forecast med {statistics.median(fc) * 1e3:8.1f}ms  "
          f"MAPE {mape:.4f}  coverage {cov:.3f}")
