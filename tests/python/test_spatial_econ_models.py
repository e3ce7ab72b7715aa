import json
import math
import threading
import time

import numpy as np
import pytest
from spatial_econ_fixtures import error_log_likelihood, lag_log_likelihood, lattice_problem, morans_i, rook_lattice

from venlora import _native

LAG = _native.SpatialLagRegressor
ERR = _native.SpatialErrorRegressor
DURBIN = _native.SpatialDurbinRegressor
TSLS = _native.SpatialTwoStageLeastSquares
CLASSES = [LAG, ERR, DURBIN, TSLS]


def residuals_of(model, tmp_path):
    path = tmp_path / "m.json"
    model.save(path)
    return np.array(json.loads(path.read_text())["residuals"])


def test_lag_model_maximises_the_concentrated_likelihood(tmp_path):
    x, y, w, weights = lattice_problem(k=10, rho=0.45)
    m = LAG()
    m.fit(x, y, weights)
    diag = json.loads(m.diagnostics_json())
    rho = diag["rho"]
    d = np.column_stack([np.ones(len(y)), x])
    ll, beta = lag_log_likelihood(rho, y, d, w)
    assert diag["log_likelihood"] == pytest.approx(ll, abs=1e-9)
    assert np.allclose([m.intercept(), *m.coefficients()], beta, atol=1e-9)
    # An independent golden-section maximisation to 1e-10 finds the same rho.
    lo, hi = -0.99, 0.99
    for _ in range(60):
        a, b = hi - 0.618 * (hi - lo), lo + 0.618 * (hi - lo)
        if lag_log_likelihood(a, y, d, w)[0] > lag_log_likelihood(b, y, d, w)[0]:
            hi = b
        else:
            lo = a
    assert rho == pytest.approx((lo + hi) / 2, abs=1e-7)
    assert ll >= lag_log_likelihood((lo + hi) / 2, y, d, w)[0] - 1e-12
    # Parameters: rho, intercept, 2 coefficients, variance.
    assert diag["aic"] == pytest.approx(2 * 5 - 2 * ll)
    assert diag["bic"] == pytest.approx(5 * math.log(len(y)) - 2 * ll)
    # Row-standardised weights without empty rows: total effects are beta / (1 - rho).
    assert np.allclose(diag["total_effects"], np.array(m.coefficients()) / (1 - rho), rtol=1e-10)
    s = np.linalg.inv(np.eye(len(y)) - rho * w)
    assert np.allclose(diag["direct_effects"], np.array(m.coefficients()) * np.trace(s) / len(y), rtol=1e-10)
    r = residuals_of(m, tmp_path)
    assert diag["residual_morans_i"] == pytest.approx(morans_i(r, w), abs=1e-12)
    assert diag["sigma2"] == pytest.approx(r @ r / len(y), rel=1e-12)


def test_error_and_durbin_models_against_numpy(tmp_path):
    x, y, w, weights = lattice_problem(k=10, rho=0.5, error=True)
    m = ERR()
    m.fit(x, y, weights)
    diag = json.loads(m.diagnostics_json())
    lam = diag["lambda"]
    d = np.column_stack([np.ones(len(y)), x])
    ll, beta = error_log_likelihood(lam, y, d, w)
    assert diag["log_likelihood"] == pytest.approx(ll, abs=1e-9)
    assert error_log_likelihood(lam + 1e-4, y, d, w)[0] < ll > error_log_likelihood(lam - 1e-4, y, d, w)[0]
    assert np.allclose([m.intercept(), *m.coefficients()], beta, atol=1e-9)
    assert diag["rho"] is None and diag["direct_effects"] is None and diag["total_effects"] is None
    # Its residuals are the innovations u - lambda W u.
    u = y - d @ beta
    assert np.allclose(residuals_of(m, tmp_path), u - lam * (w @ u), atol=1e-9)
    # Prediction ignores lambda.
    assert np.allclose(m.predict(x, weights), d @ beta, atol=1e-9)

    x, y, w, weights = lattice_problem(k=10, rho=0.3, durbin=True, seed=5)
    m = DURBIN()
    m.fit(x, y, weights)
    diag = json.loads(m.diagnostics_json())
    dd = np.column_stack([np.ones(len(y)), x, w @ x])
    ll, beta = lag_log_likelihood(diag["rho"], y, dd, w)
    assert diag["log_likelihood"] == pytest.approx(ll, abs=1e-9)
    assert np.allclose([m.intercept(), *m.coefficients(), *m.durbin_coefficients()], beta, atol=1e-9)
    assert len(m.durbin_coefficients()) == len(m.coefficients()) == 2
    # Row-standardised: total = (beta + theta) / (1 - rho).
    total = (np.array(m.coefficients()) + np.array(m.durbin_coefficients())) / (1 - diag["rho"])
    assert np.allclose(diag["total_effects"], total, rtol=1e-9)
    assert diag["aic"] == pytest.approx(2 * 7 - 2 * ll)


def test_two_stage_least_squares_against_numpy():
    x, y, w, weights = lattice_problem(k=9, rho=0.35, seed=8)
    m = TSLS()
    m.fit(x.tolist(), y.tolist(), weights)
    n = len(y)
    h = np.column_stack([np.ones(n), x, w @ x])
    g = np.linalg.solve(h.T @ h, h.T @ (w @ y))
    d2 = np.column_stack([np.ones(n), x, h @ g])
    d = np.linalg.solve(d2.T @ d2, d2.T @ y)
    assert np.allclose([m.intercept(), *m.coefficients()], d[:3], rtol=1e-10, atol=1e-12)
    diag = json.loads(m.diagnostics_json())
    assert diag["rho"] == pytest.approx(d[3], rel=1e-10)
    assert diag["log_likelihood"] is None and diag["aic"] is None and diag["bic"] is None
    assert len(diag["total_effects"]) == 2
    # Prediction in reduced form, under other weights of the same size.
    rows, cols = rook_lattice(9)
    keep = [i for i in range(len(rows)) if rows[i] < cols[i]]
    w2 = np.zeros((n, n))
    w2[[rows[i] for i in keep], [cols[i] for i in keep]] = 1.0
    other = _native.SpatialWeights(n, n, [rows[i] for i in keep], [cols[i] for i in keep], [1.0] * len(keep))
    s = w2.sum(axis=1, keepdims=True)
    w2 = np.divide(w2, s, out=np.zeros_like(w2), where=s > 0)
    expected = np.linalg.solve(np.eye(n) - d[3] * w2, d[0] + x @ d[1:3])
    assert np.allclose(m.predict(x, other), expected, rtol=1e-9)
    assert not np.allclose(m.predict(x, other), m.predict(x, weights))


def line_weights(n):
    rows = list(range(n - 1)) + list(range(1, n))
    cols = list(range(1, n)) + list(range(n - 1))
    return _native.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))


@pytest.mark.parametrize(
    "cls, rows, message",
    [
        (LAG, 4, "spatial lag maximum likelihood requires more observations than mean parameters (4 rows for 4 parameters)"),
        (ERR, 4, "spatial error maximum likelihood requires more observations than mean parameters (4 rows for 4 parameters)"),
        (DURBIN, 6, "spatial Durbin maximum likelihood requires more observations than mean parameters (6 rows for 6 parameters)"),
        (TSLS, 5, "spatial two-stage least-squares first stage requires more observations than mean parameters (5 rows for 5 parameters)"),
    ],
)
def test_observation_counts(cls, rows, message):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(rows, 2))
    y = rng.normal(size=rows)
    with pytest.raises(ValueError) as err:
        cls().fit(x, y, line_weights(rows))
    assert str(err.value) == message


def test_fit_checks_in_order():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(6, 1)).tolist()
    y = rng.normal(size=6).tolist()
    w6 = line_weights(6)
    cases = [
        (dict(backend="nope"), ([], [], line_weights(2)), "accelerator backend error: unknown compute backend nope"),
        ({}, ([], [], w6), "y must contain at least one row"),
        ({}, (x + [[1.0]], y, line_weights(2)), "X and y must contain the same number of rows"),
        ({}, (x, y, line_weights(5)), "spatial weights row count must match X and y"),
        ({}, ([[float("nan")], []] + x[2:], y, w6), "X must contain only finite values"),
        ({}, ([[1.0], [float("nan"), 2.0]] + x[2:], y, w6), "X must be rectangular"),
        ({}, (x, y[:5] + [float("inf")], w6), "y must contain only finite values"),
    ]
    for kwargs, args, message in cases:
        with pytest.raises(ValueError) as err:
            LAG(**kwargs).fit(*args)
        assert str(err.value).startswith(message), (message, str(err.value))


def test_all_zero_weights():
    rng = np.random.default_rng(2)
    x = rng.normal(size=(8, 1))
    y = rng.normal(size=8)
    zero = _native.SpatialWeights(8, 8, [0, 1], [1, 0], [0.0, 0.0])
    for cls in (LAG, ERR, DURBIN):
        with pytest.raises(ValueError, match="^a spatial dependence model requires at least one positive spatial weight$"):
            cls().fit(x, y, zero)
    with pytest.raises(ValueError, match="^linear system is singular or ill-conditioned$"):
        TSLS().fit(x, y, zero)


def test_two_stage_rho_outside_the_admissible_interval():
    # y equal to its own lag times 2 (up to noise) on a ring: the instrumented
    # rho lands near 2, outside (-1, 1).
    n = 12
    rows = list(range(n)) + list(range(n))
    cols = [(i + 1) % n for i in range(n)] + [(i - 1) % n for i in range(n)]
    weights = _native.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))
    rng = np.random.default_rng(4)
    x = rng.normal(size=(n, 1))
    w = np.zeros((n, n))
    w[rows, cols] = 0.5
    y = np.linalg.solve(np.eye(n) - 2.0 * w + 0.0001 * np.eye(n), 1 + 3 * x[:, 0])
    with pytest.raises(ValueError, match=r"^rho=.* is outside the admissible interval \(-1, 1\)$"):
        TSLS().fit(x, y, weights)


def test_prediction_checks_and_unfitted_state():
    x, y, w, weights = lattice_problem(k=6)
    m = LAG()
    with pytest.raises(TypeError, match="^argument 'x': "):
        m.predict("abc", weights)
    with pytest.raises(RuntimeError, match="^SpatialLagRegressor is not fitted$"):
        m.predict(x, weights)
    for name in ("intercept", "coefficients", "durbin_coefficients", "diagnostics_json"):
        with pytest.raises(RuntimeError, match="^SpatialLagRegressor is not fitted$"):
            getattr(m, name)()
    assert m.backend() == "cpu"
    assert LAG(backend="webgpu-typo").backend() == "webgpu-typo"
    m.fit(x, y, weights)
    with pytest.raises(ValueError, match="^X has 1 features, but model was fitted with 2$"):
        m.predict(x[:, :1], weights)
    with pytest.raises(ValueError, match="^X row count must match spatial weights$"):
        m.predict(x[:-1], weights)
    geo = _native.GeoSpatialWeights.from_edges(36, [(0, 1, 1.0)])
    with pytest.raises(TypeError, match="^argument 'spatial_weights': "):
        m.predict(x, geo)
    with pytest.raises(TypeError, match="^argument 'spatial_weights': "):
        m.fit(x, y, geo)
    # A failed fit keeps the earlier model.
    before = m.coefficients()
    with pytest.raises(ValueError):
        m.fit(x, y[:-1], weights)
    assert m.coefficients() == before
    # Predictions in reduced form: (I - rho W)^-1 (X b + a).
    rho = json.loads(m.diagnostics_json())["rho"]
    expected = np.linalg.solve(np.eye(len(y)) - rho * w, m.intercept() + x @ np.array(m.coefficients()))
    assert np.allclose(m.predict(x, weights), expected, rtol=1e-10)


def test_results_do_not_depend_on_the_thread_count(thread_counts_agree):
    script = (
        "import sys; sys.path.insert(0, %r)\n"
        "from spatial_econ_fixtures import lattice_problem\n"
        "from venlora import _native\n"
        "x, y, w, weights = lattice_problem(k=9, rho=0.4, durbin=True)\n"
        "m = _native.SpatialDurbinRegressor(); m.fit(x, y, weights)\n"
        "print(repr([m.intercept(), m.coefficients(), m.durbin_coefficients(), m.diagnostics_json()]))\n"
    ) % str(__import__("pathlib").Path(__file__).parent)
    thread_counts_agree(script)


def test_concurrent_predictions_and_a_refused_fit():
    x, y, w, weights = lattice_problem(k=14)
    m = LAG()
    m.fit(x, y, weights)
    expected = m.predict(x, weights)
    results, errors, refused = [None] * 2, [], []
    stop = threading.Event()
    started = [threading.Event() for _ in range(2)]

    def predict(i):
        try:
            while not stop.is_set():
                try:
                    results[i] = m.predict(x, weights)
                except RuntimeError as exc:
                    # One of the main thread's fits may hold the instance.
                    if str(exc) != "Already mutably borrowed":
                        raise
                    continue
                started[i].set()
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=predict, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for e in started:
        assert e.wait(60)
    # A fit meets a prediction's shared borrow sooner or later and is refused at once.
    deadline = time.monotonic() + 60
    while not refused and time.monotonic() < deadline:
        try:
            m.fit(x, y, weights)
        except RuntimeError as exc:
            refused.append(str(exc))
    stop.set()
    for t in threads:
        t.join()
    assert not errors
    assert refused == ["Already borrowed"]
    assert results[0] == expected and results[1] == expected
