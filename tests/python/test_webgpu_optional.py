"""The WebGPU back end is optional: the extension opens the native library at
run time, so where it cannot be opened (no wgpu package) the module imports
and works, "webgpu" is not listed, "auto" picks the CPU and a request for
"webgpu" is refused as for any missing back end. The library is hidden in a
private mount namespace of a child process."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import venlora

CHILD = textwrap.dedent("""
    import json
    import numpy as np
    import venlora
    from venlora import _native
    caps = json.loads(_native.accelerator_capabilities_value())
    print(sorted(e["backend"] for e in caps["backends"] if e["available"]))
    print(json.loads(_native.accelerator_dispatch_report_value("auto", 65))["selected"])
    try:
        _native.accelerator_dispatch_report_value("webgpu", 65)
    except ValueError as exc:
        print(exc)
    x = np.arange(40.0).reshape(20, 2)
    m = venlora.VenloraRegressor(n_estimators=3, n_threads=2)
    m.fit_arrays(x, x[:, 0].copy())
    print(m.predict_arrays(x[:2]).shape)
""")


def _library():
    for entry in os.environ.get("LD_LIBRARY_PATH", "").split(":"):
        if entry and os.path.exists(os.path.join(entry, "libwgpu_native-release.so")):
            pytest.skip("LD_LIBRARY_PATH names a WebGPU library")
    out = subprocess.run(["readelf", "-d", venlora._native.__file__], capture_output=True, text=True).stdout
    assert "libwgpu_native" not in out, "the extension names the WebGPU library as a dependency"
    origin = os.path.dirname(os.path.abspath(venlora._native.__file__))
    for line in out.splitlines():
        if "RUNPATH" in line or "RPATH" in line:
            for entry in line.split("[", 1)[1].rstrip("]").split(":"):
                path = os.path.join(entry.replace("$ORIGIN", origin), "libwgpu_native-release.so")
                if os.path.exists(path):
                    return os.path.realpath(path)
    return None


def test_without_the_webgpu_library_the_back_end_is_not_listed():
    if shutil.which("unshare") is None or shutil.which("readelf") is None:
        pytest.skip("needs unshare and readelf")
    library = _library()
    hide = f"mount --bind /dev/null {library}; " if library else ""
    for flags in (["--mount"], ["--user", "--map-root-user", "--mount"]):
        cmd = ["unshare", *flags, "--propagation", "private", "bash", "-c", f'{hide}exec "$@"', "child",
               sys.executable, "-c", CHILD]
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        if p.returncode == 0 or "unshare failed" not in p.stderr and "mount:" not in p.stderr:
            break
    else:
        pytest.skip("no private mount namespace here")
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [
        "['cpu']", "cpu",
        "invalid argument: requested compute backend webgpu is not available in this build; "
        "available backends: cpu",
        "(2,)"], p.stdout
