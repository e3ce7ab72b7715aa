"""Leaf smoothing weighs each leaf by its rows: the smoothed leaves solve
(D + lambda L) x = D y, D the leaves' row weights (hessian sums where leaves are Newton
steps, plus the ridge that shrinks their values) over their mean, so a tree keeps the
model's mean, never scores worse than no tree under its leaf model, and trees of equal
leaves keep the plain system."""
import json

import numpy as np
import pytest

import venlora
from test_graph_smoothing import undirected


def settings_of(graph, smoothing, passes=4):
    indptr, indices, weights = graph
    return dict(graph_indptr=indptr, graph_indices=indices, graph_weights=weights, graph_smoothing=smoothing,
                graph_smoothing_iterations=passes)


def hub_and_spokes():
    """Eight groups of 40 rows on one column: group 0 a hub joined by one row edge to each
    of the seven spoke groups, so one tree holds a leaf of 40 rows and one of 280 joined by
    weight 7."""
    group = np.repeat(np.arange(8), 40)
    x = np.ascontiguousarray(group.astype(float)[:, None])
    graph, _ = undirected(320, [(0, 40 * s, 1.0) for s in range(1, 8)])
    return group, x, graph


def one_tree(model_class, **settings):
    return model_class(n_estimators=1, max_depth=3, min_samples_leaf=1, learning_rate=1.0, **settings)


def two_leaf_solve(rows, values, smoothing, joined=7.0):
    """(D + lambda L) x = D y for two leaves of row weights `rows`, by NumPy."""
    d = np.diag(rows / np.mean(rows))
    return np.linalg.solve(d + smoothing * joined * np.array([[1.0, -1.0], [-1.0, 1.0]]), d @ values)


def rmse(a, b):
    return float(np.sqrt(np.mean((np.asarray(a) - b) ** 2)))


# Targets in other units and far from zero, and row weights of another unit or unequal.
NEIGHBOURS = [(1.0, 0.0, None), (1e6, 0.0, None), (1.0, 1e6, None), (1.0, 0.0, 1e-6), (1.0, 0.0, 1e6),
              (1.0, 0.0, "uneven")]


@pytest.mark.parametrize("smoothing", [0.5, 50.0])
@pytest.mark.parametrize("scale, level, weight", NEIGHBOURS)
def test_a_regressor_keeps_its_mean_and_scores_no_worse_than_no_tree(smoothing, scale, level, weight):
    group, x, graph = hub_and_spokes()
    y = np.where(group == 0, 4.0, -2.0) * scale + level
    if weight is None:
        w = np.ones(320)
    elif weight == "uneven":
        w = np.random.default_rng(5).uniform(0.5, 2.0, 320)
    else:
        w = np.full(320, weight)
    fit_weight = None if weight is None else w
    model = one_tree(venlora.VenloraRegressor, **settings_of(graph, smoothing))
    model.fit_arrays(x, y, sample_weight=fit_weight)
    predicted = np.asarray(model.predict_arrays(x))
    mean = np.average(y, weights=w)
    hub = group == 0
    rows = np.array([w[hub].sum(), w[~hub].sum()])
    values = np.array([np.average(y[hub], weights=w[hub]), np.average(y[~hub], weights=w[~hub])]) - mean
    expected = mean + two_leaf_solve(rows, values, smoothing)
    assert predicted[hub] == pytest.approx(expected[0], rel=1e-12, abs=1e-9 * scale)
    assert predicted[~hub] == pytest.approx(expected[1], rel=1e-12, abs=1e-9 * scale)
    spread = np.sqrt(np.average((y - mean) ** 2, weights=w))
    assert abs(np.average(predicted, weights=w) - mean) <= 0.01 * spread
    untreed = np.sqrt(np.average((y - mean) ** 2, weights=w))
    assert np.sqrt(np.average((predicted - y) ** 2, weights=w)) <= untreed * (1 + 1e-4)


def log_loss(p, y):
    return float(-np.mean(y * np.log(p) + (1 - y) * np.log(1 - p)))


@pytest.mark.parametrize("smoothing", [1.0, 100.0])
def test_a_classifier_keeps_its_class_share_and_loses_no_log_loss(smoothing):
    group, x, graph = hub_and_spokes()
    y = np.where(group == 0, 1.0, (np.arange(320) % 10 == 0).astype(float))
    share = y.mean()  # 0.2125
    model = one_tree(venlora.VenloraClassifier, **settings_of(graph, smoothing))
    model.fit_arrays(x, y)
    p = np.array(model.predict_proba_arrays(x))[:, 1]
    assert abs(p.mean() - share) <= 0.02
    assert log_loss(p, y) <= log_loss(np.full(320, share), y) * (1 + 1e-3)


def knn_rows(n=300, k=5, seed=0):
    """Points on a 10 x 10 square, targets sin(x) + 0.3 y + 3 [x > 7] + noise 0.5, and the
    graph joining each point to its k nearest, both ways."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(0.0, 10.0, (n, 2))
    y = np.sin(points[:, 0]) + 0.3 * points[:, 1] + 3.0 * (points[:, 0] > 7) + 0.5 * rng.standard_normal(n)
    distance = ((points[:, None, :] - points[None, :, :]) ** 2).sum(-1)
    np.fill_diagonal(distance, np.inf)
    pairs = {tuple(sorted((i, int(j)))) for i in range(n) for j in np.argsort(distance[i])[:k]}
    graph, _ = undirected(n, [(a, b, 1.0) for a, b in sorted(pairs)])
    return np.ascontiguousarray(points), y, graph


@pytest.mark.parametrize("level", [0.0, 1e6])
def test_one_tree_on_a_nearest_neighbour_graph_keeps_the_mean(level):
    x, y, graph = knn_rows()
    y = y + level
    for smoothing in (0.01, 0.1, 1.0):
        model = venlora.VenloraRegressor(n_estimators=1, max_depth=4, learning_rate=1.0,
                                         **settings_of(graph, smoothing))
        model.fit_arrays(x, y)
        predicted = np.asarray(model.predict_arrays(x))
        assert len(np.unique(predicted)) > 8  # leaves of many sizes
        assert abs(predicted.mean() - y.mean()) <= 0.01 * y.std(), smoothing
        assert rmse(predicted, y) < y.std()


def stored_first_tree(model, path):
    model.save(str(path))
    tree = json.loads(path.read_text())["trees"][0]
    root = (tree[0] if isinstance(tree, list) else tree)["root"]

    def leaves(node):
        if "Branch" in node:
            return leaves(node["Branch"]["left"]) + leaves(node["Branch"]["right"])
        return [(node["Leaf"]["value"], node["Leaf"]["sample_weight_sum"])]

    values, rows = np.array(leaves(root)).T
    return values, rows


@pytest.mark.parametrize("ridge", [0.0, 5.0])
@pytest.mark.parametrize("smoothing", [1.0, 100.0])
def test_classifier_leaves_weigh_their_hessians_and_their_ridge(ridge, smoothing, tmp_path):
    group, x, graph = hub_and_spokes()
    y = np.where(group == 0, 1.0, (np.arange(320) % 10 == 0).astype(float))
    model = one_tree(venlora.VenloraClassifier, constant_l2_regularization=ridge, **settings_of(graph, smoothing))
    model.fit_arrays(x, y)
    values, rows = stored_first_tree(model, tmp_path / "model.json")
    # The Newton step of each leaf from the initial margin, the class share's log-odds.
    p0 = y.mean()
    hub = group == 0
    g = np.array([(p0 - y[hub]).sum(), (p0 - y[~hub]).sum()])
    h = np.array([hub.sum(), (~hub).sum()]) * p0 * (1 - p0)
    assert rows == pytest.approx(h, rel=1e-12)
    steps = -g / (h + ridge)
    x_leaves = two_leaf_solve(h + ridge, steps, smoothing)
    assert values == pytest.approx(x_leaves, rel=1e-9, abs=1e-12)
    # The leaf model's loss change, sum G x + H x^2 / 2, is at most no tree's 0. Weighing
    # the hessians alone would lose against no tree where the ridge is not 0 and the
    # smoothing strong.
    loss_change = float(g @ values + 0.5 * h @ values**2)
    assert loss_change <= 1e-12 * float(h @ steps**2)
    alone = two_leaf_solve(h, steps, smoothing)
    if smoothing == 100.0:
        assert (float(g @ alone + 0.5 * h @ alone**2) > 1e-3) == (ridge > 0)
    p = np.array(model.predict_proba_arrays(x))[:, 1]
    assert log_loss(p, y) <= log_loss(np.full(320, p0), y) * (1 + 1e-3)


def test_ranker_leaves_weigh_their_hessian_sums(tmp_path):
    # Six groups of 50 rows in 50 queries of one row each; a hub group joined row by row to
    # five spokes, the lambdarank hessians differing by group.
    group = np.tile(np.arange(6), 50)
    x = np.ascontiguousarray(group.astype(float)[:, None])
    relevance = np.array([3.0, 0.0, 1.0, 2.0, 4.0, 5.0])[group]
    graph, _ = undirected(300, [(6 * q, 6 * q + s, 1.0) for s in range(1, 6) for q in range(50)])
    _, laplacian = undirected(6, [(0, s, 50.0) for s in range(1, 6)])
    common = dict(n_estimators=1, max_depth=4, min_samples_leaf=50, learning_rate=1.0)
    plain = venlora.VenloraRanker(**common)
    plain.fit_arrays(x, relevance, [6] * 50)
    steps, rows = stored_first_tree(plain, tmp_path / "plain.json")
    assert len(steps) == 6 and np.ptp(rows) > 0.1 * rows.mean()
    d = np.diag(rows / rows.mean())
    for smoothing in (0.01, 1.0, 100.0):
        exact = np.linalg.solve(d + smoothing * laplacian, d @ steps)
        # The spokes weigh apart, so D^-1 L has six distinct eigenvalues: five passes
        # solve the star, the default four keep its weighted total on the way.
        for passes in (4, 5):
            model = venlora.VenloraRanker(**common, **settings_of(graph, smoothing, passes))
            model.fit_arrays(x, relevance, [6] * 50)
            values, _ = stored_first_tree(model, tmp_path / "smoothed.json")
            if passes == 5:
                assert values == pytest.approx(exact, abs=1e-12 * np.abs(steps).max()), smoothing
            assert rows @ values == pytest.approx(rows @ steps, abs=1e-12 * rows @ np.abs(steps))
            # Newton steps, G = -H y: the loss change sum G x + H x^2 / 2 stays below 0.
            assert float(-(rows * steps) @ values + 0.5 * rows @ values**2) < 0.0


def test_a_graph_stored_one_way_reaches_its_weighted_fixed_point():
    # Hub rows 0 and 1 point to one row of each spoke, stored in that direction only:
    # the leaf edges, hub -> spokes of weight 14 and none back, give L = D_out - W.
    group, x, _ = hub_and_spokes()
    indptr = [0, 7, 14] + [14] * 318
    indices = [40 * s for s in range(1, 8)] + [40 * s + 1 for s in range(1, 8)]
    y = np.where(group == 0, 4.0, -2.0)
    for smoothing in (0.05, 5.0):
        model = one_tree(venlora.VenloraRegressor, graph_indptr=indptr, graph_indices=indices,
                         graph_weights=[1.0] * 14, graph_smoothing=smoothing, graph_smoothing_iterations=10**4)
        model.fit_arrays(x, y)
        predicted = np.asarray(model.predict_arrays(x))
        d = np.diag([40.0, 280.0]) / 160.0
        laplacian = 14.0 * np.array([[1.0, -1.0], [0.0, 0.0]])
        values = np.array([4.0, -2.0]) - y.mean()
        expected = y.mean() + np.linalg.solve(d + smoothing * laplacian, d @ values)
        assert predicted[[0, 319]] == pytest.approx(expected, rel=1e-10)


@pytest.mark.parametrize("kind", ["regressor", "classifier", "ranker"])
def test_weighted_smoothing_is_the_same_on_one_thread_and_on_eight(kind):
    x, y, graph = knn_rows(n=240, seed=3)
    fits = []
    for threads in (1, 8):
        common = dict(n_estimators=6, max_depth=3, n_threads=threads, **settings_of(graph, 0.5))
        if kind == "regressor":
            model = venlora.VenloraRegressor(**common)
            model.fit_arrays(x, y, sample_weight=np.random.default_rng(1).uniform(0.5, 2.0, 240))
            fits.append(np.asarray(model.predict_arrays(x)))
        elif kind == "classifier":  # three classes, their trees grown side by side
            model = venlora.VenloraClassifier(class_count=3, **common)
            model.fit_arrays(x, np.digitize(y, np.quantile(y, [0.3, 0.7])).astype(float))
            fits.append(np.array(model.predict_proba_arrays(x)))
        else:
            model = venlora.VenloraRanker(**common)
            model.fit_arrays(x, np.round(y - y.min()), [24] * 10)
            fits.append(np.asarray(model.predict_arrays(x)))
    assert np.array_equal(fits[0], fits[1])


@pytest.mark.parametrize("loss, shrunk", [("l2", True), ("huber", True), ("l1", False), ("quantile", False)])
def test_regressor_leaves_weigh_their_rows_and_the_ridge_that_shrinks_them(loss, shrunk, tmp_path):
    group, x, graph = hub_and_spokes()
    y = np.where(group == 0, 4.0, -2.0)
    settings = dict(loss=loss, constant_l2_regularization=30.0)
    plain = one_tree(venlora.VenloraRegressor, **settings)
    plain.fit_arrays(x, y)
    unsmoothed = np.asarray(plain.predict_arrays(x))
    assert len(np.unique(unsmoothed)) == 2
    rows = np.array([40.0, 280.0]) + (30.0 if shrunk else 0.0)
    for smoothing in (0.05, 5.0):
        model = one_tree(venlora.VenloraRegressor, **settings, **settings_of(graph, smoothing))
        model.fit_arrays(x, y)
        predicted = np.asarray(model.predict_arrays(x))
        # The leaves about the initial prediction, which the smoothing leaves alone.
        model.save(str(tmp_path / "model.json"))
        init = json.loads((tmp_path / "model.json").read_text())["init_prediction"]
        values = unsmoothed[[0, 319]]
        expected = two_leaf_solve(rows, values - init, smoothing) + init
        assert predicted[[0, 319]] == pytest.approx(expected, rel=1e-12, abs=1e-12)
