"""A process that fitted on many threads ends cleanly. The WebGPU probe, which
"auto" resolution runs inside a fit, gives the thread it runs on EGL state
that EGL frees when that thread exits; probed on a pool worker, that happened
only at process exit, after EGL's own teardown, and corrupted the heap now
and then. Children run with glibc's checking allocator and freed memory
overwritten, so a late write through a dead pointer ends them with a signal;
under a sanitizer its own allocator checks freed memory instead."""

import os
import subprocess
import sys

import pytest

from sanitizer_mode import SANITIZER, scaled

DEBUG_MALLOC = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0"

CHILD = """
import sys
sys.path.insert(0, {tests!r})
from test_auto_forecast import Auto, SMALL, equal_panel
m = Auto(**SMALL)
m.fit(equal_panel(4, 50))
m.predict(7)
"""


@pytest.mark.xdist_group("machine")
@pytest.mark.skipif(not SANITIZER and not os.path.exists(DEBUG_MALLOC), reason="needs glibc's malloc debug library")
def test_fits_that_probe_the_adapters_leave_a_clean_exit():
    code = CHILD.format(tests=os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, VENLORA_NUM_THREADS="8")
    if not SANITIZER:
        # A sanitizer's runtime is preloaded already and must stay first; its
        # allocator reports a write through a dead pointer by itself.
        env.update(LD_PRELOAD=DEBUG_MALLOC, GLIBC_TUNABLES="glibc.malloc.check=3", MALLOC_PERTURB_="165")
    # An instrumented child takes several times the memory: fewer at once
    # on a machine others share, each still exiting after a probe on a worker.
    children = [subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True) for _ in range(4 if SANITIZER else 12)]
    codes = []
    for child in children:
        _, err = child.communicate(timeout=scaled(600))
        codes.append((child.returncode, err[-500:]))
    assert all(rc == 0 for rc, _ in codes), codes
