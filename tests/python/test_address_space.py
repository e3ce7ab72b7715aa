"""Calls under an address-space limit, in child processes: the worker pool
starts only the threads the limit leaves room for, so each call fits or
fails with an ordinary exception and the process never aborts or hangs
(oneTBB would start its workers from inside its workers, where a failed
thread start ends the process)."""

import os
import subprocess
import sys
import textwrap

import pytest

from sanitizer_mode import ADDRESS

CHILD = """
import resource, threading
import numpy as np
from venlora import VenloraRanker, VenloraRegressor

def mapped():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * resource.getpagesize()

rng = np.random.default_rng(3)
x = rng.standard_normal((3000, 6))
y = x[:, 0] - 0.5 * x[:, 1] + 0.1 * rng.standard_normal(3000)
grades = np.clip(np.round(y - y.min()), 0, 4)
groups = np.full(100, 30)
outcomes = []
start = threading.Barrier({callers} + 1)

def fit(i):
    start.wait()
    try:
        for _ in range(2):
            if i % 2:
                VenloraRanker(n_estimators=8, max_depth=4, n_threads={threads}).fit_arrays(x, grades, groups)
            else:
                VenloraRegressor(n_estimators=8, max_depth=4, n_threads={threads}).fit_arrays(x, y)
        outcomes.append("fitted")
    except Exception as exc:
        outcomes.append(type(exc).__name__)
    except BaseException as exc:
        outcomes.append("BASE " + type(exc).__name__ + ": " + str(exc))

callers = [threading.Thread(target=fit, args=(i,)) for i in range({callers})]
for t in callers:
    t.start()
# Set once every caller thread exists, so that only the calls meet the limit.
limit = mapped() + {headroom_mib} * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
start.wait()
for t in callers:
    t.join()
print(*sorted(set(outcomes)), sep="\\n")
print("done")
"""

# (caller threads, pool threads, room left above the mapping in MiB): pools
# as large as the machine and larger, with room for no worker, a few, or most.
SETTINGS = [(1, 0, 48), (1, 0, 160), (1, 64, 96), (2, 0, 400), (2, 0, 1200), (2, 0, 4000), (2, 1, 64)]


@pytest.mark.xdist_group("machine")
# Under ASan a failed allocation ends the process (its operator new never
# throws std::bad_alloc), and its shadow memory leaves no limit to set.
@pytest.mark.skipif(ADDRESS, reason="ASan ends the process where the limit makes an allocation fail")
@pytest.mark.parametrize("callers,threads,headroom_mib", SETTINGS)
def test_fits_under_an_address_space_limit(callers, threads, headroom_mib):
    threads = threads or os.cpu_count()
    code = textwrap.dedent(CHILD).format(callers=callers, threads=threads, headroom_mib=headroom_mib)
    env = {k: v for k, v in os.environ.items() if k != "VENLORA_NUM_THREADS"}
    p = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300)
    lines = p.stdout.splitlines()
    assert p.returncode == 0 and lines[-1:] == ["done"], (p.returncode, lines, p.stderr[-2000:])
    outcomes = lines[:-1]
    assert set(outcomes) <= {"fitted", "ValueError", "RuntimeError"}, outcomes
    if headroom_mib >= 1200:
        assert outcomes == ["fitted"], outcomes
