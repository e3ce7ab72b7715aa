"""Geostatistics and kriging: an empirical variogram and its fit, ordinary
kriging of held-out sites with variances, the leave-one-out diagnostics, and
the nearest-neighbour Gaussian-process regressor, against a nearest-site
baseline."""

from __future__ import annotations

import json

import numpy as np

import venlora


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(2)
    sites = rng.uniform(0, 10, size=(160, 2))
    values = np.sin(sites[:, 0]) + np.cos(0.7 * sites[:, 1]) + 0.05 * rng.standard_normal(160)
    train, test = slice(0, 120), slice(120, None)
    observations = [(float(x), float(y), float(z)) for (x, y), z in zip(sites[train], values[train])]
    targets = [(float(x), float(y)) for x, y in sites[test]]

    fitted = json.loads(venlora.utility_fit_ordinary_kriging_variogram(observations, bin_count=12))
    config = fitted["config"]
    bins = fitted["bins"]
    settings = dict(range=config["range"], nugget=config["nugget"], sill=config["sill"],
                    variogram_model=config["variogram_model"])
    kriged = venlora.utility_ordinary_kriging_predict_detailed(observations, targets, **settings)
    means = np.array([row[2] for row in kriged])
    sds = np.sqrt(np.maximum([row[3] for row in kriged], 0.0))
    kriging_rmse = float(np.sqrt(np.mean((means - values[test]) ** 2)))
    within = float(np.mean(np.abs(means - values[test]) <= 1.96 * sds))

    # The baseline: the value of the nearest observed site.
    nearest = np.argmin(((sites[test][:, None, :] - sites[train][None, :, :]) ** 2).sum(axis=2), axis=1)
    nearest_rmse = float(np.sqrt(np.mean((values[train][nearest] - values[test]) ** 2)))

    loo = json.loads(venlora.utility_ordinary_kriging_leave_one_out_diagnostics(observations, **settings))
    diagnostics = loo["diagnostics"]

    gp = venlora.NearestNeighborGPRegressor(range=config["range"], sill=config["sill"], nugget=1e-4, n_neighbors=12)
    gp.fit(sites[train], values[train])
    gp_means, gp_variances, _ = gp.predict(sites[test])
    gp_rmse = float(np.sqrt(np.mean((np.asarray(gp_means) - values[test]) ** 2)))

    return [
        f"geostatistics: kriging RMSE {kriging_rmse:.3f}, nearest-neighbour GP {gp_rmse:.3f}, "
        f"nearest-site baseline {nearest_rmse:.3f} on 40 held-out sites",
        "  empirical semivariogram (lag: semivariance): "
        + ", ".join(f"{b['lag_center']:.1f}: {b['semivariance']:.2f}" for b in bins[:6]),
        f"  fitted {config['variogram_model']} variogram: range {config['range']:.2f}, sill {config['sill']:.2f}, "
        f"nugget {config['nugget']:.3f}",
        f"  {within:.0%} of held-out values lie within 1.96 kriging standard deviations",
        f"  leave-one-out: RMSE {diagnostics['rmse']:.3f}, 95% interval coverage "
        f"{diagnostics['interval_coverage_95']:.2f}, "
        f"mean standardized error {diagnostics['mean_standardized_error']:.3f}",
        f"  GP predictive variance: mean {float(np.mean(gp_variances)):.4f}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
