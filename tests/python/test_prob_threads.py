# Results of the probabilistic functions do not depend on the worker count,
# and concurrent calls from Python threads are independent.
import threading

from venlora import _native

SCRIPT = r"""
import numpy as np
from venlora import _native
rng = np.random.default_rng(21)
n = 200_000
y, p, w = rng.normal(size=n), rng.normal(size=n), rng.uniform(size=n)
lo, hi = p - 1.0, p + 1.0
t = (rng.uniform(size=n) < 0.3).astype(float)
hidden = rng.normal(size=(3000, 4))
res = hidden @ np.array([0.3, -0.1, 0.2, 0.05]) + 0.1 * rng.normal(size=3000)
art = _native.prob_conditional_flow_fit_value(hidden, res, [0.05, 0.5, 0.95], 30)
values = [
    _native.prob_pinball_loss_value(y, p, 0.3, None, w).hex(),
    _native.prob_interval_coverage_value(y, lo, hi, None, w).hex(),
    _native.prob_mean_interval_width_value(lo, hi, None, w).hex(),
    _native.prob_brier_score_value(t, rng.uniform(size=n), None, w).hex(),
    art,
    _native.prob_conditional_flow_predict_value(art, hidden, res),
    _native.prob_diffusion_scenario_generate_value(
        rng.normal(size=(12, 30)).tolist(), [(j, (j + 1) % 30, 0.8) for j in range(30)], 40, 3, 0.5),
]
import hashlib
print(hashlib.sha256("\n".join(values).encode()).hexdigest())
"""


def test_identical_for_one_and_eight_threads(thread_counts_agree):
    thread_counts_agree(SCRIPT)


def test_concurrent_calls_agree():
    artifact = _native.prob_conditional_flow_fit_value([[float(i % 7)] for i in range(500)],
                                                       [float(i % 5) for i in range(500)], [0.1, 0.9], 20)
    hidden = [[float(i % 3)] for i in range(500)]
    expected = _native.prob_conditional_flow_predict_value(artifact, hidden)
    results = []

    def work():
        for _ in range(5):
            results.append(_native.prob_conditional_flow_predict_value(artifact, hidden))

    threads = [threading.Thread(target=work) for _ in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert results == [expected] * 30
