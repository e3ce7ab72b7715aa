"""venlora's "webgpu" kernels against the same WGSL run through the wgpu
Python package on the same device, and against venlora's "cpu" kernels.

Dense (1,024 x 256 x 256), layer norm and CSR diffusion; the three runs of a
kernel are interleaved, each repeated (min and median of 5), and every result
is compared with the CPU result. Here the adapter is Mesa's software Vulkan
device (llvmpipe), far slower than the CPU kernels: the figures show
correctness and the per-call overhead of venlora's host code against the
wgpu package, not a speed-up.

    XDG_RUNTIME_DIR=$(mktemp -d) .venv/bin/python bench/webgpu_kernels.py
"""
import os
import pathlib
import statistics
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import wgpu  # noqa: E402

from venlora import _native as nv  # noqa: E402

SHADERS = pathlib.Path(__file__).resolve().parent.parent / "src/accelerator/webgpu_backend/shaders"
REPEATS = 5


class WgpuRunner:
    """One compute program per call through the wgpu package, as venlora does:
    storage buffers, a program compiled on every call, one read-back."""

    def __init__(self):
        self.adapter = wgpu.gpu.request_adapter_sync(power_preference="high-performance")
        self.device = self.adapter.request_device_sync()

    def run(self, shader, arrays, output_index, workgroups):
        device = self.device
        usage = wgpu.BufferUsage.STORAGE | wgpu.BufferUsage.COPY_DST | wgpu.BufferUsage.COPY_SRC
        buffers = [device.create_buffer_with_data(data=np.ascontiguousarray(a).tobytes(), usage=usage) for a in arrays]
        entries_layout = [{"binding": i, "visibility": wgpu.ShaderStage.COMPUTE,
                           "buffer": {"type": wgpu.BufferBindingType.storage if i == output_index
                                      else wgpu.BufferBindingType.read_only_storage}} for i in range(len(arrays))]
        layout = device.create_bind_group_layout(entries=entries_layout)
        pipeline = device.create_compute_pipeline(
            layout=device.create_pipeline_layout(bind_group_layouts=[layout]),
            compute={"module": device.create_shader_module(code=shader), "entry_point": "main"})
        group = device.create_bind_group(layout=layout, entries=[
            {"binding": i, "resource": {"buffer": b, "offset": 0, "size": b.size}} for i, b in enumerate(buffers)])
        encoder = device.create_command_encoder()
        pass_ = encoder.begin_compute_pass()
        pass_.set_pipeline(pipeline)
        pass_.set_bind_group(0, group)
        pass_.dispatch_workgroups(*workgroups)
        pass_.end()
        device.queue.submit([encoder.finish()])
        return np.frombuffer(device.queue.read_buffer(buffers[output_index]), dtype=np.float32)


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def cases(rng):
    rows, width, outputs = 1024, 256, 256
    x = rng.normal(size=(rows, width)).astype(np.float32)
    w = rng.normal(size=(width, outputs)).astype(np.float32) / 16
    b = rng.normal(size=outputs).astype(np.float32)
    x_list, w_list, b_list = x.tolist(), w.ravel().tolist(), b.tolist()
    yield ("dense 1024x256x256",
           lambda backend: nv.accelerator_dense_layer_value(x_list, w_list, b_list, backend=backend),
           lambda r: r.run((SHADERS / "dense.wgsl").read_text(),
                           [x, w, b, np.zeros(rows * outputs, np.float32), np.array([rows, width, outputs], np.uint32)],
                           3, ((rows + 7) // 8, (outputs + 7) // 8, 1)).reshape(rows, outputs))

    ln_rows, ln_width = 4096, 64
    v = rng.normal(size=ln_rows * ln_width).astype(np.float32)
    g = rng.normal(size=ln_width).astype(np.float32)
    be = rng.normal(size=ln_width).astype(np.float32)
    v_list, g_list, be_list = v.astype(np.float64), g.astype(np.float64), be.astype(np.float64)
    n = ln_rows * ln_width
    yield ("layer norm 4096x64",
           lambda backend: nv.accelerator_layer_norm_value(v_list, g_list, be_list, ln_rows, ln_width,
                                                           backend=backend),
           lambda r: r.run((SHADERS / "layer_norm.wgsl").read_text(),
                           [v, g, be, np.zeros(n, np.float32), np.array([ln_rows, ln_width, n], np.uint32)],
                           3, ((n + 63) // 64, 1, 1)))

    nodes, channels, degree, batches = 4096, 8, 8, 2
    indptr = (np.arange(nodes + 1) * degree).astype(np.uint32)
    indices = rng.integers(0, nodes, size=nodes * degree).astype(np.uint32)
    weights = rng.uniform(0, 1, size=nodes * degree).astype(np.float32)
    values = rng.normal(size=batches * nodes * channels).astype(np.float32)
    lists = (indptr.tolist(), indices.tolist(), weights.tolist(), values.tolist())
    m = values.size
    yield ("csr diffusion 2x4096x8, degree 8",
           lambda backend: nv.accelerator_csr_diffusion_value(*lists, channels, backend=backend),
           lambda r: r.run((SHADERS / "csr_diffusion.wgsl").read_text(),
                           [indptr, indices, weights, values, np.zeros(m, np.float32),
                            np.array([nodes, channels, m], np.uint32)], 4, ((m + 63) // 64, 1, 1)))


def main():
    runner = WgpuRunner()
    info = runner.adapter.info
    print(f"adapter: {info.get('device')} ({info.get('adapter_type')}, {info.get('backend_type')}); "
          f"min and median of {REPEATS}, interleaved")
    print(f"{'kernel':34s} {'venlora webgpu':>18s} {'wgpu package':>18s} {'venlora cpu':>16s} "
          f"{'ratio v/w':>9s}  max |diff| vs cpu (venlora, wgpu)")
    for name, venlora_run, peer_run in cases(np.random.default_rng(0)):
        times = {"webgpu": [], "peer": [], "cpu": []}
        out = {}
        venlora_run("webgpu"), peer_run(runner)  # compile caches and device warm-up
        for _ in range(REPEATS):
            for key, fn in (("webgpu", lambda: venlora_run("webgpu")), ("peer", lambda: peer_run(runner)),
                            ("cpu", lambda: venlora_run("cpu"))):
                t, out[key] = timed(fn)
                times[key].append(t)
        # venlora answers with lists; turning them into arrays is the caller's
        # work, outside the timed call (the package's read-back is a buffer).
        out = {key: np.asarray(value) for key, value in out.items()}
        fmt = lambda ts: f"{min(ts) * 1e3:7.1f}/{statistics.median(ts) * 1e3:7.1f}ms"  # noqa: E731
        diff_v = float(np.max(np.abs(out["webgpu"] - out["cpu"])))
        diff_p = float(np.max(np.abs(out["peer"].reshape(out["cpu"].shape) - out["cpu"])))
        ratio = statistics.median(times["webgpu"]) / statistics.median(times["peer"])
        print(f"{name:34s} {fmt(times['webgpu']):>18s} {fmt(times['peer']):>18s} {fmt(times['cpu']):>16s} "
              f"{ratio:9.2f}  {diff_v:.2e}, {diff_p:.2e}")


if __name__ == "__main__":
    main()
