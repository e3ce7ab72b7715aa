"""Spatial data and cross-validation: random folds flatter a model of a spatial
field, because neighbours of every test point sit in the training set; spatial
block and buffered folds hold out whole areas. Split manifests record how the
folds were made; spatial weights and route features round it off."""

from __future__ import annotations

import numpy as np

import venlora

PROVENANCE = ("sha256:example-field", "EPSG:3857 metres", "example-1", {"numpy": np.__version__})


def fold_rmse(points: np.ndarray, target: np.ndarray, folds: list[tuple[str, list[int], list[int]]]) -> float:
    errors = []
    for _, train, test in folds:
        model = venlora.VenloraRegressor(n_estimators=80, learning_rate=0.1, max_depth=5, min_samples_leaf=5)
        model.fit_arrays(points[train], target[train])
        errors.append(np.asarray(model.predict_arrays(points[test])) - target[test])
    return float(np.sqrt(np.mean(np.concatenate(errors) ** 2)))


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(4)
    points = rng.uniform(0, 1000, size=(500, 2))
    x, y = points[:, 0], points[:, 1]
    field = np.sin(x / 90.0) + np.cos(y / 120.0) + 0.5 * np.sin((x + y) / 60.0)
    target = field + 0.1 * rng.standard_normal(500)
    coords = venlora.CoordinateMatrix(points[:, 0], points[:, 1])

    order = rng.permutation(500)
    random_folds = [(f"random_{k}", sorted(set(range(500)) - set(order[k::5].tolist())), sorted(order[k::5].tolist()))
                    for k in range(5)]
    block = venlora.geo_spatial_block_cv(coords, 5, *PROVENANCE, random_seed=7)
    buffered = venlora.geo_buffered_spatial_cv(coords, 5, 50.0, *PROVENANCE, random_seed=7)
    scores = [("random folds", fold_rmse(points, target, random_folds)),
              ("spatial blocks", fold_rmse(points, target, block.folds())),
              ("buffered blocks (50 m)", fold_rmse(points, target, buffered.folds()))]
    dropped = sum(500 - len(train) - len(test) for _, train, test in buffered.folds()) // 5

    # A manifest is plain JSON with a content hash: it reloads to the same folds.
    again = venlora.SplitManifest.from_json(block.to_json())
    same = again.folds() == block.folds() and again.hash() == block.hash()

    # Spatial weights from weighted edges: a ring of four sites.
    ring = venlora.GeoSpatialWeights.from_edges(4, [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 0, 1.0)])
    route = venlora.geo_route_feature_vector_value(0.0, 0.0, 300.0, 400.0)
    assert route is not None  # None only for a zero-length route

    return [
        f"spatial validation: RMSE {scores[0][1]:.3f} on random folds, {scores[1][1]:.3f} on spatial blocks "
        f"(the honest figure for new areas)",
        *(f"  {name:<24} RMSE {value:.3f}" for name, value in scores),
        f"  buffered folds drop on average {dropped} training points within 50 m of the test block",
        f"  manifest {block.hash()[:23]}... reloads to the same folds: {same}",
        f"  ring weights as JSON: {ring.to_json()[:72]}...",
        f"  route (0,0)->(300,400): features {[round(v, 3) for v in route]}",
    ]


def summary() -> str:
    return run()[0]


def main() -> None:
    print("\n".join(run()))


if __name__ == "__main__":
    main()
