"""The "webgpu" back end on the machine's adapter (Mesa's software Vulkan
device here and in CI): every operation against its CPU kernel, the device
limits, concurrent kernels, and a process without any device."""
import json
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

F32 = np.float32


def test_capabilities_list_webgpu_but_auto_stays_on_the_cpu_for_a_software_adapter(native):
    document = json.loads(native.accelerator_capabilities_value())
    available = {entry["backend"]: entry["available"] for entry in document["backends"]}
    assert available["webgpu"] and available["cpu"] and not available["directml"]
    auto = json.loads(native.accelerator_dispatch_report_value(None, 8))
    assert auto["selected"] == "cpu" and "adapter_type" not in auto
    named = json.loads(native.accelerator_dispatch_report_value("WebGPU", 8))
    assert named["selected"] == "webgpu" and named["adapter_type"] == "cpu"
    decision = json.loads(native.accelerator_workload_decision_value(None, "dense", 1 << 20, 16))
    assert decision["selected"] == "cpu"


@pytest.mark.parametrize("length, checksum", [(4096, 16773120.0), (65, 4160.0), (1, 0.0), (0, 0.0)])
def test_probe_checksums(native, length, checksum):
    report = json.loads(native.accelerator_dispatch_report_value("webgpu", length))
    assert report["checksum"] == checksum and report["expected_checksum"] == checksum
    assert report["accelerated"] is True and report["operation"] == "vector_add_f32"
    assert report["len"] == max(length, 1)


def rng(seed):
    return np.random.default_rng(seed)


def close(gpu, cpu, rel=2e-5, abs_=2e-5):
    np.testing.assert_allclose(np.asarray(gpu, dtype=np.float64), np.asarray(cpu, dtype=np.float64), rtol=rel, atol=abs_)


def csr(row_lengths, nodes, seed):
    r = rng(seed)
    indptr = np.concatenate([[0], np.cumsum(row_lengths)]).astype(np.uint64)
    indices = r.integers(0, nodes, size=int(indptr[-1])).astype(np.uint64)
    return indptr.tolist(), indices.tolist()


def affine_case(rows, cols, seed):
    r = rng(seed)
    return ("accelerator_affine_scores_value",
            (r.normal(size=(rows, cols)).tolist(), r.normal(size=cols).tolist(), r.normal(size=cols).tolist(),
             r.normal(size=rows).tolist()))


def dense_case(rows, width, outputs, seed):
    r = rng(seed)
    return ("accelerator_dense_layer_value",
            (r.normal(size=(rows, width)).tolist(), r.normal(size=width * outputs).tolist(), r.normal(size=outputs).tolist()))


def diffusion_case(batches, nodes, channels, rows, seed):
    indptr, indices = csr(rows, nodes, seed)
    r = rng(seed + 1)
    return ("accelerator_csr_diffusion_value",
            (indptr, indices, r.normal(size=len(indices)).tolist(), r.normal(size=batches * nodes * channels).tolist(),
             channels))


def diffusion_backward_case(batches, nodes, channels, rows, seed):
    indptr, indices = csr(rows, nodes, seed)
    r = rng(seed + 2)
    n = batches * nodes * channels
    return ("accelerator_csr_diffusion_backward_value",
            (indptr, indices, r.normal(size=len(indices)).tolist(), r.normal(size=n).tolist(), r.normal(size=n).tolist(),
             channels))


def softmax_case(rows, seed):
    indptr, _ = csr(rows, 1, seed)
    return ("accelerator_csr_row_softmax_value", (indptr, rng(seed).normal(size=indptr[-1]).tolist()))


def softmax_backward_case(rows, seed):
    indptr, _ = csr(rows, 1, seed)
    r = rng(seed)
    n = indptr[-1]
    return ("accelerator_csr_row_softmax_backward_value",
            (indptr, r.uniform(0, 1, size=n).tolist(), r.normal(size=n).tolist()))


def layer_norm_case(rows, width, seed):
    r = rng(seed)
    return ("accelerator_layer_norm_value",
            (r.normal(size=rows * width).tolist(), r.normal(size=width).tolist(), r.normal(size=width).tolist(), rows, width))


GRAPH = ([1.5, -0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
         [0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4],
         [0, 0, 0, 0, 0, 2, 3, 4, 5, 6, 7, 8, 9],
         [0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1])

CASES = {
    "affine 65 rows (two workgroups)": affine_case(65, 4, 1),
    "affine one column": affine_case(3, 1, 2),
    "dense 3 x 10": dense_case(3, 5, 10, 3),
    "dense 17 x 9 by 3": dense_case(17, 9, 3, 4),
    "diffusion 2 batches x 3 nodes x 2 channels": diffusion_case(2, 3, 2, [2, 0, 3], 5),
    "diffusion with an empty last row": diffusion_case(1, 4, 3, [1, 2, 1, 0], 6),
    "diffusion backward 2 x 3 x 2": diffusion_backward_case(2, 3, 2, [2, 0, 3], 7),
    "diffusion backward without edges": diffusion_backward_case(1, 3, 1, [0, 0, 0], 8),
    "softmax empty rows first, middle, last": softmax_case([0, 3, 0, 1, 2, 0], 9),
    "softmax 70 entries in one row": softmax_case([70], 10),
    "softmax backward empty rows first, middle, last": softmax_backward_case([0, 2, 0, 3, 0], 11),
    "layer norm 65 x 3": layer_norm_case(65, 3, 12),
    "layer norm width 1": layer_norm_case(4, 1, 13),
    "pair scoring": ("accelerator_pair_sigmoid_scores_value",
                     (rng(14).normal(size=(6, 3)).tolist(), [(0, 1), (5, 5), (2, 0), (0, 1)] + [(i % 6, (i * 7) % 6) for i in range(61)])),
    "pair scoring without pairs": ("accelerator_pair_sigmoid_scores_value", ([[1.0, 2.0]], [])),
    "scalar graph every opcode": ("accelerator_scalar_graph_value", GRAPH),
    "tanh-MLP two epochs": ("accelerator_train_tanh_mlp_value",
                            (rng(15).normal(size=(5, 3)).tolist(), rng(16).normal(size=5).tolist(), 4, 2, 0.05,
                             (0.1 * rng(17).normal(size=4 * 3 + 2 * 4 + 1)).tolist())),
    "diffusion of no values": ("accelerator_csr_diffusion_value", ([0, 1, 1], [0], [2.0], [], 1)),
    "softmax of no entries": ("accelerator_csr_row_softmax_value", ([0, 0, 0], [])),
}


@pytest.mark.parametrize("name", list(CASES))
def test_every_operation_matches_its_cpu_kernel(native, name):
    function, args = CASES[name]
    fn = getattr(native, function)
    cpu = fn(*args, backend="cpu")
    gpu = fn(*args, backend="webgpu")
    if isinstance(cpu, tuple):
        assert len(gpu) == len(cpu)
        for g, c in zip(gpu, cpu):
            assert len(g) == len(c)
            close(g, c)
    elif cpu and isinstance(cpu[0], list):
        assert [len(row) for row in gpu] == [len(row) for row in cpu]
        close(gpu, cpu)
    else:
        assert len(gpu) == len(cpu)
        close(gpu, cpu, rel=1e-4, abs_=1e-4)


# Affine scores whose inputs lie beyond single precision's range (or whose squares
# would): the CPU's score to single precision, never inf, nan or 0 for a nonzero one.
AFFINE_BEYOND_RANGE = {
    "features 1e39": ([[1e39]], [0.0], [0.5], [0.0]),
    "features 1e-300": ([[1e-300]], [0.0], [0.5], [0.0]),
    "features -1e-300": ([[-1e-300, 3e-300]], [0.0, 0.0], [0.5, 0.25], [0.0]),
    "features 1e300, weights 1e-300": ([[1e300, -2e300]], [0.0, 0.0], [1e-300, 3e-300], [0.0]),
    "features and means at 1e39, a difference of 1e24": ([[1e39 + 1e24]], [1e39], [2.0], [1.0]),
    "intercept 1e39": ([[1.0]], [0.0], [0.5], [1e39]),
    "intercept 1e-300 on a zero row": ([[0.0]], [0.0], [0.5], [1e-300]),
    "weights 1e-45": ([[1.0, 2.0]], [0.0, 0.0], [1e-45, 3e-45], [0.0]),
    "near 1e308 of both signs": ([[1.5e308, -1e308]], [0.0, 0.0], [0.5, 0.5], [0.0]),
    "a row at 1e39 beside rows at unit size": ([[1e39, 2.0], [1.0, -0.5], [0.25, 4.0]], [0.5, 0.0], [0.5, -1.5],
                                               [0.0, 0.1, -0.2]),
}


@pytest.mark.parametrize("name", list(AFFINE_BEYOND_RANGE))
def test_affine_scores_beyond_single_precisions_range_are_the_cpus(native, name):
    args = AFFINE_BEYOND_RANGE[name]
    cpu = np.array(native.accelerator_affine_scores_value(*args, backend="cpu"))
    gpu = np.array(native.accelerator_affine_scores_value(*args, backend="webgpu"))
    assert np.all(np.isfinite(gpu)) and np.all(np.signbit(gpu) == np.signbit(cpu))
    np.testing.assert_allclose(gpu, cpu, rtol=1e-6, atol=0.0)


def test_rows_inside_the_range_keep_their_scores_beside_a_row_beyond_it(native):
    rows, means, weights = [[1.0, -0.5], [0.25, 4.0]], [0.5, 0.0], [0.5, -1.5]
    alone = native.accelerator_affine_scores_value(rows, means, weights, [0.1, -0.2], backend="webgpu")
    beside = native.accelerator_affine_scores_value([[1e39, 2.0]] + rows, means, weights, [0.0, 0.1, -0.2],
                                                    backend="webgpu")
    assert [repr(s) for s in beside[1:]] == [repr(s) for s in alone]


def test_the_page_states_the_affine_scores_beyond_the_range(native):
    from pathlib import Path
    text = " ".join((Path(__file__).resolve().parents[2] / "docs" / "accelerator.md").read_text().split())
    assert ("so that `[[1e39]]` about 0 with weight 0.5 scores [5e38] on WebGPU and `[[1e-300]]` scores [5e-301], the "
            "CPU's to single precision, while rows inside the range keep their one call and their scores to the bit") in text
    for x, score in ((1e39, 5e38), (1e-300, 5e-301)):
        assert native.accelerator_affine_scores_value([[x]], [0.0], [0.5], [0.0], backend="cpu") == [score]
        assert native.accelerator_affine_scores_value([[x]], [0.0], [0.5], [0.0], backend="webgpu") == \
            [pytest.approx(score, rel=2.0 ** -23)]


def test_pairwise_distances_run_through_the_webgpu_dense_layer(native):
    r = rng(20)
    left, right = r.normal(size=(7, 3)).tolist(), r.normal(size=(5, 3)).tolist()
    expected = ((np.asarray(left)[:, None, :] - np.asarray(right)[None, :, :]) ** 2).sum(axis=2)
    close(native.accelerator_pairwise_squared_distances_value(left, right, backend="webgpu"), expected, 1e-4, 1e-4)


def optimiser_states(seed, n=70):
    r = rng(seed)
    return (r.normal(size=n).astype(F32), np.abs(r.normal(size=n)).astype(F32) * 0.1,
            np.abs(r.normal(size=n)).astype(F32) * 0.01, r.normal(size=n).astype(F32))


def test_adamw_matches_the_cpu_step_and_decay_enters_the_gradient(native):
    p, m, v, g = optimiser_states(21)
    for decay in (0.0, 0.3):
        cpu = native.accelerator_adamw_step_value(p.tolist(), m.tolist(), v.tolist(), g.tolist(), 3, 0.01, decay, backend="cpu")
        gpu = native.accelerator_adamw_step_value(p.tolist(), m.tolist(), v.tolist(), g.tolist(), 3, 0.01, decay, backend="webgpu")
        for a, b in zip(gpu, cpu):
            close(a, b, 1e-5, 1e-6)
    # The decay is part of the gradient, so the first moment sees it.
    decayed = native.accelerator_adamw_step_value([2.0], [0.0], [0.0], [0.0], 1, 0.1, 0.5, backend="webgpu")
    assert decayed[1] == [pytest.approx(0.1 * 0.5 * 2.0)] and decayed[0][0] < 2.0


def test_a_negative_second_moment_is_refused_before_the_device_runs(native):
    with pytest.raises(ValueError, match="^invalid argument: invalid AdamW tensor state$"):
        native.accelerator_adamw_step_value([1.0, 1.0], [0.0, 0.0], [0.0, -1.0], [1.0, 1.0], 1, 0.1, 0.0,
                                            backend="webgpu")
    with pytest.raises(ValueError, match="^invalid argument: scalar-graph training parameters must be finite and "
                                         "correctly indexed$"):
        native.accelerator_scalar_graph_train_step_value([5, 2, 0], [1, 0, 3], [0, 0, 0], [0, 0, 1], [0, 0, 0], 2,
                                                         [5], [0], [-1], 1, 0.1, 0, backend="webgpu")


def test_scalar_graph_step_matches_at_zero_decay_and_differs_at_a_decay(native):
    # loss = tanh(p0 * x) + p1 * p1, the two parameters read by leaves 0 and 2.
    values = [0, 0.7, 0, 0, 0, 0, 0]
    opcodes = [1, 0, 1, 3, 5, 3, 2]
    left = [0, 0, 0, 0, 3, 2, 4]
    right = [0, 0, 0, 1, 0, 2, 5]
    pids = [0, 0, 1, 0, 0, 0, 0]
    state = ([0.4, -1.2], [0.01, 0.02], [0.001, 0.003])
    runs = {}
    for backend in ("cpu", "webgpu"):
        for decay in (0.0, 0.2):
            runs[backend, decay] = native.accelerator_scalar_graph_train_step_value(
                values, opcodes, left, right, pids, 6, *[list(s) for s in state], 2, 0.05, decay, backend=backend)
    for a, b in zip(runs["webgpu", 0.0], runs["cpu", 0.0]):
        close(a, b, 1e-5, 1e-6)
    loss = np.tanh(F32(0.4) * F32(0.7)) + F32(1.44)
    assert runs["webgpu", 0.2][0] == pytest.approx(float(loss), rel=1e-6)
    # The CPU decays the parameters apart from the moments; the device adds
    # the decay to the gradient, so its moments change with the decay.
    assert runs["cpu", 0.2][2] == runs["cpu", 0.0][2]
    assert runs["webgpu", 0.2][2] != runs["webgpu", 0.0][2]
    assert runs["webgpu", 0.2][1] != runs["cpu", 0.2][1]


def test_long_scalar_graphs_run_in_ranges_and_match_the_cpu(native):
    # 40,000 nodes: a chain that adds p0 to itself, and 20,000 parameters. A
    # single invocation on the software device stopped after some 65,000
    # rounds and returned zeros past them.
    n, params = 40_000, 20_000
    opcodes = [1] + [2] * (n - 1)
    left = [0] + list(range(n - 1))
    right = [0] * n
    values = [0.0] * n
    assert native.accelerator_scalar_graph_value([0.25] + [0.0] * (n - 1), [0] + opcodes[1:], left, right,
                                                 backend="webgpu")[-1] == 0.25 * n
    r = rng(51)
    state = [[0.25] + r.normal(size=params - 1).tolist(), (0.1 * r.normal(size=params)).tolist(),
             (0.01 + np.abs(0.01 * r.normal(size=params))).tolist()]
    runs = {backend: native.accelerator_scalar_graph_train_step_value(values, opcodes, left, right, [0] * n, n - 1,
                                                                      *state, 3, 0.05, 0.0, backend=backend)
            for backend in ("cpu", "webgpu")}
    assert runs["webgpu"][0] == 0.25 * n
    for a, b in zip(runs["webgpu"], runs["cpu"]):
        close(a, b, 1e-5, 1e-6)


def test_diffusion_backward_over_70000_edges_matches_the_cpu(native):
    # An input gradient used to scan every edge of the graph in one invocation.
    nodes, edges = 1000, 70_000
    r = rng(52)
    indptr = np.linspace(0, edges, nodes + 1).astype(int).tolist()
    args = (indptr, r.integers(0, nodes, size=edges).tolist(), r.normal(size=edges).tolist(),
            r.normal(size=2 * nodes).tolist(), r.normal(size=2 * nodes).tolist(), 1)
    gpu = native.accelerator_csr_diffusion_backward_value(*args, backend="webgpu")
    for a, b in zip(gpu, native.accelerator_csr_diffusion_backward_value(*args, backend="cpu")):
        close(a, b)


@pytest.mark.parametrize("name, args, message", [
    ("accelerator_layer_norm_value", ([0.5] * 9000, [1.0] * 9000, [0.0] * 9000, 1, 9000),
     "layer normalisation on the software WebGPU adapter supports at most 16384 loop rounds per invocation "
     "(2 * width); this input needs 18000"),
    ("accelerator_csr_row_softmax_value", ([0, 3, 9003], [0.1] * 9003),
     "row softmax on the software WebGPU adapter supports at most 16384 loop rounds per invocation "
     "(2 * the longest row); this input needs 18002"),
    ("accelerator_csr_row_softmax_backward_value", ([0, 17000], [1 / 17000] * 17000, [0.1] * 17000),
     "row softmax backward on the software WebGPU adapter supports at most 16384 loop rounds per invocation "
     "(the longest row); this input needs 17002"),
    ("accelerator_dense_layer_value", ([[0.1] * 17000], [0.01] * 17000, [0.0]),
     "the dense layer on the software WebGPU adapter supports at most 16384 loop rounds per invocation "
     "(the input width); this input needs 17000"),
])
def test_rows_past_the_software_bound_are_refused_not_cut_short(native, name, args, message):
    with pytest.raises(ValueError) as info:
        getattr(native, name)(*args, backend="webgpu")
    assert str(info.value) == "invalid argument: " + message
    getattr(native, name)(*args, backend="cpu")


def test_a_dispatch_beyond_the_device_limits_is_an_error_not_an_abort(native):
    n = 4_194_304  # 65,536 workgroups of 64
    with pytest.raises(ValueError) as info:
        native.accelerator_layer_norm_value(np.zeros(n), [1.0], [0.0], n, 1, backend="webgpu")
    assert str(info.value) == ("invalid argument: WebGPU dispatch of 65536 workgroups exceeds the device limit of "
                               "65535 per dimension")
    # The device is still there.
    assert native.accelerator_layer_norm_value([1.0, 3.0], [1.0, 1.0], [0.0, 0.0], 1, 2, backend="webgpu") == [
        pytest.approx(-1.0, abs=1e-4), pytest.approx(1.0, abs=1e-4)]


# Mesa's software device silently ends an invocation's loops after some tens
# of thousands of rounds; these trainings run far past that in all, and past
# it in one epoch for the widest. Training one epoch at a time on the device
# (short runs, never near the bound) is the reference: the same f32 steps.
TANH_LONG = {
    "16 rows x 64 inputs x 16 units, 3 epochs": (16, 64, 16, 3, 0.05),
    "one unit, 10,000 epochs": (1, 1, 1, 10_000, 1e-4),
    "a row of 16,354 rounds, 3 epochs": (3, 340, 16, 3, 0.01),
}


@pytest.mark.parametrize("name", list(TANH_LONG))
def test_tanh_mlp_training_past_the_software_loop_bound_matches_the_cpu(native, name):
    rows, inputs, hidden, epochs, lr = TANH_LONG[name]
    r = rng(40)
    x, y = r.normal(size=(rows, inputs)).tolist(), (3.0 + r.normal(size=rows)).tolist()
    start = (0.1 * r.normal(size=hidden * inputs + 2 * hidden + 1)).tolist()
    gpu = native.accelerator_train_tanh_mlp_value(x, y, hidden, epochs, lr, start, backend="webgpu")
    cpu = native.accelerator_train_tanh_mlp_value(x, y, hidden, epochs, lr, start, backend="cpu")
    if epochs <= 3:
        stepped = start
        for _ in range(epochs):
            stepped = native.accelerator_train_tanh_mlp_value(x, y, hidden, 1, lr, stepped, backend="webgpu")
        assert gpu == stepped
    # Before the split each was off by a tenth or more.
    close(gpu, cpu, rel=1e-5, abs_=1e-5)


def test_row_programs_find_the_rows_of_entries_past_65536(native):
    # Rows of 0, 1 or 2 entries: the last entries lie in rows past 65,536,
    # which a row-by-row scan on the software device never reached (it gave
    # softmax values of 40 there).
    r = rng(41)
    lengths = r.integers(0, 3, size=80_000)
    indptr = np.concatenate([[0], np.cumsum(lengths)]).tolist()
    n = indptr[-1]
    logits, grad = r.normal(size=n).tolist(), r.normal(size=n).tolist()
    gpu = native.accelerator_csr_row_softmax_value(indptr, logits, backend="webgpu")
    close(gpu, native.accelerator_csr_row_softmax_value(indptr, logits, backend="cpu"))
    close(native.accelerator_csr_row_softmax_backward_value(indptr, gpu, grad, backend="webgpu"),
          native.accelerator_csr_row_softmax_backward_value(indptr, gpu, grad, backend="cpu"))


def test_tanh_mlp_rows_past_the_software_bound_are_refused(native):
    hidden, inputs = 16, 400
    with pytest.raises(ValueError) as info:
        native.accelerator_train_tanh_mlp_value([[0.1] * inputs], [1.0], hidden, 1, 0.01,
                                                [0.0] * (hidden * inputs + 2 * hidden + 1), backend="webgpu")
    assert str(info.value) == ("invalid argument: tanh-MLP training on the software WebGPU adapter supports at most "
                               "16384 loop rounds per row (2 + 2 * hidden + 3 * hidden * inputs); this network needs "
                               f"{2 + 2 * hidden + 3 * hidden * inputs}")


def test_eight_threads_running_kernels_at_once_get_their_own_results(native):
    cases = [dense_case(9, 4, 6, 30 + i) for i in range(8)]
    expected = [native.accelerator_dense_layer_value(*args, backend="cpu") for _, args in cases]
    results, errors = [None] * 8, []
    barrier = threading.Barrier(8)

    def work(i):
        try:
            barrier.wait()
            for _ in range(3):
                results[i] = native.accelerator_dense_layer_value(*cases[i][1], backend="webgpu")
                close(results[i], expected[i])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


ABSENT = r"""
import json
from venlora import _native as n
doc = json.loads(n.accelerator_capabilities_value())
print(json.dumps([e["backend"] for e in doc["backends"] if e["available"]]))
for call in (lambda: n.accelerator_dispatch_report_value("webgpu"),
             lambda: n.accelerator_dense_layer_value([[1.0]], [1.0], [0.0], backend="webgpu")):
    try:
        call()
    except ValueError as e:
        print(e)
print(n.accelerator_dense_layer_value([[1.0]], [2.0], [0.5]))
"""


def test_without_a_device_webgpu_is_not_offered_and_the_cpu_still_runs(tmp_path):
    missing = str(tmp_path / "missing.json")
    env = dict(os.environ, VK_ICD_FILENAMES=missing, VK_DRIVER_FILES=missing, __EGL_VENDOR_LIBRARY_FILENAMES=missing,
               XDG_RUNTIME_DIR=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", ABSENT], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines == [
        '["cpu"]',
        "invalid argument: requested compute backend webgpu is not available in this build; available backends: cpu",
        "invalid argument: requested compute backend webgpu is not available in this build; available backends: cpu",
        "[[2.5]]",
    ]
