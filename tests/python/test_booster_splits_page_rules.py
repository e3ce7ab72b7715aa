"""What docs/booster.md says of linear leaves, min_gain, the fuzzy kernels, the
Gaussian discs' centres and sparse-set splits."""

import json
import math

import numpy as np
import pytest

import venlora


def saved(model, tmp_path):
    path = tmp_path / "model.json"
    model.save(str(path))
    return json.loads(path.read_text())


@pytest.mark.parametrize("scale,penalty,slope", [(1.0, 1.0, -2.933), (1.0, 10.0, -2.509), (10.0, 1.0, -2.989)])
def test_linear_leaves_are_a_ridge_in_the_columns_own_units(scale, penalty, slope):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (146, 1)) * scale)
    y = -3 * x[:, 0] / scale + 0.1 * rng.standard_normal(146)
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, leaf_predictor="linear",
                                     min_samples_leaf=146, l2_regularization=penalty)
    model.fit_arrays(x, y)
    design = np.column_stack([np.ones(146), x[:, 0]])
    beta = np.linalg.solve(design.T @ design + np.diag([0.0, penalty]), design.T @ (y - y.mean()))
    assert np.allclose(model.predict_arrays(x), y.mean() + design @ beta, atol=1e-12)
    assert round(beta[1] * scale, 3) == slope


def test_min_gain_is_the_weighted_error_drop_stored_as_gain(tmp_path):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (200, 1)))
    y = (x[:, 0] > 0.2) + 0.1 * rng.standard_normal(200)
    weight = rng.uniform(0.5, 2, 200)
    gains = []
    for scale in (1.0, 10.0):
        def stump(min_gain=1e-8):
            model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, splitters=["axis"],
                                             min_samples_leaf=1, min_gain=min_gain)
            model.fit_arrays(x, y * scale, sample_weight=weight)
            return saved(model, tmp_path)

        doc = stump()
        branch = doc["trees"][0]["root"]["Branch"]
        residual = y * scale - doc["init_prediction"]
        left = x[:, 0] <= branch["split"]["Axis"]["threshold"]

        def error(rows):
            mean = np.average(residual[rows], weights=weight[rows])
            return np.sum(weight[rows] * (residual[rows] - mean) ** 2)

        assert branch["gain"] == pytest.approx(error(np.ones(200, bool)) - error(left) - error(~left), rel=1e-12)
        assert "Branch" in stump(branch["gain"] * 0.999)["trees"][0]["root"]
        assert "Leaf" in stump(branch["gain"] * 1.001)["trees"][0]["root"]
        gains.append(branch["gain"])
    assert gains[1] == pytest.approx(100 * gains[0], rel=1e-12)


KERNELS = {"linear": lambda t: 1 - t, "gaussian": lambda t: math.exp(-0.5 * (2.5 * t) ** 2),
           "exponential": lambda t: math.exp(-3 * t), "bisquare": lambda t: (1 - t * t) ** 2,
           "epanechnikov": lambda t: 1 - t * t, "tricube": lambda t: (1 - t ** 3) ** 3}


@pytest.mark.parametrize("name,jump", [("linear", 0.0), ("gaussian", 0.022), ("exponential", 0.0249),
                                       ("bisquare", 0.0), ("epanechnikov", 0.0), ("tricube", 0.0)])
def test_fuzzy_kernels_route_by_the_stated_weights(name, jump, tmp_path):
    x = np.ascontiguousarray(np.linspace(-1, 1, 401)[:, None])
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, fuzzy=True, fuzzy_bandwidth=0.5,
                                     fuzzy_kernel=name, splitters=["axis"], min_samples_leaf=1)
    model.fit_arrays(x, (x[:, 0] > 0).astype(float))
    doc = saved(model, tmp_path)
    branch = doc["trees"][0]["root"]["Branch"]
    threshold = branch["split"]["Fuzzy"]["base"]["Axis"]["threshold"]
    low, high = branch["left"]["Leaf"]["value"], branch["right"]["Leaf"]["value"]

    def left(margin):
        if abs(margin) >= 0.5:
            return float(margin <= 0)
        k = KERNELS[name](abs(margin) / 0.5)
        return 0.5 * k + (1 - k) * float(margin <= 0)

    margins = np.array([-0.7, -0.5 - 1e-9, -0.5 + 1e-9, -0.2, 0.0, 0.2, 0.5 - 1e-9, 0.5 + 1e-9])
    predicted = np.array(model.predict_arrays(np.ascontiguousarray((threshold + margins)[:, None])))
    expected = [doc["init_prediction"] + left(m) * low + (1 - left(m)) * high for m in margins]
    assert np.allclose(predicted, expected, atol=1e-12)
    assert predicted[4] == pytest.approx(doc["init_prediction"] + (low + high) / 2, abs=1e-12)   # half and half
    assert round((predicted[7] - predicted[6]) / (high - low), 4) == jump


def test_a_zero_bandwidth_matches_hard_splits_only_on_the_same_splitters():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.standard_normal((3000, 3)))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] + 0.1 * rng.standard_normal(3000)

    def predictions(**settings):
        model = venlora.VenloraRegressor(n_estimators=10, **settings)
        model.fit_arrays(x, y)
        return np.array(model.predict_arrays(x))

    zero = predictions(fuzzy=True, fuzzy_bandwidth=0.0)
    assert not np.array_equal(zero, predictions(fuzzy=False))            # auto: exact scan against the histogram
    assert np.array_equal(zero, predictions(fuzzy=False, splitters=["axis"]))


@pytest.mark.parametrize("noise,found,rmse", [(0.02, True, 0.076), (0.1, False, 0.239)])
def test_gaussian_discs_are_tried_around_three_centres(noise, found, rmse, tmp_path):
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (800, 2)))
    inside = (x[:, 0] - 0.5) ** 2 + (x[:, 1] - 0.3) ** 2 < 0.3 ** 2
    y = inside + noise * rng.standard_normal(800)
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, splitters=["axis", "gaussian_2d"],
                                     min_samples_leaf=1)
    model.fit_arrays(x, y)
    assert ("Gaussian2D" in json.dumps(saved(model, tmp_path)["trees"])) == found
    assert round(float(np.sqrt(np.mean((np.array(model.predict_arrays(x)) - inside) ** 2))), 3) == rmse


def test_sparse_set_splits_take_one_id_each_and_also_read_whole_number_columns(tmp_path):
    rng = np.random.default_rng(0)
    sets = [sorted(set(rng.integers(0, 20, rng.integers(1, 4)).tolist())) for _ in range(600)]
    y = np.array([float(bool(set(s) & {3, 7, 11})) for s in sets])
    x = np.ascontiguousarray(rng.standard_normal((600, 1)))
    offsets = np.cumsum([0] + [len(s) for s in sets])
    ids = np.concatenate([np.array(s) for s in sets])
    errors = []
    for depth in (1, 2, 3):
        model = venlora.VenloraRegressor(n_estimators=1, max_depth=depth, learning_rate=1.0,
                                         splitters=["axis", "sparse_set"], min_samples_leaf=1)
        model.fit_arrays(x, y, sparse_offsets=[offsets], sparse_ids=[ids])
        predicted = np.array(model.predict_arrays(x, sparse_offsets=[offsets], sparse_ids=[ids]))
        errors.append(np.sqrt(np.mean((predicted - y) ** 2)))
    assert errors[0] > errors[1] > 0.1 and errors[2] < 1e-12             # three ids, three splits
    digits = np.ascontiguousarray(rng.integers(0, 10, (600, 1)).astype(float))
    model = venlora.VenloraRegressor(n_estimators=1, max_depth=1, learning_rate=1.0, splitters=["axis", "sparse_set"],
                                     min_samples_leaf=1)
    model.fit_arrays(digits, (digits[:, 0] == 5).astype(float))
    split = saved(model, tmp_path)["trees"][0]["root"]["Branch"]["split"]
    assert split == {"SparseSetContainsAny": {"feature": 0, "ids": [5], "missing_goes_left": False}}
