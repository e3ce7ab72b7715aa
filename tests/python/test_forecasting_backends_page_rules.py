"""What docs/forecasting.md says of reconciliation and ensembles on an
accelerator: single-precision sums above a size, the CPU's below it."""

import datetime
import json

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
HIERARCHY = ([("total", None)] + [(f"r{i}", "total") for i in range(8)]
             + [(f"s{i}_{j}", f"r{i}") for i in range(8) for j in range(4)])


def coherence_gap(steps, method, backend):
    rng = np.random.default_rng(0)
    base = rng.uniform(100, 200, (len(HIERARCHY), steps)) * np.array([40] + [4] * 8 + [1] * 32)[:, None]
    report = json.loads(venlora.forecast_hierarchy_reconcile_value(HIERARCHY, base.tolist(), method, backend=backend))
    rows = np.array(report["value"])
    return np.abs(rows[0] - rows[9:].sum(axis=0)).max() / np.abs(rows[0]).max()


@pytest.mark.parametrize("method", ["bottom_up", "ols"])
def test_the_cpu_reconciles_coherently(method):
    assert coherence_gap(16, method, "cpu") == 0.0


@webgpu
@pytest.mark.parametrize("method,gap", [("bottom_up", 2.8e-7), ("ols", 8.1e-8)])
def test_large_reconciliations_on_webgpu_are_coherent_to_single_precision(method, gap):
    assert coherence_gap(12, method, "webgpu") == 0.0                   # 12 x 32 x 41 < 16,384: the CPU's
    assert float(f"{coherence_gap(16, method, 'webgpu'):.1e}") == gap


@webgpu
def test_a_large_ensemble_mean_on_webgpu_is_single_precision():
    rng = np.random.default_rng(0)
    start = datetime.date(2024, 1, 1)
    frame = venlora.ForecastFrame([(f"s{k}", (start + datetime.timedelta(days=d)).isoformat(),
                                    1000 + 10 * k + float(rng.normal())) for k in range(200) for d in range(40)], "D")
    members = ([("naive", venlora.NaiveForecaster(), 0.3), ("theta", venlora.ThetaForecaster(), 0.7)]
               + [(f"w{i}", venlora.NaiveForecaster(), 0.01) for i in range(8)])

    def mean(backend):
        model = venlora.WeightedEnsembleForecaster(members, backend=backend)
        model.fit(frame)
        return np.array([row[4] for row in model.predict(10).predictions()])

    parts = []
    for _, member, weight in members:
        member.fit(frame)
        parts.append(weight * np.array([row[4] for row in member.predict(10).predictions()]))
    exact = np.sum(parts, axis=0) / sum(weight for _, _, weight in members)
    small = venlora.ForecastFrame([(f"s{k}", (start + datetime.timedelta(days=d)).isoformat(), 1000.0 + k + d)
                                   for k in range(3) for d in range(40)], "D")
    two = [("naive", venlora.NaiveForecaster(), 0.3), ("theta", venlora.ThetaForecaster(), 0.7)]
    below = []
    for backend in ("cpu", "webgpu"):                                     # 2 members x 30 rows: the CPU's sums
        model = venlora.WeightedEnsembleForecaster(two, backend=backend)
        model.fit(small)
        below.append([row[4] for row in model.predict(10).predictions()])
    assert below[0] == below[1]
    assert np.abs(mean("cpu") - exact).max() < 4e-12
    device = np.abs(mean("webgpu") - exact).max()
    assert 1e-4 < device < 2e-3 and round(device, 4) == 0.0011
