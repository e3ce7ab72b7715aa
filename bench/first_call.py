"""The cost of a process's first call over its second, each in a fresh process
without a runtime directory: a 200-row fit, a predict of a loaded model and a
module function, none asking for an accelerator. Prints the minimum and the
median of the overhead over several processes, and stderr's length.

    PYTHONPATH=python .venv/bin/python bench/first_call.py [--runs 9]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap

CHILD = """
import json, sys, time
import numpy as np
import venlora
from venlora import VenloraRegressor
rng = np.random.default_rng(3)
x = rng.standard_normal((200, 3))
y = x[:, 0] - 0.5 * x[:, 1]
saved = sys.argv[1]
calls = {
    "fit": lambda: VenloraRegressor(n_estimators=10, n_threads=1).fit_arrays(x, y),
    "predict": lambda: VenloraRegressor.load(saved).predict_arrays(x),
    "function": lambda: venlora.wrmsse_value([("s", [1.0, 2.0, 3.0, 4.0], [5.0], [4.5], 1.0)], seasonal_period=1),
}
call = calls[sys.argv[2]]
t0 = time.perf_counter(); call(); t1 = time.perf_counter(); call(); t2 = time.perf_counter()
print(json.dumps([t1 - t0, t2 - t1]))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=9)
    runs = ap.parse_args().runs
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    with tempfile.TemporaryDirectory() as d:
        saved = os.path.join(d, "m.json")
        subprocess.run([sys.executable, "-c", textwrap.dedent("""
            import sys, numpy as np
            from venlora import VenloraRegressor
            x = np.arange(60, dtype=float).reshape(20, 3)
            m = VenloraRegressor(n_estimators=3, n_threads=1); m.fit_arrays(x, np.ascontiguousarray(x[:, 0]))
            m.save(sys.argv[1])"""), saved], env=env, check=True)
        print(f"{'call':<10}{'first-second min ms':>22}{'median ms':>12}{'second ms':>12}{'stderr bytes':>14}")
        for call in ("fit", "predict", "function"):
            over, second, err = [], [], 0
            for _ in range(runs):
                p = subprocess.run([sys.executable, "-c", CHILD, saved, call], env=env, capture_output=True,
                                   text=True, check=True)
                first, again = json.loads(p.stdout.strip().splitlines()[-1])
                over.append((first - again) * 1e3)
                second.append(again * 1e3)
                err = max(err, len(p.stderr))
            print(f"{call:<10}{min(over):>22.1f}{statistics.median(over):>12.1f}{statistics.median(second):>12.1f}"
                  f"{err:>14}")


if __name__ == "__main__":
    main()
