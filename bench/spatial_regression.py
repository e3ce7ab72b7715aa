"""The spatial regressions against spreg, residual Moran's I against esda, and the log-determinant
kernel against numpy.linalg.slogdet.

Run from the repository root after ./scripts/build:
    .venv/bin/python bench/spatial_regression.py [--repeats 3] [--sides 30 40]

Without --threads it runs itself twice, at 1 and at 8 threads (VENLORA_NUM_THREADS and
OPENBLAS_NUM_THREADS set alike), and prints both reports. Each run, per lattice (libpysal lat2W rook,
row-standardised):
- SpatialLagRegressor vs spreg ML_Lag(method="full"), SpatialErrorRegressor vs ML_Error(method="full"),
  SpatialDurbinRegressor vs ML_Lag(slx_lags=1, method="full"), SpatialTwoStageLeastSquares vs
  GM_Lag(w_lags=1), interleaved, min and median of the repeats, with the estimates side by side;
- residual Moran's I of each fit against esda.Moran of the same residuals;
- one log-determinant of I - 0.5 W at each size (bench_spatial_econ_bench, one thread) against
  numpy.linalg.slogdet.
The peers are installed on first use into bench/.venv-peers (a bench-only directory, never a
dependency of the package).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PEERS = Path(__file__).resolve().parent / ".venv-peers" / f"py{sys.version_info.major}{sys.version_info.minor}"
KERNEL = ROOT / "build" / "bench" / "bench_spatial_econ_bench"


def ensure_peers():
    import numpy

    if not (PEERS / "spreg").exists():
        PEERS.mkdir(parents=True, exist_ok=True)
        (PEERS.parent / ".gitignore").write_text("*\n")
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--target", str(PEERS), "spreg", "libpysal",
                        "esda", "scipy", f"numpy=={numpy.__version__}"], check=True)
    sys.path.append(str(PEERS))


def stats(times):
    times = sorted(times)
    return times[0], times[len(times) // 2]


def run(args):
    import warnings

    import numpy as np

    warnings.filterwarnings("ignore")
    sys.path.insert(0, str(ROOT / "python"))
    import esda
    import libpysal
    import spreg

    from venlora import _native

    out = {"threads": args.threads, "lattices": []}
    for side in args.sides:
        w = libpysal.weights.lat2W(side, side, rook=True)
        w.transform = "r"
        dense = np.asarray(w.full()[0])
        n = dense.shape[0]
        r, c = np.nonzero(dense)
        ours_w = _native.SpatialWeights(n, n, r.tolist(), c.tolist(), dense[r, c].tolist(), row_standardize=False)
        rng = np.random.default_rng(7)
        x = rng.normal(size=(n, 2))
        eps = rng.normal(size=n)
        a = np.eye(n) - 0.5 * dense
        mean = 1.0 + x @ [1.5, -2.0]
        targets = {
            "lag": np.linalg.solve(a, mean + eps),
            "error": mean + np.linalg.solve(a, eps),
            "durbin": np.linalg.solve(a, mean + (dense @ x) @ [0.5, 0.25] + eps),
        }
        targets["2sls"] = targets["lag"]
        models = {
            "lag": (_native.SpatialLagRegressor, lambda y: spreg.ML_Lag(y[:, None], x, w, method="full"), "rho"),
            "error": (_native.SpatialErrorRegressor, lambda y: spreg.ML_Error(y[:, None], x, w, method="full"),
                      "lambda"),
            "durbin": (_native.SpatialDurbinRegressor,
                       lambda y: spreg.ML_Lag(y[:, None], x, w, slx_lags=1, method="full"), "rho"),
            "2sls": (_native.SpatialTwoStageLeastSquares, lambda y: spreg.GM_Lag(y[:, None], x, w=w, w_lags=1), "rho"),
        }
        lattice = {"n": n, "models": {}}
        for name, (cls, peer_fit, param) in models.items():
            y = targets[name]
            ours_t, peer_t = [], []
            for _ in range(args.repeats):
                m = cls()
                t0 = time.perf_counter()
                m.fit(x, y, ours_w)
                ours_t.append(time.perf_counter() - t0)
                t0 = time.perf_counter()
                p = peer_fit(y)
                peer_t.append(time.perf_counter() - t0)
            diag = json.loads(m.diagnostics_json())
            betas = np.asarray(p.betas).ravel()
            ours_beta = [m.intercept(), *m.coefficients(), *m.durbin_coefficients()]
            peer_param = float(p.lam) if name == "error" else float(betas[-1])
            peer_beta = betas[: len(ours_beta)]
            with tempfile.TemporaryDirectory() as d:
                m.save(os.path.join(d, "m.json"))
                resid = np.array(json.loads(Path(d, "m.json").read_text())["residuals"])
            moran = esda.Moran(resid, w, permutations=0).I
            om, omed = stats(ours_t)
            pm, pmed = stats(peer_t)
            lattice["models"][name] = {
                "ours_param": diag[param], "peer_param": peer_param,
                "param_diff": abs(diag[param] - peer_param),
                "beta_max_diff": float(np.max(np.abs(np.array(ours_beta) - peer_beta))),
                "ours_beta": ours_beta, "peer_beta": peer_beta.tolist(),
                "moran_ours": diag["residual_morans_i"], "moran_esda": float(moran),
                "moran_diff": abs(diag["residual_morans_i"] - moran),
                "ours_s": [om, omed], "peer_s": [pm, pmed], "ratio_min": om / pm, "ratio_median": omed / pmed,
            }
        # One log-determinant, one thread each.
        ours_t, peer_t = [], []
        for _ in range(args.repeats * 3):
            res = subprocess.run([str(KERNEL), str(side), "1"], capture_output=True, text=True, check=True)
            kernel = json.loads(res.stdout)
            ours_t.append(kernel["seconds"][0])
            t0 = time.perf_counter()
            sign, ld = np.linalg.slogdet(a)
            peer_t.append(time.perf_counter() - t0)
        om, omed = stats(ours_t)
        pm, pmed = stats(peer_t)
        lattice["log_det"] = {"ours": kernel["log_det"], "numpy": float(ld), "ours_s": [om, omed],
                              "numpy_s": [pm, pmed], "ratio_min": om / pm, "ratio_median": omed / pmed}
        out["lattices"].append(lattice)
    return out


def print_report(report):
    print(f"=== threads {report['threads']} (spreg/numpy BLAS threads {report['threads']}) ===")
    for lat in report["lattices"]:
        print(f"-- n = {lat['n']}")
        for name, r in lat["models"].items():
            print(f"  {name:<7} param ours {r['ours_param']:.12f} spreg {r['peer_param']:.12f} "
                  f"|diff| {r['param_diff']:.2e}  max|beta diff| {r['beta_max_diff']:.2e}  "
                  f"moran |diff| {r['moran_diff']:.2e}")
            print(f"          ours min {r['ours_s'][0]*1e3:9.1f} ms med {r['ours_s'][1]*1e3:9.1f} ms | spreg min "
                  f"{r['peer_s'][0]*1e3:9.1f} ms med {r['peer_s'][1]*1e3:9.1f} ms | ratio min {r['ratio_min']:.2f} "
                  f"med {r['ratio_median']:.2f}")
        ld = lat["log_det"]
        print(f"  log-det ours {ld['ours']:.12f} numpy {ld['numpy']:.12f}; ours min {ld['ours_s'][0]*1e3:.2f} ms, "
              f"slogdet min {ld['numpy_s'][0]*1e3:.2f} ms; ratio min {ld['ratio_min']:.2f} med {ld['ratio_median']:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sides", type=int, nargs="+", default=[30, 40])
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    if args.threads is None:
        ensure_peers()
        for threads in (1, 8):
            env = dict(os.environ, VENLORA_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads),
                       OMP_NUM_THREADS=str(threads), MKL_NUM_THREADS=str(threads))
            cmd = [sys.executable, __file__, "--threads", str(threads), "--json", "--repeats", str(args.repeats),
                   "--sides", *map(str, args.sides)]
            res = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
            print_report(json.loads(res.stdout.strip().splitlines()[-1]))
        return
    ensure_peers()
    report = run(args)
    if args.json:
        print(json.dumps(report))
    else:
        print_report(report)


if __name__ == "__main__":
    main()
