"""Spatial data and cross-validation: random folds flatter a model of a spatial
field, because neighbours of every test point sit in the training set; spatial
block and buffered folds hold out whole areas. Split manifests record how the
folds were made; spatial weights and route features round it off."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

import venlora

PROVENANCE = ("sha256:example-field", "EPSG:3857 metres", "example-1", {"numpy": np.__version__})


def fold_errors(points: NDArray[np.float64], target: NDArray[np.float64],
                folds: list[tuple[str, list[int], list[int]]]) -> list[NDArray[np.float64]]:
    """Each fold's test errors, from a model fitted on that fold's training rows."""
    errors = []
    for _, train, test in folds:
        model = venlora.VenloraRegressor(n_estimators=80, learning_rate=0.1, max_depth=5, min_samples_leaf=5)
        model.fit_arrays(points[train], target[train])
        errors.append(np.asarray(model.predict_arrays(points[test])) - target[test])
    return errors


def rmse(errors: list[NDArray[np.float64]]) -> float:
    return float(np.sqrt(np.mean(np.concatenate(errors) ** 2)))


def run() -> list[str]:
    """The lines this example prints; the first is its one-line summary."""
    rng = np.random.default_rng(4)
    points = rng.uniform(0, 1000, size=(500, 2))
    x, y = points[:, 0], points[:, 1]
    def field(x, y):
        return np.sin(x / 90.0) + np.cos(y / 120.0) + 0.5 * np.sin((x + y) / 60.0)

    target = field(x, y) + 0.1 * rng.standard_normal(500)
    coords = venlora.CoordinateMatrix(points[:, 0], points[:, 1])

    order = rng.permutation(500)
    random_folds = [(f"random_{k}", sorted(set(range(500)) - set(order[k::5].tolist())), sorted(order[k::5].tolist()))
                    for k in range(5)]
    block = venlora.geo_spatial_block_cv(coords, 5, *PROVENANCE, random_seed=7)
    buffered = venlora.geo_buffered_spatial_cv(coords, 5, 50.0, *PROVENANCE, random_seed=7)
    block_errors = fold_errors(points, target, block.folds())
    scores = [("random folds", rmse(fold_errors(points, target, random_folds))),
              ("spatial blocks", rmse(block_errors)),
              ("buffered blocks (50 m)", rmse(fold_errors(points, target, buffered.folds())))]
    # The blocks are strips along x; the inner three train on both sides of
    # their strip, block_0 and block_4 on one side only.
    by_fold = [rmse([errors]) for errors in block_errors]
    # A new strip just past the data's edge, scored like the folds (the field
    # plus the same noise), by a model fitted on all 500 points.
    beyond = np.column_stack([rng.uniform(1000, 1200, 500), rng.uniform(0, 1000, 500)])
    model = venlora.VenloraRegressor(n_estimators=80, learning_rate=0.1, max_depth=5, min_samples_leaf=5)
    model.fit_arrays(points, target)
    beyond_target = field(beyond[:, 0], beyond[:, 1]) + 0.1 * rng.standard_normal(500)
    beyond_rmse = rmse([np.asarray(model.predict_arrays(beyond)) - beyond_target])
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
        f"(error at the spacing of neighbouring strips, mostly interpolation), {beyond_rmse:.3f} on a new strip "
        f"past the edge",
        *(f"  {name:<24} RMSE {value:.3f}" for name, value in scores),
        f"  spatial blocks by fold   RMSE {', '.join(f'{v:.3f}' for v in by_fold)} (block_0 and block_4 at the edges)",
        f"  new strip x 1000-1200    RMSE {beyond_rmse:.3f} for a model fitted on all 500 points",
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
