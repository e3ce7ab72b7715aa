"""The standalone regressors' boosted head against a direct fit of the boosting
core and against LightGBM, and the embedding regressor against LightGBM with
the id as a categorical feature.

Run from the repository root after ./scripts/build, with the peer installed
into the bench environment (never a project dependency):
    .venv/bin/python -m venv bench/.venv-peers
    cp .venv/lib/python3*/site-packages/venlora-dev.pth bench/.venv-peers/lib/python3*/site-packages/
    bench/.venv-peers/bin/pip install numpy lightgbm
    bench/.venv-peers/bin/python bench/compare_standalone_heads.py [--rows 200000] [--repeats 3]

Scenario "head": pair rows of a Node2Vec regressor (16-wide embeddings, 3
dense columns: 67 features) over a graph of 2,000 nodes. The regressor's fit
time less the time of training its encoder alone is the head's time; it is
set against VenloraRegressor and LightGBM fitted on the very same 67-column
rows at the head's settings (80 trees, depth 4, at least 2 rows per leaf,
learning rate 0.07, 256 bins, no gain floor, no L2 penalty).

Scenario "embedding": 1,000,000 rows over 50,000 ids with a target that is a
smooth function of the id plus noise; StandaloneNeuralEmbeddingRegressor
(dim 8) against LightGBM with the id as a categorical feature at the same
tree settings, test RMSE on held-out rows of the same ids.

Each scenario runs its contenders one after the other in a rotated order,
`repeats` times, on the same number of threads (VENLORA_NUM_THREADS for
venlora, num_threads for LightGBM); the table gives the minimum and median
times and the ratios.
"""

import argparse
import os
import statistics
import time

for var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy as np  # noqa: E402

TREES, DEPTH, LEAF, RATE, BINS = 80, 4, 2, 0.07, 256
NODES, DIM, DENSE = 2000, 16, 3


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def rmse(p, y):
    return float(np.sqrt(np.mean((np.asarray(p) - np.asarray(y)) ** 2)))


def lightgbm_params(threads, categorical=None):
    p = dict(objective="regression", learning_rate=RATE, max_depth=DEPTH, num_leaves=2 ** DEPTH, max_bin=BINS,
             min_data_in_leaf=LEAF, min_sum_hessian_in_leaf=0.0, lambda_l2=0.0, min_gain_to_split=0.0,
             num_threads=threads, verbose=-1)
    if categorical:
        p.update(max_cat_to_onehot=4, cat_smooth=10.0, cat_l2=10.0, max_cat_threshold=32)
    return p


def head_scenario(v, lgb, rows, repeats, threads):
    rng = np.random.default_rng(1)
    edges = [(i, (i + 1) % NODES) for i in range(NODES)] + [(i, int(rng.integers(NODES))) for i in range(NODES)]
    enc = dict(dim=DIM, walks_per_node=2, epochs=1, backend="cpu")
    src = rng.integers(0, NODES, rows)
    dst = rng.integers(0, NODES, rows)
    dense = np.round(rng.standard_normal((rows, DENSE)), 4)
    position = 2.0 * np.pi * src / NODES
    y = np.sin(position) + 0.5 * dense[:, 0] - 0.25 * dense[:, 1] * dense[:, 2] + 0.1 * rng.standard_normal(rows)
    src_l, dst_l, dense_l, y_l = src.tolist(), dst.tolist(), dense.tolist(), y.tolist()

    # The same rows, built from the encoder's own embeddings.
    encoder = v.Node2VecEncoder(**enc)
    encoder.fit(NODES, edges)
    e = np.asarray(encoder.encode(), dtype=np.float32)
    eu, ev = e[src], e[dst]
    x = np.hstack([dense, eu, ev, np.abs(eu - ev), eu * ev]).astype(np.float64)
    assert x.shape[1] == 67

    def regressor():
        m = v.StandaloneNode2VecRegressor(**enc)
        m.fit(NODES, edges, src_l, y_l, row_targets=dst_l, dense=dense_l)
        return m

    def encoder_alone():
        m = v.Node2VecEncoder(**enc)
        m.fit(NODES, edges)
        return m

    def core():
        m = v.VenloraRegressor(n_estimators=TREES, learning_rate=RATE, max_depth=DEPTH, min_samples_leaf=LEAF,
                               min_gain=0.0, splitters=[f"axis_histogram:{BINS}"], constant_l2_regularization=0.0,
                               n_threads=threads)
        m.fit_arrays(x, y)
        return m

    def peer():
        return lgb.train(lightgbm_params(threads), lgb.Dataset(x, y, params={"max_bin": BINS, "verbose": -1}),
                         num_boost_round=TREES)

    times = {k: [] for k in ("regressor fit", "encoder fit", "core fit", "lightgbm fit",
                             "regressor predict", "core predict", "lightgbm predict")}
    order = [("regressor", regressor), ("encoder", encoder_alone), ("core", core), ("lightgbm", peer)]
    models = {}
    for r in range(repeats):
        for name, fn in order[r % 4:] + order[:r % 4]:
            t, models[name] = timed(fn)
            times[f"{name} fit"].append(t)
        t, p_reg = timed(lambda: models["regressor"].predict(src_l, row_targets=dst_l, dense=dense_l))
        times["regressor predict"].append(t)
        t, p_core = timed(lambda: models["core"].predict_arrays(x))
        times["core predict"].append(t)
        t, p_lgb = timed(lambda: models["lightgbm"].predict(x, num_threads=threads))
        times["lightgbm predict"].append(t)
    head = [a - b for a, b in zip(times["regressor fit"], times["encoder fit"])]
    print(f"head: {rows} rows x 67 features, {threads} threads, {repeats} runs")
    for k, ts in times.items():
        print(f"  {k:18s} min {min(ts):8.3f}s  median {statistics.median(ts):8.3f}s")
    print(f"  head (fit - encoder) min {min(head):.3f}s median {statistics.median(head):.3f}s")
    print(f"  head / core fit      min {min(head) / min(times['core fit']):.3f}  "
          f"median {statistics.median(head) / statistics.median(times['core fit']):.3f}")
    print(f"  core / lightgbm fit  min {min(times['core fit']) / min(times['lightgbm fit']):.3f}")
    print(f"  train RMSE: regressor {rmse(p_reg, y):.4f}  core {rmse(p_core, y):.4f}  lightgbm {rmse(p_lgb, y):.4f}")


def embedding_scenario(v, lgb, rows, ids, repeats, threads):
    rng = np.random.default_rng(2)
    entity = rng.integers(0, ids, rows).astype(np.uint64)
    effect = np.sin(entity.astype(float) / 700.0) + 0.5 * np.cos(entity.astype(float) / 53.0)
    y = effect + 0.3 * rng.standard_normal(rows)
    train = rng.uniform(size=rows) < 0.8
    tr_ids, te_ids = entity[train].tolist(), entity[~train].tolist()
    y_tr, y_te = y[train], y[~train]
    y_tr_l = y_tr.tolist()
    x_tr = entity[train].astype(np.float64).reshape(-1, 1)
    x_te = entity[~train].astype(np.float64).reshape(-1, 1)

    def ours():
        m = v.StandaloneNeuralEmbeddingRegressor(8, random_state=1, backend="cpu")
        m.fit(tr_ids, y_tr_l)
        return m

    def peer():
        data = lgb.Dataset(x_tr, y_tr, categorical_feature=[0], params={"max_bin": BINS, "verbose": -1,
                                                                         "max_cat_to_onehot": 4})
        return lgb.train(lightgbm_params(threads, categorical=True), data, num_boost_round=TREES)

    fit_t = {"venlora": [], "lightgbm": []}
    pred_t = {"venlora": [], "lightgbm": []}
    for r in range(repeats):
        for name, fn in ([("venlora", ours), ("lightgbm", peer)][::1 if r % 2 == 0 else -1]):
            t, m = timed(fn)
            fit_t[name].append(t)
            if name == "venlora":
                t, p_ours = timed(lambda: m.predict(te_ids))
            else:
                t, p_peer = timed(lambda: m.predict(x_te, num_threads=threads))
            pred_t[name].append(t)
    print(f"embedding: {rows} rows over {ids} ids, {threads} threads, {repeats} runs")
    for name in fit_t:
        print(f"  {name:9s} fit min {min(fit_t[name]):8.3f}s median {statistics.median(fit_t[name]):8.3f}s   "
              f"predict min {min(pred_t[name]):7.3f}s median {statistics.median(pred_t[name]):7.3f}s")
    ours_rmse, peer_rmse = rmse(p_ours, y_te), rmse(p_peer, y_te)
    print(f"  test RMSE venlora {ours_rmse:.4f}  lightgbm {peer_rmse:.4f}  ratio {ours_rmse / peer_rmse:.3f}  "
          f"(noise floor 0.3)")
    print(f"  fit ratio venlora / lightgbm min {min(fit_t['venlora']) / min(fit_t['lightgbm']):.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=200_000)
    ap.add_argument("--embedding-rows", type=int, default=1_000_000)
    ap.add_argument("--ids", type=int, default=50_000)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--only", default="head,embedding")
    args = ap.parse_args()
    threads = int(os.environ.get("VENLORA_NUM_THREADS", "4"))
    os.environ["VENLORA_NUM_THREADS"] = str(threads)
    import lightgbm as lgb
    from venlora import _native as v

    if "head" in args.only:
        head_scenario(v, lgb, args.rows, args.repeats, threads)
    if "embedding" in args.only:
        embedding_scenario(v, lgb, args.embedding_rows, args.ids, args.repeats, threads)


if __name__ == "__main__":
    main()
