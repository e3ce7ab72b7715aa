"""Event-outcome and service-residual fits against scikit-learn's MLPClassifier
and MLPRegressor with one tanh layer of the same width (6 units for 6
features), plain SGD at batch size 1, the same learning rate (0.05 for the
event model's logistic loss, 0.02 for the residual's squared error), no
momentum, L2 1e-4, no shuffling, no early stopping; then the predict
functions on many rows (rows per second, JSON parsing and writing included);
then, on scikit-learn's breast cancer table (30 features of very unequal
scales), the event model's hold-out log-loss on the raw features and on
features standardised with the training rows' means and standard deviations,
since the model centres its inputs but does not scale them; then, on
statsmodels' El Nino sea-surface temperatures (monthly, 1950-2010), how often
the service-residual band holds the actual value when it corrects last month's
temperature (the baseline) by the month and the last change: the band keeps
the spread of the uncorrected residuals, so it is set beside a band of the
same form from the corrected training errors.

Data: 5,000 rows x 6 features (fixed seed), a hold-out of 1,000 more; ours on
backend="cpu" for 240 epochs. Fit throughput is training samples per second
(rows x epochs / fit time), so a peer run of fewer epochs (--peer-epochs, to
keep a loaded machine's run short) still compares like with like; the
hold-out log-loss and RMSE are reported beside it, with the epochs each side
ran. Everything at one thread, interleaved, repeated; min and median.

Run with the peers' environment after ./scripts/build:
    .venv/bin/python -m venv bench/.venv-peers --system-site-packages
    bench/.venv-peers/bin/pip install scikit-learn statsmodels
    bench/.venv-peers/bin/python bench/deep_models.py [--repeats 3] [--peer-epochs 240] [--predict-rows 1000000]
        [--sections fits,predict,scaling,band]
"""
import argparse
import json
import math
import os
import statistics
import sys
import time
import warnings

parser = argparse.ArgumentParser()
parser.add_argument("--repeats", type=int, default=3)
parser.add_argument("--rows", type=int, default=5000)
parser.add_argument("--peer-epochs", type=int, default=240)
parser.add_argument("--predict-rows", type=int, default=1_000_000)
parser.add_argument("--sections", default="fits,predict,scaling,band",
                    help="comma-separated: fits, predict (runs the fits first), scaling, band")
args = parser.parse_args()
sections = set(args.sections.split(","))

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VENLORA_NUM_THREADS"):
    os.environ[var] = "1"
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "python"))

import numpy as np  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.neural_network import MLPClassifier, MLPRegressor  # noqa: E402

from venlora import _native  # noqa: E402

warnings.filterwarnings("ignore", category=ConvergenceWarning)
EPOCHS = 240
WIDTH = 6


def interleaved(runs, repeats):
    times = {name: [] for name in runs}
    results = {}
    for _ in range(repeats):
        for name, fn in runs.items():
            t0 = time.perf_counter()
            results[name] = fn()
            times[name].append(time.perf_counter() - t0)
    return {name: (min(t), statistics.median(t), results[name]) for name, t in times.items()}


rng = np.random.default_rng(0)
n, holdout = args.rows, 1000
x_all = np.round(rng.standard_normal((n + holdout, WIDTH)), 4)
signal = np.tanh(x_all[:, 0] - 0.5 * x_all[:, 1]) + 0.3 * x_all[:, 2] * x_all[:, 3]
labels_all = (signal + 0.3 * rng.standard_normal(n + holdout) > 0).astype(float)
baseline_all = 20.0 + 5.0 * np.abs(x_all[:, 4])
actual_all = baseline_all + 2.0 * signal + 0.5 * rng.standard_normal(n + holdout)
x, xh = x_all[:n], x_all[n:]
labels, lh = labels_all[:n], labels_all[n:]
features_json = json.dumps(x.tolist())
holdout_json = json.dumps(xh.tolist())
service_json = json.dumps([[b, a, r] for b, a, r in zip(baseline_all[:n].tolist(), actual_all[:n].tolist(), x.tolist())])
service_holdout = json.dumps([[b, None, r] for b, r in zip(baseline_all[n:].tolist(), xh.tolist())])


def peer(kind, rate):
    common = dict(hidden_layer_sizes=(WIDTH,), activation="tanh", solver="sgd", batch_size=1,
                  learning_rate="constant", learning_rate_init=rate, momentum=0.0, nesterovs_momentum=False,
                  alpha=1e-4, max_iter=args.peer_epochs, shuffle=False, tol=0.0, n_iter_no_change=10**9,
                  early_stopping=False, random_state=0)
    return (MLPClassifier if kind == "event" else MLPRegressor)(**common)


def log_loss(p, y):
    p = np.clip(p, 1e-12, 1 - 1e-12)
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


def ours_event():
    return _native.deep_event_outcome_fit_value(features_json, labels.tolist(), "cpu")


def ours_service():
    return _native.deep_service_residual_fit_value(service_json, "cpu")


def peer_event():
    return peer("event", 0.05).fit(x, labels)


def peer_service():
    # The peer learns the residual from the features, as ours does.
    return peer("service", 0.02).fit(x, actual_all[:n] - baseline_all[:n])


def run_fits():
    fits = interleaved({"ours_event": ours_event, "peer_event": peer_event, "ours_service": ours_service,
                        "peer_service": peer_service}, args.repeats)

    event_pred = json.loads(_native.deep_event_outcome_predict_value(fits["ours_event"][2], holdout_json))
    ours_ll = log_loss(np.array([p["probability"] for p in event_pred]), lh)
    peer_ll = log_loss(fits["peer_event"][2].predict_proba(xh)[:, 1], lh)
    service_pred = json.loads(_native.deep_service_residual_predict_value(fits["ours_service"][2], service_holdout))
    truth = actual_all[n:]
    ours_rmse = math.sqrt(float(np.mean((np.array([p["prediction"] for p in service_pred]) - truth) ** 2)))
    peer_rmse = math.sqrt(float(np.mean((baseline_all[n:] + fits["peer_service"][2].predict(xh) - truth) ** 2)))

    print(f"fits: {n} rows x {WIDTH} features, ours {EPOCHS} epochs, scikit-learn {args.peer_epochs} epochs, "
          f"{args.repeats} repeats (min / median)")
    for model, metric, ours_m, peer_m in (("event", "log-loss", ours_ll, peer_ll),
                                          ("service", "RMSE", ours_rmse, peer_rmse)):
        o, p = fits[f"ours_{model}"], fits[f"peer_{model}"]
        ours_rate = n * EPOCHS / o[0]
        peer_rate = n * args.peer_epochs / p[0]
        print(f"  {model:8s} ours {o[0]:.3f} / {o[1]:.3f} s ({ours_rate:,.0f} samples/s), "
              f"scikit-learn {p[0]:.3f} / {p[1]:.3f} s ({peer_rate:,.0f} samples/s): throughput ratio "
              f"{ours_rate / peer_rate:.1f}x; hold-out {metric} ours {ours_m:.4f}, scikit-learn {peer_m:.4f}")
    return fits


def run_predict(fits):
    m = args.predict_rows
    big = np.round(rng.standard_normal((m, WIDTH)), 4).tolist()
    big_json = json.dumps(big)
    big_service = json.dumps([[20.0, None, r] for r in big])
    del big
    preds = interleaved({
        "event": lambda: _native.deep_event_outcome_predict_value(fits["ours_event"][2], big_json),
        "service": lambda: _native.deep_service_residual_predict_value(fits["ours_service"][2], big_service),
    }, args.repeats)
    print(f"predict: {m:,} rows, JSON parsing and writing included (min / median)")
    for name, (lo, med, _) in preds.items():
        print(f"  {name:8s} {lo:.3f} / {med:.3f} s, {m / lo:,.0f} rows/s")


def run_scaling():
    from sklearn.datasets import load_breast_cancer
    from sklearn.model_selection import train_test_split

    data = load_breast_cancer()
    x_train, x_test, y_train, y_test = train_test_split(data.data, data.target.astype(float), test_size=0.3,
                                                        random_state=0, stratify=data.target)
    mean, std = x_train.mean(axis=0), x_train.std(axis=0)
    hidden = min(max(x_train.shape[1], 2), 8)

    def ours(train, test):
        artifact = _native.deep_event_outcome_fit_value(json.dumps(train.tolist()), y_train.tolist(), "cpu")
        scored = json.loads(_native.deep_event_outcome_predict_value(artifact, json.dumps(test.tolist())))
        return log_loss(np.array([row["probability"] for row in scored]), y_test)

    raw = ours(x_train, x_test)
    standardised = ours((x_train - mean) / std, (x_test - mean) / std)
    net = peer("event", 0.05).set_params(hidden_layer_sizes=(hidden,), max_iter=EPOCHS)
    net.fit((x_train - mean) / std, y_train)
    peer_ll = log_loss(net.predict_proba((x_test - mean) / std)[:, 1], y_test)
    base = log_loss(np.full(len(y_test), y_train.mean()), y_test)
    print(f"feature scale: breast cancer, {len(y_train)} training and {len(y_test)} hold-out rows x "
          f"{x_train.shape[1]} features (column standard deviations {std.min():.3g} to {std.max():.3g})")
    print(f"  hold-out log-loss: ours raw {raw:.3f}, ours standardised {standardised:.3f}, "
          f"scikit-learn's same network standardised {peer_ll:.3f}, base rate {base:.3f}")


def run_band():
    import statsmodels.api as sm

    table = sm.datasets.elnino.load_pandas().data
    temperature = table.iloc[:, 1:13].to_numpy().ravel()
    month = np.tile(np.arange(12), len(table))
    rows = [{"baseline_value": float(temperature[i - 1]), "actual_value": float(temperature[i]),
             "features": [float(month[i] == m) for m in range(12)]
             + [float(temperature[i - 1] - temperature[i - 2])]}
            for i in range(2, len(temperature))]
    split = (1991 - int(table["YEAR"].iloc[0])) * 12 - 2  # train to 1990, hold out 1991 on
    train, test = rows[:split], rows[split:]
    artifact = _native.deep_service_residual_fit_value(json.dumps(train), "cpu")

    def predicted(part):
        return json.loads(_native.deep_service_residual_predict_value(artifact, json.dumps(part)))

    held = predicted(test)
    actual = np.array([r["actual_value"] for r in test])
    prediction = np.array([r["prediction"] for r in held])
    inside = np.mean([r["lower_quantile"] <= a <= r["upper_quantile"] for r, a in zip(held, actual)])
    errors = np.array([r["prediction"] for r in predicted(train)]) - np.array([r["actual_value"] for r in train])
    corrected_inside = np.mean(np.abs(prediction - actual) <= 1.2815515655446004 * errors.std())
    baseline_mae = float(np.mean(np.abs(np.array([r["baseline_value"] for r in test]) - actual)))
    print(f"service band: El Nino, {len(train)} training and {len(test)} hold-out months; MAE baseline "
          f"{baseline_mae:.3f}, corrected {float(np.mean(np.abs(prediction - actual))):.3f}")
    scale = json.loads(artifact)["residual_scale"]
    print(f"  nominal 80% band holds {inside:.3f} of the hold-out (half-width 1.2816 x {scale:.3f}, "
          f"the uncorrected residuals); the same form from the corrected training errors "
          f"(1.2816 x {errors.std():.3f}) holds {corrected_inside:.3f}")


if "fits" in sections or "predict" in sections:
    fitted = run_fits()
    if "predict" in sections:
        run_predict(fitted)
if "scaling" in sections:
    run_scaling()
if "band" in sections:
    run_band()
