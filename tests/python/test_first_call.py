"""The first call of a process that asks for no accelerator: it leaves the
WebGPU adapters unprobed (the probe costs far more than a small fit), and the
probe that a later read of the back ends runs says nothing on stderr, also
where there is no runtime directory (containers, CI, SSH sessions), while
finding the same back ends as a process that has one."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap

import pytest

PRELUDE = """
import json
import numpy as np
import venlora
from venlora import VenloraRegressor
rng = np.random.default_rng(3)
x = rng.standard_normal((200, 3))
y = x[:, 0] - 0.5 * x[:, 1]
"""

# Each first call runs in a fresh process, so each one is the process's first.
FIRST_CALLS = {
    "fit": "VenloraRegressor(n_estimators=10, n_threads=1).fit_arrays(x, y)",
    "predict": "VenloraRegressor.load(saved).predict_arrays(x)",
    "function": "venlora.wrmsse_value([('s', [1.0, 2.0, 3.0, 4.0], [5.0], [4.5], 1.0)], seasonal_period=1)",
}


def save_a_model(path):
    import numpy as np
    from venlora import VenloraRegressor

    x = np.arange(60, dtype=float).reshape(20, 3)
    model = VenloraRegressor(n_estimators=3, n_threads=1)
    model.fit_arrays(x, np.ascontiguousarray(x[:, 0]))
    model.save(path)


def run_child(body, runtime_dir):
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    if runtime_dir is not None:
        env["XDG_RUNTIME_DIR"] = runtime_dir
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)


def available_backends(native):
    caps = json.loads(native.accelerator_capabilities_value())
    return [e["backend"] for e in caps["backends"] if e["available"]]


@pytest.mark.parametrize("with_runtime_dir", [False, True], ids=["no-runtime-dir", "runtime-dir"])
@pytest.mark.parametrize("call", sorted(FIRST_CALLS))
def test_a_first_call_without_an_accelerator_is_silent(call, with_runtime_dir, native):
    with tempfile.TemporaryDirectory() as runtime_dir, tempfile.TemporaryDirectory() as d:
        saved = os.path.join(d, "model.json")
        if call == "predict":
            save_a_model(saved)
        body = f"""
        saved = {saved!r}
        {FIRST_CALLS[call]}
        # The Vulkan loader comes in with the first WebGPU instance.
        maps = open("/proc/self/maps").read()
        print("probed" if "libvulkan" in maps else "not probed")
        caps = json.loads(venlora._native.accelerator_capabilities_value())
        print(json.dumps([e["backend"] for e in caps["backends"] if e["available"]]))
        """
        p = run_child(body, runtime_dir if with_runtime_dir else None)
    assert p.returncode == 0, p.stderr
    assert p.stderr == "", f"the first {call} or the probe after it wrote to stderr:\n{p.stderr}"
    lines = p.stdout.strip().splitlines()
    assert lines[-2] == "not probed", f"the first {call} probed the devices"
    # Quiet, and the probe still finds what a process with a session finds.
    assert json.loads(lines[-1]) == available_backends(native)


def test_a_saved_cpu_model_lists_the_back_ends_found_when_saved(native, tmp_path):
    # The fit leaves the list to the save, which finds what the fit would have.
    body = f"""
    path = {str(tmp_path / "m.json")!r}
    m = VenloraRegressor(n_estimators=3, n_threads=1)
    m.fit_arrays(x, y)
    m.save(path)
    print(json.dumps(json.load(open(path))))
    """
    p = run_child(body, None)
    assert p.returncode == 0 and p.stderr == "", p.stderr
    saved = json.loads(p.stdout.strip().splitlines()[-1])
    found = []

    def walk(v):
        if isinstance(v, dict):
            if set(v) == {"requested", "selected", "available"}:
                found.append(v)
            for w in v.values():
                walk(w)
        elif isinstance(v, list):
            for w in v:
                walk(w)

    walk(saved)
    assert found == [{"requested": "cpu", "selected": "cpu", "available": available_backends(native)}]
