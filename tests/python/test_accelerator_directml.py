"""The DirectML back end on the platform layer's software adapters, switched
on in a fresh process (the switch must precede the first device query)."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest


def run(script, switch="", tmp_path=None):
    code = textwrap.dedent(f"""
        import json
        import venlora._native_testing as t
        {switch or 't.directml_software_adapter()'}
        from venlora import _native as n
        def probe(fn, *a, **k):
            try:
                return fn(*a, **k)
            except BaseException as e:
                return f"{{type(e).__name__}}: {{e}}"
        out = {{}}
    """) + textwrap.dedent(script) + "\nprint(json.dumps(out))\n"
    env = dict(os.environ)
    if tmp_path is not None:
        env["XDG_RUNTIME_DIR"] = str(tmp_path)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def test_without_the_switch_directml_is_never_listed(native):
    with pytest.raises(ValueError, match="^invalid argument: requested compute backend directml is not available"):
        native.accelerator_dispatch_report_value("dml", 4)


def test_software_adapter_runs_the_operations_and_counts_its_tiles(tmp_path):
    out = run("""
        doc = json.loads(n.accelerator_capabilities_value())
        out["available"] = [e["backend"] for e in doc["backends"] if e["available"]]
        out["probe"] = json.loads(n.accelerator_dispatch_report_value("dml", 4))
        out["probe1"] = json.loads(n.accelerator_dispatch_report_value("directml", 1))
        out["auto"] = json.loads(n.accelerator_dispatch_report_value(None, 4))["selected"]
        def runs(fn):
            before = t.directml_counters()
            result = fn()
            after = t.directml_counters()
            return result, after["operators_created"] - before["operators_created"], after["submissions"] - before["submissions"]
        out["dense_33x1"] = runs(lambda: n.accelerator_dense_layer_value([[float(i)] for i in range(33)], [2.0, -1.0], [0.5, 0.25], backend="directml"))
        out["dense_1x65"] = runs(lambda: n.accelerator_dense_layer_value([[1.0] * 65], [float(k) for k in range(65)], [1.0], backend="directml"))
        import numpy as np
        r = np.random.default_rng(3)
        x, mu, w, b = r.normal(size=(40, 70)), r.normal(size=70), r.normal(size=70), r.normal(size=40)
        out["affine"] = runs(lambda: n.accelerator_affine_scores_value(x.tolist(), mu.tolist(), w.tolist(), b.tolist(), backend="directml"))
        out["affine_ref"] = ((x - mu) @ w + b).tolist()
        e = [[1.0, 0.0], [0.0, 2.0], [1.0, 1.0]]
        out["pairs_repeat"] = runs(lambda: n.accelerator_pair_sigmoid_scores_value(e, [(0, 1), (0, 1)], backend="directml"))
        out["pairs_map"] = n.accelerator_pair_sigmoid_scores_value(e, [(2, 0), (1, 0)], backend="directml")
        out["pairs_none"] = runs(lambda: n.accelerator_pair_sigmoid_scores_value(e, [], backend="directml"))
        out["layer_norm"] = n.accelerator_layer_norm_value([4, 4, 4], [2, 3, 5], [0.5, -1, 7], 1, 3, backend="directml")
        out["scalar"] = n.accelerator_scalar_graph_value([3, 4, 0], [0, 0, 3], [0, 0, 0], [0, 0, 1], backend="dml")
        out["heaps"] = t.directml_counters()["descriptor_heap_sizes"]
    """, tmp_path=tmp_path)
    assert out["available"] == ["cpu", "directml", "webgpu"]
    assert out["probe"]["selected"] == "directml" and out["probe"]["checksum"] == 12.0
    assert out["probe"]["expected_checksum"] == 12.0 and out["probe"]["accelerated"] is True
    assert out["probe1"]["checksum"] == 0.0 and out["probe1"]["len"] == 1
    assert out["auto"] == "cpu"
    dense, operators, submissions = out["dense_33x1"]
    assert (operators, submissions) == (2, 6)
    assert dense == [[2.0 * i + 0.5, -1.0 * i + 0.25] for i in range(33)]
    dense, operators, _ = out["dense_1x65"]
    assert operators == 3 and dense == [[float(sum(range(65))) + 1.0]]
    affine, operators, _ = out["affine"]
    assert operators == 6
    np.testing.assert_allclose(affine, out["affine_ref"], rtol=1e-4, atol=1e-4)
    scores, operators, _ = out["pairs_repeat"]
    assert operators == 1 and scores[0] == scores[1] == pytest.approx(0.5)
    # Sources [1, 2], targets [0]: the first pair reads row 1, the second row 0.
    assert out["pairs_map"] == [pytest.approx(1 / (1 + np.exp(-1.0))), pytest.approx(0.5)]
    assert out["pairs_none"] == [[], 0, 0]
    assert out["layer_norm"] == [0.5, -1.0, 7.0] and out["scalar"] == [3.0, 4.0, 12.0]


TILE = ("DirectML GEMM tile rows=32, cols=32, outputs=3, row_start=0, col_start=32 failed: DirectML GEMM failed: ")


@pytest.mark.parametrize("switch, expected", [
    # The second tile's operator fails with the device-removed code.
    ("t.directml_software_adapter(fail_call='CreateOperator', fail_occurrence=2, fail_code=0x887A0005, "
     "fail_message='The GPU device instance has been suspended.  ')",
     TILE + "The GPU device instance has been suspended. (0x887A0005)"),
    # Without an error description the system's text for the code is used.
    ("t.directml_software_adapter(fail_call='CompileOperator', fail_occurrence=2, fail_code=0x80070057)",
     TILE + "The parameter is incorrect. (0x80070057)"),
    # A code the system has no text for stands alone.
    ("t.directml_software_adapter(fail_call='Map', fail_occurrence=8, fail_code=0x80001234)",
     TILE + "0x80001234"),
])
def test_tile_failures_name_the_tile_and_compose_the_platform_error(switch, expected, tmp_path):
    out = run("""
        r = __import__("numpy").random.default_rng(5)
        out["dense"] = probe(n.accelerator_dense_layer_value, r.normal(size=(40, 70)).tolist(),
                             r.normal(size=210).tolist(), [0.0, 0.0, 0.0], backend="directml")
        out["again"] = n.accelerator_dense_layer_value([[1.0]], [3.0], [1.0], backend="directml")
    """, switch=switch, tmp_path=tmp_path)
    assert out["dense"] == "ValueError: invalid argument: " + expected
    assert out["again"] == [[4.0]]  # the device pair survives a failed run


def test_probe_failure_reads_as_a_vector_add_failure(tmp_path):
    out = run("""
        out["probe"] = probe(n.accelerator_dispatch_report_value, "dml", 4)
    """, switch="t.directml_software_adapter(fail_call='Signal', fail_occurrence=2, fail_code=0x887A0005, "
               "fail_message='device hung')", tmp_path=tmp_path)
    assert out["probe"] == "ValueError: invalid argument: DirectML vector add failed: device hung (0x887A0005)"


def test_the_first_adapter_without_a_device_is_skipped(tmp_path):
    out = run("""
        out["available"] = "directml" in json.loads(n.accelerator_dispatch_report_value("dml", 4))["selected"]
        out["counters"] = t.directml_counters()
    """, switch="t.directml_software_adapter(adapters=2, fail_call='D3D12CreateDevice', fail_occurrence=1)",
        tmp_path=tmp_path)
    assert out["available"] is True
    assert out["counters"]["d3d12_devices_created"] == 1 and out["counters"]["factories_created"] == 1


@pytest.mark.parametrize("call", ["DMLCreateDevice", "CreateDXGIFactory1"])
def test_no_usable_adapter_means_directml_is_absent(call, tmp_path):
    out = run("""
        out["probe"] = probe(n.accelerator_dispatch_report_value, "dml", 4)
        out["again"] = probe(n.accelerator_dispatch_report_value, "dml", 4)
        out["counters"] = t.directml_counters()
    """, switch=f"t.directml_software_adapter(fail_call='{call}', fail_occurrence=1)", tmp_path=tmp_path)
    message = ("ValueError: invalid argument: requested compute backend directml is not available in this build; "
               "available backends: cpu, webgpu")
    assert out["probe"] == out["again"] == message
    assert out["counters"]["factories_created"] == (0 if call == "CreateDXGIFactory1" else 1)


def test_a_device_reported_without_its_object_is_an_internal_failure_and_is_retried(tmp_path):
    out = run("""
        out["first"] = probe(n.accelerator_capabilities_value)
        out["second"] = [e["backend"] for e in json.loads(n.accelerator_capabilities_value())["backends"] if e["available"]]
        out["counters"] = t.directml_counters()
    """, switch="t.directml_software_adapter(null_object_call='D3D12CreateDevice')", tmp_path=tmp_path)
    assert out["first"].endswith("D3D12CreateDevice succeeded without a device")
    assert not out["first"].startswith("ValueError")
    assert out["second"] == ["cpu", "directml", "webgpu"]
    assert out["counters"]["factories_created"] == 2


def test_affine_scores_beyond_single_precisions_range_are_the_cpus(tmp_path):
    # Differences or weights beyond single precision's range, or a row of them beside
    # rows inside it: each score is the CPU's to single precision, never inf, nan or 0.
    out = run("""
        cases = [([[1e39]], [0.0], [0.5], [0.0]), ([[-1e-300, 3e-300]], [0.0, 0.0], [0.5, 0.25], [0.0]),
                 ([[1e300, -2e300]], [0.0, 0.0], [1e-300, 3e-300], [0.0]),
                 ([[1.5e308, -1e308]], [0.0, 0.0], [0.5, 0.5], [0.0]), ([[1.0, 2.0]], [0.0, 0.0], [1e-45, 3e-45], [0.0]),
                 ([[1e39, 2.0], [1.0, -0.5]], [0.5, 0.0], [0.5, -1.5], [0.0, 0.1])]
        out["scores"] = [[n.accelerator_affine_scores_value(*c, backend=b) for b in ("cpu", "directml")] for c in cases]
        rows = [[1.0, -0.5], [0.25, 4.0]]
        out["alone"] = n.accelerator_affine_scores_value(rows, [0.5, 0.0], [0.5, -1.5], [0.1, -0.2], backend="directml")
        out["beside"] = n.accelerator_affine_scores_value([[1e39, 2.0]] + rows, [0.5, 0.0], [0.5, -1.5], [0.0, 0.1, -0.2],
                                                          backend="directml")[1:]
    """, tmp_path=tmp_path)
    for cpu, device in out["scores"]:
        np.testing.assert_allclose(device, cpu, rtol=1e-6, atol=0.0)
        assert np.all(np.signbit(device) == np.signbit(cpu))
    assert [repr(s) for s in out["beside"]] == [repr(s) for s in out["alone"]]
