"""Runs one measurement of a bench script in a fresh process of its own, as a
user runs the library: pinned to exactly the cores it may use, with no
OpenMP or thread variable that would change a library's defaults."""

import json
import os
import subprocess
import sys


def child_environment():
    """The parent's environment without the OpenMP and thread variables that
    would change a library's defaults, BLAS on one thread."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("OMP_", "GOMP_", "KMP_")) and k != "VENLORA_NUM_THREADS"}
    env.update(OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    return env


def run_child(script, spec, cores):
    """Runs `script` with --child spec on exactly `cores`; returns the JSON
    answer it prints last."""
    out = subprocess.run([sys.executable, script, "--child", json.dumps(spec)], env=child_environment(),
                         preexec_fn=lambda: os.sched_setaffinity(0, cores), capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"child {spec} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])
