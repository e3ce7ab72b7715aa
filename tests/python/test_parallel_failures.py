"""Where several series of a fit fail, each its own way, the error a caller
sees is the first series' in series order, on 1 and on 8 threads alike."""

import json
import os
import subprocess
import sys
import textwrap

TESTS = os.path.dirname(__file__)

# name -> (code raising for the frame `f`, the expected text). Series s03 and
# s11 of sixteen are the failing ones.
CASES = {
    "seasonal naive fit": ("_native.SeasonalNaiveForecaster(9).fit(f)",
                           "invalid input: series s03 has 3 rows; seasonal_naive requires at least 9 rows for one complete requested season"),
    "kalman fit": ("_native.KalmanForecaster().fit(f1)",
                   "invalid input: series s03 requires at least two rows for local-linear kalman forecasting"),
}

CHILD = """
    import json
    from venlora import _native
    from local_reference import daily_rows
    series = {"s%02d" % i: [float((i * 7 + t) % 11) for t in range(40)] for i in range(16)}
    short = dict(series, s03=[1.0, 2.0, 3.0], s11=[4.0, 5.0, 6.0, 7.0, 8.0])
    single = dict(series, s03=[1.0], s11=[2.0])
    f = _native.ForecastFrame(daily_rows(short), "D")
    f1 = _native.ForecastFrame(daily_rows(single), "D")
    out = {}
    for name, code in CODES.items():
        seen = set()
        for _ in range(10):
            try:
                exec(code)
                seen.add("<no error>")
            except ValueError as e:
                seen.add(str(e))
        out[name] = sorted(seen)
    print(json.dumps(out))
"""


def run(threads):
    code = textwrap.dedent(CHILD).replace("CODES", repr({name: code for name, (code, _) in CASES.items()}))
    env = dict(os.environ, VENLORA_NUM_THREADS=str(threads), PYTHONPATH=os.pathsep.join([TESTS] + sys.path))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def test_the_first_failing_series_is_reported_on_one_and_eight_threads():
    one, eight = run(1), run(8)
    for name, (_, expected) in CASES.items():
        assert one[name] == [expected], name
        assert eight[name] == [expected], name
