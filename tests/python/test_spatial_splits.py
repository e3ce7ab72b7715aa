import json
import os
import subprocess
import sys

import numpy as np
import pytest

from venlora import _native

VenloraRegressor = _native.VenloraRegressor
VenloraClassifier = _native.VenloraClassifier


def fitted(model, *args, **kw):
    model.fit(*args, **kw)
    return model


def saved(model, tmp_path, name="m.json"):
    path = tmp_path / name
    model.save(str(path))
    return path, json.loads(path.read_text())


def nodes(node):
    """Every node of a saved tree, depth first."""
    yield node
    if "Branch" in node:
        yield from nodes(node["Branch"]["left"])
        yield from nodes(node["Branch"]["right"])


def root_split(doc):
    (kind, body), = doc["trees"][0]["root"]["Branch"]["split"].items()
    return kind, body


def stump(splitter, **kw):
    return VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, min_samples_leaf=10,
                            splitters=[splitter], **kw)


def planted_half_plane(rng, n=1500):
    x = rng.uniform(0.0, 1.0, (n, 2))
    return x, (x[:, 0] + x[:, 1] > 1.0).astype(float)


def planted_disc(rng, n=2000):
    x = rng.uniform(-2.0, 2.0, (n, 2))
    return x, (np.hypot(x[:, 0] - 0.5, x[:, 1] + 0.3) <= 0.8).astype(float)


def left_mask(kind, s, x, ids=None):
    """The side of each row under the saved split, computed independently."""
    if kind == "Diagonal2D":
        return s["normal_x"] * x[:, s["x_feature"]] + s["normal_y"] * x[:, s["y_feature"]] <= s["threshold"]
    if kind == "Gaussian2D":
        d = np.hypot(x[:, s["x_feature"]] - s["center_x"], x[:, s["y_feature"]] - s["center_y"])
        return d <= s["radius"]
    if kind == "PeriodicInterval":
        v = np.mod(x[:, s["feature"]], s["period"])
        a, b = s["start"], s["end"]
        return (a <= v) & (v <= b) if a <= b else (v >= a) | (v <= b)
    if kind == "SparseSetContainsAny":
        return np.isin(x[:, s["feature"]], s["ids"])
    if kind == "SparseListContainsAny":
        return np.array([bool(set(row) & set(s["ids"])) for row in ids[s["sparse_feature"]]])
    raise AssertionError(kind)


def check_stump_predictions(model, kind, s, x, y, sparse_sets=None):
    left = left_mask(kind, s, x, sparse_sets)
    expected = np.where(left, y[left].mean(), y[~left].mean())
    got = model.predict(x, sparse_sets=sparse_sets) if sparse_sets else model.predict(x)
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-9)


def test_stumps_find_the_planted_boundary(tmp_path):
    rng = np.random.default_rng(7)
    x, y = planted_half_plane(rng)
    m = fitted(stump("diagonal_2d"), x, y)
    kind, s = root_split(saved(m, tmp_path)[1])
    assert kind == "Diagonal2D" and (s["normal_x"], s["normal_y"]) == (1.0, 1.0)
    assert abs(s["threshold"] - 1.0) < 0.02
    check_stump_predictions(m, kind, s, x, y)

    x, y = planted_disc(rng)
    m = fitted(stump("gaussian_2d"), x, y)
    kind, s = root_split(saved(m, tmp_path)[1])
    assert kind == "Gaussian2D"
    assert np.hypot(s["center_x"] - 0.5, s["center_y"] + 0.3) < 0.1 and abs(s["radius"] - 0.8) < 0.1
    check_stump_predictions(m, kind, s, x, y)


def test_hour_window_across_midnight_is_isolated(tmp_path):
    rng = np.random.default_rng(11)
    hours = rng.integers(0, 24, 2400).astype(float)
    window = [22.0, 23.0, 0.0, 1.0, 2.0]
    y = np.isin(hours, window) * 2.0 + 0.01 * rng.standard_normal(hours.size)
    x = hours[:, None]
    for model in (stump("periodic_time"),
                  stump("periodic:24")):
        fitted(model, x, y)
        kind, s = root_split(saved(model, tmp_path)[1])
        assert kind == "PeriodicInterval" and s["period"] == 24.0
        inside = left_mask(kind, s, np.arange(24.0)[:, None])
        assert sorted(np.arange(24.0)[inside]) == sorted(window)
        check_stump_predictions(model, kind, s, x, y)
    # The schema's period replaces the splitter's: day-of-week with a weekend window.
    days = rng.integers(0, 7, 2100).astype(float)
    y = np.isin(days, [6.0, 0.0]) * 1.0
    schema = json.dumps({"names": ["dow"], "kinds": [{"Periodic": {"period": 7}}]})
    m = fitted(stump("periodic_time"), days[:, None], y, feature_schema_json=schema)
    kind, s = root_split(saved(m, tmp_path)[1])
    assert kind == "PeriodicInterval" and s["period"] == 7.0
    assert sorted(np.arange(7.0)[left_mask(kind, s, np.arange(7.0)[:, None])]) == [0.0, 6.0]


def test_identifier_effect_found_on_dense_and_list_columns(tmp_path):
    rng = np.random.default_rng(5)
    codes = rng.integers(0, 40, 3000)
    y = (codes == 17) * 3.0 + 0.01 * rng.standard_normal(codes.size)
    x = np.column_stack([codes.astype(float), rng.standard_normal(codes.size) * 0.01])
    m = fitted(stump("sparse_set"), x, y)
    kind, s = root_split(saved(m, tmp_path)[1])
    assert (kind, s["feature"], s["ids"], s["missing_goes_left"]) == ("SparseSetContainsAny", 0, [17], False)
    check_stump_predictions(m, kind, s, x, y)

    lists = [[int(c), int(c) + 100] for c in codes]
    dense = rng.standard_normal((codes.size, 1)) * 0.01
    m = fitted(stump("sparse_set"), dense, y, sparse_sets=[lists])
    path, doc = saved(m, tmp_path)
    kind, s = root_split(doc)
    assert (kind, s["sparse_feature"], s["ids"]) == ("SparseListContainsAny", 0, [17])
    assert m.requires_sparse_sets is True
    check_stump_predictions(m, kind, s, dense, y, sparse_sets=[lists])
    with pytest.raises(ValueError):
        m.predict(dense)


def mixed_data(rng, n=1500):
    lon, lat = rng.uniform(0, 1, n), rng.uniform(0, 1, n)
    hour = rng.integers(0, 24, n).astype(float)
    noise = rng.standard_normal(n)
    stores = rng.integers(0, 50, n)
    lists = [[int(s)] for s in stores]
    y = ((lon - 0.4) ** 2 + (lat - 0.6) ** 2 < 0.05) + (lon - lat > 0.2) + np.isin(hour, [23, 0, 1, 2]) \
        + 0.7 * np.isin(stores, [3, 9]) + 0.05 * rng.standard_normal(n)
    x = np.column_stack([lon, lat, hour, noise])
    schema = json.dumps({"names": ["lon", "lat", "hour", "noise", "store"],
                         "kinds": ["Spatial", "Spatial", {"Periodic": {"period": 24}}, "Numeric", "SparseSet"]})
    return x, y.astype(float), lists, schema


MIXED = ["auto", "diagonal_2d", "gaussian_2d", "periodic_time", "sparse_set"]


def test_mixed_splitters_fit_save_load_and_threads(tmp_path):
    x, y, lists, schema = mixed_data(np.random.default_rng(21))
    files = []
    for threads in (1, 8):
        m = VenloraRegressor(n_estimators=20, max_depth=3, min_samples_leaf=10, learning_rate=0.3, splitters=MIXED,
                             n_threads=threads)
        m.fit(x, y, sparse_sets=[lists], feature_schema_json=schema)
        path, doc = saved(m, tmp_path, f"t{threads}.json")
        files.append(path.read_bytes())
        pred = m.predict(x, sparse_sets=[lists])
        assert np.array_equal(VenloraRegressor.load(str(path)).predict(x, sparse_sets=[lists]), pred)
    assert files[0] == files[1]
    kinds = {next(iter(n["Branch"]["split"])) for t in doc["trees"] for n in nodes(t["root"]) if "Branch" in n}
    assert {"Diagonal2D", "Gaussian2D", "PeriodicInterval", "SparseListContainsAny"} <= kinds
    assert np.sqrt(np.mean((pred - y) ** 2)) < 0.5 * np.std(y)


def test_classifier_uses_the_new_families(tmp_path):
    rng = np.random.default_rng(8)
    x, y = planted_half_plane(rng, n=800)
    m = fitted(VenloraClassifier(n_estimators=5, max_depth=1, min_samples_leaf=10, splitters=["diagonal_2d"]), x, y)
    path = tmp_path / "c.json"
    m.save(str(path))
    text = path.read_text()
    proba = np.asarray(m.predict_proba(x)).reshape(len(y), -1)[:, -1]
    assert '"Diagonal2D"' in text and np.mean((proba > 0.5) == y) > 0.97


@pytest.mark.parametrize("splitter", ["diagonal_2d", "gaussian_2d"])
@pytest.mark.parametrize("far", [1e200, -1e200, 1e308])
def test_every_row_reaches_one_leaf_with_a_far_out_row(splitter, far, tmp_path):
    rng = np.random.default_rng(2)
    x, y = planted_disc(rng, n=400)
    x[17] = [far, far * 0.5]
    m = fitted(VenloraRegressor(n_estimators=4, max_depth=3, min_samples_leaf=3, splitters=[splitter]), x, y)
    _, doc = saved(m, tmp_path)
    for tree in doc["trees"]:
        leaves = [n["Leaf"]["sample_weight_sum"] for n in nodes(tree["root"]) if "Leaf" in n]
        assert sum(leaves) == len(y)
    assert np.all(np.isfinite(m.predict(x)))


def test_profile_lines_show_the_new_phases():
    code = (
        "import numpy as np, json; from venlora import _native\n"
        "rng = np.random.default_rng(0); x = np.column_stack([rng.uniform(0,1,(3000,2)), rng.integers(0,24,3000)])\n"
        "y = x[:,0] + x[:,1] + (x[:,2] < 3)\n"
        "_native.VenloraRegressor(n_estimators=2, splitters=['diagonal_2d','gaussian_2d','periodic_time',"
        "'sparse_set']).fit(x, y)\n"
    )
    err = subprocess.run([sys.executable, "-c", code], env={**os.environ, "VENLORA_PROFILE_FIT": "1"},
                         capture_output=True, text=True, check=True).stderr
    line = next(l for l in err.splitlines() if l.startswith("venlora_fit_profile"))
    fields = dict(f.split("=") for f in line.split()[1:])
    for phase in ("diagonal", "gaussian", "periodic", "sparse_set", "materialize"):
        assert float(fields[f"{phase}_ms"]) > 0.0, phase


def test_large_nodes_give_the_same_model_on_1_and_8_threads(tmp_path):
    # Nodes beyond the parallel threshold sort and partition in chunks.
    x, y, lists, schema = mixed_data(np.random.default_rng(4), n=80_000)
    files = []
    for threads in (1, 8):
        m = VenloraRegressor(n_estimators=2, max_depth=2, min_samples_leaf=20, splitters=MIXED, n_threads=threads)
        m.fit(x, y, sparse_sets=[lists], feature_schema_json=schema)
        files.append(saved(m, tmp_path, f"t{threads}.json")[0].read_bytes())
    assert files[0] == files[1]
