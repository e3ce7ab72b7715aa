"""Graph smoothing of node values and of the boosted models' leaves, held to the
solution of (I + lambda L) x = y that NumPy solves (for leaves, (D + lambda L) x = D y
with D their row weights over the mean, test_graph_smoothing_weighted.py): on graphs
stored in both directions the passes keep the values' total, never move away from the
solution in the norm of I + lambda L, and solve small graphs exactly; on other graphs
they never move away from it in the largest difference."""
import json
from pathlib import Path

import numpy as np
import pytest

import venlora

LAMBDAS = (0.5, 5.0, 50.0)
PASSES = range(1, 9)


def undirected(n, edges):
    """CSR arrays of an edge list stored in both directions, and its Laplacian."""
    rows = [[] for _ in range(n)]
    laplacian = np.zeros((n, n))
    for a, b, w in edges:
        rows[a].append((b, w))
        rows[b].append((a, w))
        laplacian[a, b] -= w
        laplacian[b, a] -= w
        laplacian[a, a] += w
        laplacian[b, b] += w
    indptr, indices, weights = [0], [], []
    for row in rows:
        for b, w in sorted(row):
            indices.append(b)
            weights.append(w)
        indptr.append(len(indices))
    return (indptr, indices, weights), laplacian


def lattice_edges(rows, cols):
    right = [(r * cols + c, r * cols + c + 1, 1.0) for r in range(rows) for c in range(cols - 1)]
    down = [(r * cols + c, (r + 1) * cols + c, 1.0) for r in range(rows - 1) for c in range(cols)]
    return right + down


GRAPHS = {
    "pair": (2, [(0, 1, 150.0)]),
    "path": (6, [(i, i + 1, 1.0) for i in range(5)]),
    "even ring": (6, [(i, (i + 1) % 6, 1.0) for i in range(6)]),
    "star": (5, [(0, i, 1.0) for i in range(1, 5)]),
    "lattice": (12, lattice_edges(3, 4)),
}


def random_weighted_edges(n, count, seed):
    """Distinct random pairs with weights spread from 0.5 to 300."""
    rng = np.random.default_rng(seed)
    pairs = set()
    while len(pairs) < count:
        a, b = sorted(int(v) for v in rng.choice(n, 2, replace=False))
        pairs.add((a, b))
    return [(a, b, float(w)) for (a, b), w in zip(sorted(pairs), np.exp(rng.uniform(np.log(0.5), np.log(300.0), count)))]


# Leaf graphs carry the summed weights of row edges, so some edges weigh hundreds.
WEIGHTED = {
    "weighted path": (6, [(0, 1, 1.0), (1, 2, 150.0), (2, 3, 3.0), (3, 4, 40.0), (4, 5, 7.0)]),
    "weighted star": (5, [(0, 1, 1.0), (0, 2, 2.0), (0, 3, 50.0), (0, 4, 300.0)]),
    "random weighted": (14, random_weighted_edges(14, 30, 7)),
}


def inputs(n):
    """A step, a ramp, alternating signs and a random draw."""
    return {
        "step": np.where(np.arange(n) < n / 2, 1.0, -1.0),
        "ramp": np.arange(n, dtype=float),
        "alternating": np.array([(-1.0) ** i for i in range(n)]),
        "random": np.random.default_rng(n).normal(size=n),
    }


def smooth(graph, y, lam, passes, backend="cpu"):
    return np.array(venlora.accelerator_graph_smooth_value(*graph, list(y), lam, passes, backend))


def energy(laplacian, x):
    return float(x @ laplacian @ x)


LABELS = ("step", "ramp", "alternating", "random")
CASES = [(name, label) for name in GRAPHS for label in LABELS]


@pytest.mark.parametrize("name, label", CASES + [(name, label) for name in WEIGHTED for label in LABELS])
def test_many_passes_reach_the_solution(name, label):
    graph, laplacian = undirected(*{**GRAPHS, **WEIGHTED}[name])
    y = inputs(len(laplacian))[label]
    for lam in LAMBDAS:
        exact = np.linalg.solve(np.eye(len(y)) + lam * laplacian, y)
        assert smooth(graph, y, lam, 10**6) == pytest.approx(exact, abs=1e-9 * max(1.0, np.abs(y).max()))


def test_values_on_three_nodes_may_pass_each_other_at_the_solution():
    # a - b of weight 1 and b - c of weight 100 holding 1, 0, 10: at lambda 0.01 the
    # solution lifts b above a, so a pass that never let joined values trade sides or
    # draw apart could not reach it.
    graph, laplacian = undirected(3, [(0, 1, 1.0), (1, 2, 100.0)])
    y = np.array([1.0, 0.0, 10.0])
    exact = np.linalg.solve(np.eye(3) + 0.01 * laplacian, y)
    x = smooth(graph, y, 0.01, 2)
    assert x == pytest.approx(exact, abs=1e-12)
    assert x[1] > x[0] and abs(x[1] - x[0]) > abs(y[1] - y[0])


# The Laplacian energy alone falls with every pass on these inputs. It need not on every
# graph: where degrees differ, as on the path and the lattice holding alternating signs,
# the first pass can take it a little below the solution's energy, which the next passes
# approach from below (and edge weights that differ a hundredfold do likewise).
ENERGY_CASES = [case for case in CASES if case[1] != "alternating" or case[0] in ("pair", "even ring", "star")]


@pytest.mark.parametrize("name, label", ENERGY_CASES)
def test_each_pass_leaves_no_more_energy_than_the_last(name, label):
    graph, laplacian = undirected(*GRAPHS[name])
    y = inputs(len(laplacian))[label]
    for lam in LAMBDAS:
        last = energy(laplacian, y)
        for passes in PASSES:
            now = energy(laplacian, smooth(graph, y, lam, passes))
            assert now <= last * (1 + 1e-12) + 1e-15, (lam, passes)
            last = now


@pytest.mark.parametrize("name, label", CASES)
def test_more_smoothing_never_leaves_more_energy(name, label):
    graph, laplacian = undirected(*GRAPHS[name])
    y = inputs(len(laplacian))[label]
    for passes in PASSES:
        energies = [energy(laplacian, smooth(graph, y, lam, passes)) for lam in LAMBDAS]
        assert all(b <= a * (1 + 1e-12) + 1e-15 for a, b in zip(energies, energies[1:])), (passes, energies)


@pytest.mark.parametrize("weight", [1.0, 150.0])
def test_two_joined_values_meet_in_one_pass_and_never_swap(weight):
    graph, laplacian = undirected(2, [(0, 1, weight)])
    for y in ([1.0, -1.0], [0.0, 1.0], [3.0, 2.5]):
        gap = y[0] - y[1]
        for lam in (0.01,) + LAMBDAS + (100.0,):
            exact = np.linalg.solve(np.eye(2) + lam * laplacian, y)
            for passes in PASSES:
                x = smooth(graph, y, lam, passes)
                assert x == pytest.approx(exact, rel=1e-11, abs=1e-15), (y, lam, passes)
                assert np.sign(x[0] - x[1]) == np.sign(gap) and abs(x[0] - x[1]) <= abs(gap)


def test_the_pair_of_one_strong_edge_is_pulled_to_its_mean():
    # (I + 100 L) x = (1, -1): x = +-1/201.
    x = venlora.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [1.0, -1.0], 100.0, 1)
    assert x == pytest.approx([1 / 201, -1 / 201], rel=1e-14)


def objective(laplacian, lam, x, y):
    """|x - y|^2 + lambda x'Lx: the squared distance to the solution in the norm of
    I + lambda L, plus a constant."""
    return float(((x - y) ** 2).sum()) + lam * energy(laplacian, x)


@pytest.mark.parametrize("name", list(GRAPHS) + list(WEIGHTED))
def test_passes_keep_the_total_and_never_move_away_from_the_solution(name):
    graph, laplacian = undirected(*{**GRAPHS, **WEIGHTED}[name])
    for label, y in inputs(len(laplacian)).items():
        scale = np.abs(y).sum()
        for lam in (0.01,) + LAMBDAS + (100.0,):
            last = objective(laplacian, lam, y, y)
            for passes in PASSES:
                x = smooth(graph, y, lam, passes)
                assert abs(x.sum() - y.sum()) <= 1e-12 * scale, (label, lam, passes)
                now = objective(laplacian, lam, x, y)
                assert now <= last + 1e-12 * abs(last) + 1e-13 * scale**2, (label, lam, passes)
                last = now


def distinct_eigenvalues(laplacian):
    values = np.sort(np.linalg.eigvalsh(laplacian))
    return 1 + int((np.diff(values) > 1e-8 * max(1.0, values[-1])).sum())


# On the random graph every node has an eigenvalue of its own; there as many passes as
# nodes leave rounding of about 1e-8.
@pytest.mark.parametrize("name", list(GRAPHS) + ["weighted path", "weighted star"])
def test_a_graph_is_solved_in_one_pass_fewer_than_its_distinct_eigenvalues(name):
    graph, laplacian = undirected(*{**GRAPHS, **WEIGHTED}[name])
    passes = distinct_eigenvalues(laplacian) - 1
    for label, y in inputs(len(laplacian)).items():
        for lam in (0.01,) + LAMBDAS + (100.0,):
            exact = np.linalg.solve(np.eye(len(y)) + lam * laplacian, y)
            x = smooth(graph, y, lam, passes)
            assert np.abs(x - exact).max() <= 1e-9 * np.abs(y).max(), (label, lam, passes)


STAR = (6, [(0, i, 1.0) for i in range(1, 6)])


@pytest.mark.parametrize("lam", [1.0, 100.0])
def test_a_hub_and_its_spokes_reach_the_solution_in_four_passes(lam):
    # Where lambda d >> 1 a weighted mean of a node and its neighbours settles the whole
    # star near the mean of the hub and its spokes' mean, not at the solution's level.
    graph, laplacian = undirected(*STAR)
    y = np.array([5.0, -1.0, -1.0, -1.0, -1.0, -1.0])
    exact = np.linalg.solve(np.eye(6) + lam * laplacian, y)
    assert np.abs(smooth(graph, y, lam, 4) - exact).max() <= 1e-9


def test_a_graph_stored_one_way_never_moves_away_from_its_solution():
    # Edges 0 -> 1 -> 2 -> 0 and 0 -> 3, stored in one direction only: L = D - W with D the
    # out-degrees, whose system is not symmetric.
    indptr, indices, weights = [0, 2, 3, 4, 4], [1, 3, 2, 0], [2.0, 50.0, 1.0, 300.0]
    w = np.zeros((4, 4))
    for row in range(4):
        for k in range(indptr[row], indptr[row + 1]):
            w[row, indices[k]] += weights[k]
    laplacian = np.diag(w.sum(axis=1)) - w
    for y in (np.array([1.0, -2.0, 0.5, 3.0]), np.array([0.0, 0.0, 0.0, 1.0])):
        for lam in (0.01, 1.0, 100.0):
            exact = np.linalg.solve(np.eye(4) + lam * laplacian, y)
            last = np.abs(y - exact).max()
            for passes in PASSES:
                now = np.abs(smooth((indptr, indices, weights), y, lam, passes) - exact).max()
                assert now <= last * (1 + 1e-12), (lam, passes)
                last = now
            assert smooth((indptr, indices, weights), y, lam, 10**5) == pytest.approx(exact, abs=1e-9)


# ---- the boosted models ------------------------------------------------------

def stump_data():
    """One column; rows joined in pairs across x0 = 0, lowest with highest."""
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((300, 1)))
    order = np.argsort(x[:, 0])
    pairs = [(int(order[i]), int(order[-1 - i])) for i in range(150)]
    graph, _ = undirected(300, [(a, b, 1.0) for a, b in pairs])
    return x, graph


def graph_settings(graph, smoothing, passes):
    indptr, indices, weights = graph
    return dict(graph_indptr=indptr, graph_indices=indices, graph_weights=weights, graph_smoothing=smoothing,
                graph_smoothing_iterations=passes)


@pytest.mark.parametrize("passes", [1, 3, 4])
def test_a_stump_keeps_its_sides_and_its_leaves_come_closer(passes):
    x, graph = stump_data()
    sign = np.where(x[:, 0] > 0, 1.0, -1.0)
    left = sign < 0
    # The unsmoothed stump: leaves a and b about the initial prediction, the mean.
    init = sign.mean()
    leaves = np.array([-1.0 - init, 1.0 - init])
    indptr, indices, _ = graph
    joined = sum(1 for row in range(300) for k in range(indptr[row], indptr[row + 1])
                 if left[row] and not left[indices[k]])
    gaps = []
    for smoothing in (0.01, 0.1, 1.0, 100.0):
        model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0,
                                         **graph_settings(graph, smoothing, passes))
        model.fit_arrays(x, sign)
        predicted = model.predict_arrays(x)
        # Each side stays on its own side of the rows' mean, which the smoothing keeps.
        assert (np.sign(predicted - init) == sign).all(), smoothing
        # Two joined leaves weighed by their rows: the solution of (D + lambda L) x = D leaves.
        rows = np.diag([left.sum(), (~left).sum()]) / 150.0
        system = rows + smoothing * joined * np.array([[1.0, -1.0], [-1.0, 1.0]])
        expected = init + np.linalg.solve(system, rows @ leaves)
        assert predicted[left] == pytest.approx(expected[0], rel=1e-12)
        assert predicted[~left] == pytest.approx(expected[1], rel=1e-12)
        gaps.append(expected[1] - expected[0])
    assert all(b < a for a, b in zip(gaps, gaps[1:]))


def fit_and_score(kind, x, target, **settings):
    common = dict(n_estimators=1, max_depth=1, learning_rate=1.0, min_samples_leaf=5, **settings)
    if kind == "regressor":
        model = venlora.VenloraRegressor(**common)
        model.fit_arrays(x, target)
        return np.asarray(model.predict_arrays(x))
    if kind == "classifier":
        model = venlora.VenloraClassifier(**common)
        model.fit_arrays(x, target)
        return np.array(model.predict_proba_arrays(x))[:, 1]
    model = venlora.VenloraRanker(**common)
    groups = [30] * 10
    model.fit_arrays(x, target, groups)
    return np.array(model.predict_arrays(x))


@pytest.mark.parametrize("kind", ["regressor", "classifier", "ranker"])
def test_every_boosted_model_keeps_the_order_of_its_smoothed_leaves(kind):
    x, graph = stump_data()
    target = (x[:, 0] > 0).astype(float)
    plain = fit_and_score(kind, x, target)
    high = plain > np.median(plain)
    assert high.any() and (~high).any()
    gaps = [plain[high].min() - plain[~high].max()]
    for smoothing in (0.01, 1.0, 100.0):
        for passes in (1, 3, 4):
            scores = fit_and_score(kind, x, target, **graph_settings(graph, smoothing, passes))
            # The rows of the higher leaf stay above those of the lower one.
            assert scores[high].min() > scores[~high].max(), (smoothing, passes)
        gaps.append(scores[high].min() - scores[~high].max())
    assert all(b < a for a, b in zip(gaps, gaps[1:]))


def lattice_data(k=20):
    rng = np.random.default_rng(0)
    row, col = np.divmod(np.arange(k * k), k)
    x = np.ascontiguousarray(np.column_stack([row, col]).astype(float))
    y = np.sin(row / 4.0) + np.cos(col / 5.0) + 0.3 * rng.standard_normal(k * k)
    graph, _ = undirected(k * k, lattice_edges(k, k))
    return x, y, graph


@pytest.mark.parametrize("smoothing", [1.0, 100.0])
def test_one_pass_per_tree_on_a_lattice_fits_below_the_target_spread(smoothing):
    # Leaf edges on a lattice weigh tens, so the solution draws each tree's four leaves
    # nearly together and every round fits little: the bound is the spread itself.
    x, y, graph = lattice_data()
    model = venlora.VenloraRegressor(n_estimators=100, max_depth=2, **graph_settings(graph, smoothing, 1))
    model.fit_arrays(x, y)
    rmse = float(np.sqrt(np.mean((np.asarray(model.predict_arrays(x)) - y) ** 2)))
    assert rmse < y.std()


@pytest.mark.parametrize("smoothing", [0.01, 1.0, 100.0])
def test_a_tree_of_four_leaves_takes_the_solution_in_three_passes(smoothing):
    x, y, graph = lattice_data()
    settings = dict(n_estimators=1, max_depth=2, learning_rate=1.0)
    plain = venlora.VenloraRegressor(**settings)
    plain.fit_arrays(x, y)
    fitted = np.asarray(plain.predict_arrays(x))
    values, leaf = np.unique(fitted, return_inverse=True)
    assert len(values) == 4
    # The leaf graph by hand: row edges between leaves summed, and its exact solve.
    indptr, indices, weights = graph
    laplacian = np.zeros((4, 4))
    for r in range(len(y)):
        for k in range(indptr[r], indptr[r + 1]):
            a, b = leaf[r], leaf[indices[k]]
            if a != b:
                laplacian[a, b] -= weights[k]
                laplacian[a, a] += weights[k]
    init = y.mean()
    rows = np.diag(np.bincount(leaf)) / (len(y) / 4)
    solved = init + np.linalg.solve(rows + smoothing * laplacian, rows @ (values - init))
    model = venlora.VenloraRegressor(**settings, **graph_settings(graph, smoothing, 3))
    model.fit_arrays(x, y)
    assert np.asarray(model.predict_arrays(x)) == pytest.approx(solved[leaf], abs=1e-9)


def test_stored_models_keep_their_smoothed_leaves(tmp_path):
    x, graph = stump_data()
    sign = np.where(x[:, 0] > 0, 1.0, -1.0)
    model = venlora.VenloraRegressor(n_estimators=3, max_depth=2, **graph_settings(graph, 5.0, 2))
    model.fit_arrays(x, sign)
    model.save(str(tmp_path / "model.json"))
    loaded = venlora.VenloraRegressor.load(str(tmp_path / "model.json"))
    assert np.array_equal(loaded.predict_arrays(x), model.predict_arrays(x))
    smoothing = json.loads(loaded.training_config_json)["graph_leaf_smoothing"]
    assert (smoothing["lambda"], smoothing["iterations"]) == (5.0, 2)


def star_groups():
    """Six groups of 50 rows on one column, row 6q + g in group g: a hub group of target 5
    and five spokes near -1; every hub row is joined to one row of each spoke, so the leaf
    graph of a tree that gives each group a leaf is a star of edges weighing 50."""
    group = np.tile(np.arange(6), 50)
    x = np.ascontiguousarray(group.astype(float)[:, None])
    target = np.where(group == 0, 5.0, -1.0 + 0.01 * (group - 3))
    graph, _ = undirected(300, [(6 * q, 6 * q + s, 1.0) for s in range(1, 6) for q in range(50)])
    return group, x, target, graph


def rmse(a, b):
    return float(np.sqrt(np.mean((np.asarray(a) - np.asarray(b)) ** 2)))


def test_a_star_of_leaves_scores_as_the_exact_leaf_solve():
    group, x, target, graph = star_groups()
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=4, min_samples_leaf=50, learning_rate=1.0,
                                     **graph_settings(graph, 100.0, 4))
    model.fit_arrays(x, target)
    # The exact solve of the leaf system: the group means about the initial prediction.
    init = target.mean()
    leaves = np.array([target[group == g].mean() for g in range(6)]) - init
    _, laplacian = undirected(6, [(0, s, 50.0) for s in range(1, 6)])
    solved = init + np.linalg.solve(np.eye(6) + 100.0 * laplacian, leaves)[group]
    exact, untreed = rmse(solved, target), rmse(np.full(300, init), target)
    assert exact < untreed
    assert abs(rmse(model.predict_arrays(x), target) - exact) <= 0.01 * exact


def test_leaf_smoothing_is_the_same_on_one_thread_and_on_eight():
    _, x, target, graph = star_groups()
    fits = []
    for threads in (1, 8):
        model = venlora.VenloraRegressor(n_estimators=5, max_depth=4, min_samples_leaf=50, n_threads=threads,
                                         **graph_settings(graph, 3.0, 4))
        model.fit_arrays(x, target)
        fits.append(np.asarray(model.predict_arrays(x)))
    assert np.array_equal(fits[0], fits[1])


def tree_leaf_values(node, member="value"):
    if "Branch" in node:
        return tree_leaf_values(node["Branch"]["left"], member) + tree_leaf_values(node["Branch"]["right"], member)
    return [node["Leaf"][member]]


def first_tree_leaves(kind, path, x, target, **settings):
    common = dict(n_estimators=1, max_depth=4, min_samples_leaf=50, learning_rate=1.0, **settings)
    if kind == "regressor":
        model = venlora.VenloraRegressor(**common)
        model.fit_arrays(x, target)
    elif kind == "classifier":
        model = venlora.VenloraClassifier(**common)
        model.fit_arrays(x, target)
    else:
        model = venlora.VenloraRanker(**common)
        model.fit_arrays(x, target, [6] * 50)  # each query holds one row of every group
    model.save(str(path))
    tree = json.loads(path.read_text())["trees"][0]
    root = (tree[0] if isinstance(tree, list) else tree)["root"]
    return np.array(tree_leaf_values(root)), np.array(tree_leaf_values(root, "sample_weight_sum"))


@pytest.mark.parametrize("kind", ["regressor", "classifier", "ranker"])
def test_every_boosted_model_keeps_the_weighted_total_of_its_leaves(kind, tmp_path):
    # Each leaf weighs by its rows' weight (the ranker's by its hessian sum, which
    # differs by group); the regressor's and the classifier's first leaves weigh alike.
    group, x, target, graph = star_groups()
    query = np.arange(300) // 6
    if kind == "classifier":  # a share of ones that differs by group
        target = (query < np.array([45, 5, 10, 20, 30, 40])[group]).astype(float)
    elif kind == "ranker":
        target = np.array([3.0, 0.0, 1.0, 2.0, 4.0, 5.0])[group]
    # Row edges of real weights, summed into leaf edges in different orders each way.
    rng = np.random.default_rng(4)
    pairs = [(6 * q, 6 * q + s) for s in range(1, 6) for q in range(50)] + [
        (int(a), int(b)) for a, b in rng.integers(0, 300, (400, 2)) if a != b]
    weighted, _ = undirected(300, [(a, b, float(w)) for (a, b), w in zip(pairs, rng.uniform(0.1, 3.0, len(pairs)))])
    plain, rows = first_tree_leaves(kind, tmp_path / "plain.json", x, target)
    assert len(plain) == 6
    assert (np.ptp(rows) > 0) == (kind == "ranker")
    for row_graph in (graph, weighted):
        for smoothing in (1.0, 100.0):
            smoothed, same = first_tree_leaves(kind, tmp_path / "smoothed.json", x, target,
                                               **graph_settings(row_graph, smoothing, 4))
            assert np.array_equal(same, rows)
            total = (rows * plain).sum()
            assert abs((rows * smoothed).sum() - total) <= 1e-12 * (rows * np.abs(plain)).sum(), smoothing
            assert np.ptp(smoothed) < np.ptp(plain)


def stored_prediction(document, row):
    """A prediction walked from the stored trees: the file's leaves, nothing smoothed again."""
    total = document["init_prediction"]
    for tree in document["trees"]:
        node = tree["root"]
        while "Branch" in node:
            split = node["Branch"]["split"]["Axis"]
            node = node["Branch"]["left" if row[split["feature"]] <= split["threshold"] else "right"]
        total += document["learning_rate"] * node["Leaf"]["value"]
    return total


def test_a_model_stored_by_the_earlier_passes_predicts_its_stored_leaves():
    path = Path(__file__).parent / "golden" / "graph_smoothed_regressor.json"
    document = json.loads(path.read_text())
    settings = document["training_config"]["graph_leaf_smoothing"]
    assert (settings["lambda"], settings["iterations"]) == (100.0, 4)
    loaded = venlora.VenloraRegressor.load(str(path))
    x = np.ascontiguousarray(np.repeat(np.arange(6.0), 2)[:, None])
    stored = [stored_prediction(document, row) for row in x]
    assert np.array_equal(loaded.predict_arrays(x), stored)
    # Refitting on the same rows and graph smooths by the present passes, which differ.
    graph = settings["graph"]
    target = np.where(x[:, 0] == 0, 5.0, -1.0 + 0.01 * (x[:, 0] - 3))
    refit = venlora.VenloraRegressor(n_estimators=2, max_depth=4, min_samples_leaf=2, learning_rate=0.5,
                                     graph_indptr=graph["indptr"], graph_indices=graph["indices"],
                                     graph_weights=graph["weights"], graph_smoothing=100.0,
                                     graph_smoothing_iterations=4)
    refit.fit_arrays(x, target)
    assert np.abs(np.asarray(refit.predict_arrays(x)) - stored).max() > 0.1


# ---- the WebGPU path ---------------------------------------------------------

def webgpu_available():
    doc = json.loads(venlora.accelerator_capabilities_value())
    return any(e["backend"] == "webgpu" and e["available"] for e in doc["backends"])


WEBGPU = pytest.mark.skipif(not webgpu_available(), reason="no WebGPU adapter")


@WEBGPU
def test_webgpu_pairs_meet_and_keep_their_sides():
    # 8,192 separate pairs are 16,384 stored edges: one pass is offloaded.
    rng = np.random.default_rng(1)
    count = 8192
    weights = rng.choice([1.0, 150.0], size=count)
    graph, _ = undirected(2 * count, [(2 * i, 2 * i + 1, w) for i, w in enumerate(weights)])
    y = rng.normal(size=2 * count)
    a, b = y[0::2], y[1::2]
    for lam in LAMBDAS:
        # The solution of each pair's 2 x 2 system.
        lw = lam * weights
        exact_a = ((1 + lw) * a + lw * b) / (1 + 2 * lw)
        exact_b = ((1 + lw) * b + lw * a) / (1 + 2 * lw)
        for passes in (1, 2, 4):
            x = smooth(graph, y, lam, passes, "webgpu")
            assert np.abs(x[0::2] - exact_a).max() < 1e-6 and np.abs(x[1::2] - exact_b).max() < 1e-6
            assert x.min() >= y.min() - 1e-6 and x.max() <= y.max() + 1e-6
            apart = np.abs(a - b) > 1e-4
            assert (np.sign(x[0::2] - x[1::2])[apart] == np.sign(a - b)[apart]).all()


@WEBGPU
@pytest.mark.parametrize("label", ["step", "alternating", "random"])
def test_webgpu_lattice_passes_match_the_cpu(label):
    graph, laplacian = undirected(64 * 64, lattice_edges(64, 64))
    assert len(graph[1]) * 2 >= 16384  # two passes and more are offloaded
    y = inputs(64 * 64)[label]
    for lam in LAMBDAS:
        for passes in (2, 5, 8):
            cpu, gpu = smooth(graph, y, lam, passes), smooth(graph, y, lam, passes, "webgpu")
            assert np.abs(gpu - cpu).max() < 1e-5 * np.abs(y).max(), (lam, passes)
            assert energy(laplacian, gpu) <= energy(laplacian, y)


@WEBGPU
def test_webgpu_leaf_smoothing_matches_the_cpu():
    x, y, graph = lattice_data()
    passes = 256
    settings = dict(n_estimators=1, max_depth=6, min_samples_leaf=1, learning_rate=1.0,
                    **graph_settings(graph, 5.0, passes))
    # The leaves of the tree, from its unsmoothed values: the leaf graph's stored edges
    # times the passes reach the accelerator's threshold.
    plain = venlora.VenloraRegressor(**dict(settings, graph_smoothing=0.0))
    plain.fit_arrays(x, y)
    _, leaf = np.unique(np.asarray(plain.predict_arrays(x)), return_inverse=True)
    indptr, indices, _ = graph
    leaf_edges = {(leaf[r], leaf[indices[k]]) for r in range(len(y)) for k in range(indptr[r], indptr[r + 1])
                  if leaf[r] != leaf[indices[k]]}
    assert len(leaf_edges) * passes >= 16384
    fits = {}
    for backend in ("cpu", "webgpu"):
        model = venlora.VenloraRegressor(backend=backend, **settings)
        model.fit_arrays(x, y)
        fits[backend] = np.asarray(model.predict_arrays(x))
    assert np.abs(fits["webgpu"] - fits["cpu"]).max() < 1e-5
    spread = np.ptp(np.asarray(plain.predict_arrays(x)))
    assert np.ptp(fits["webgpu"]) < spread
