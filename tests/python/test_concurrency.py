"""Many Python threads on shared and separate models at once. Run by the
regular suites on both interpreters and by scripts/tsan under ThreadSanitizer
(a TSan-built free-threaded interpreter and oneTBB), where a data race fails
the run. Every class in model_cases takes part; a family adds its classes
there. A thread-bound class takes part by refusing every other thread. Every
module function is called from eight threads at once, with the arguments of
count_sweep_data or, for every other function, of function_calls (a function
added later brings its arguments to one of them), warm and, in a fresh
process, as its first call."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from count_sweep_data import WITH_DATA
from function_calls import OUTCOME_OF, THREAD_CALLS
from machine_load import bound, calibration_seconds
from model_cases import CASE_IDS, CASES, cases_where
from sanitizer_mode import scaled

CALLS = {**WITH_DATA, **THREAD_CALLS}
REFUSALS = {"Already borrowed", "Already mutably borrowed"}
THREAD_COUNTS = [1, 2, 3, 8, None]


def run_together(workers):
    """Starts every worker at once; returns the exceptions they raised."""
    barrier = threading.Barrier(len(workers))
    errors = []

    def wrap(work):
        def run():
            barrier.wait()
            try:
                work()
            except BaseException as exc:  # reported to the test thread
                errors.append(exc)
        return run

    threads = [threading.Thread(target=wrap(w)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


@pytest.mark.parametrize("case", cases_where(lambda c: not c.thread_bound))
def test_shared_model_under_readers_writers_and_refits(tmp_path, case):
    shared = case.fitted(n_threads=2)
    expected = case.predict(shared)
    seen = {"predictions": 0, "refusals": set()}
    lock = threading.Lock()

    def predictor():
        # Bounded attempts: refits may hold the model for a while on a busy machine.
        done = 0
        for _ in range(5000):
            try:
                got = case.predict(shared)
            except RuntimeError as exc:
                with lock:
                    seen["refusals"].add(str(exc))
                time.sleep(0.001)
                continue
            assert got == expected
            with lock:
                seen["predictions"] += 1
            done += 1
            if done == 15:
                break

    def saver(i):
        def work():
            for j in range(3):
                try:
                    for name in case.savers:
                        getattr(shared, name)(case.path(tmp_path / f"{i}-{j}-{name}.json"))
                    case.read_all(shared)
                except RuntimeError as exc:
                    with lock:
                        seen["refusals"].add(str(exc))
        return work

    def refitter():
        # The same data gives the same model, so readers see one result throughout.
        for _ in range(3 if case.fit else 0):
            try:
                case.fit(shared)
            except RuntimeError as exc:
                with lock:
                    seen["refusals"].add(str(exc))

    def other_fits(n_threads):
        def work():
            m = case.fitted(n_threads=n_threads)
            assert case.predict(m) == expected
        return work

    workers = [predictor] * 6 + [saver(i) for i in range(2)] + [refitter] * 2 + [other_fits(n) for n in (1, 8)]
    errors = run_together(workers)
    assert errors == []
    assert seen["predictions"] > 0 and seen["refusals"] <= REFUSALS
    assert case.predict(shared) == expected
    # Every file a saver wrote while the others ran is whole and loads the same model.
    for saver, loader in zip(case.savers, case.loaders):
        for path in sorted(tmp_path.glob(f"*-{saver}.json")):
            assert case.predict(getattr(type(shared), loader)(case.path(path))) == expected
    assert sorted(p.name for p in tmp_path.iterdir() if ".tmp-" in p.name) == []
    # Every text written while the others ran reads back as the same model.
    for writer, reader in case.text_pairs:
        assert case.predict(getattr(type(shared), reader)(getattr(shared, writer)())) == expected


@pytest.mark.parametrize("case", CASES, ids=CASE_IDS)
def test_models_fitted_at_once_on_different_thread_counts_agree(case):
    expected = case.predict(case.fitted(n_threads=1))
    results = {}

    def fit(n_threads, slot):
        def work():
            results[slot] = case.predict(case.fitted(n_threads=n_threads))
        return work

    errors = run_together([fit(n, (n, k)) for n in THREAD_COUNTS for k in range(2)])
    assert errors == []
    assert results and all(r == expected for r in results.values())


@pytest.mark.parametrize("case", cases_where(lambda c: c.thread_bound))
def test_a_thread_bound_model_refuses_other_threads_and_serves_its_own(tmp_path, case):
    shared = case.fitted()
    expected = case.predict(shared)
    uses = [lambda: case.predict(shared), lambda: case.read_all(shared)]
    if case.fit:
        uses.append(lambda: case.fit(shared))
    uses += [lambda name=name: getattr(shared, name)(case.path(tmp_path / name)) for name in case.savers]
    refused = []

    def other_thread(use):
        def work():
            try:
                use()
            except BaseException as exc:  # the internal failure is no Exception
                refused.append((type(exc).__name__, "unsendable, but sent to another thread" in str(exc)))
        return work

    def own_model():
        m = case.fitted()
        assert case.predict(m) == expected

    errors = run_together([other_thread(u) for u in uses] * 2 + [own_model] * 4)
    assert errors == []
    assert refused == [("NativeInternalError", True)] * (2 * len(uses))
    assert case.predict(shared) == expected and list(tmp_path.iterdir()) == []


def _outcome(call, compared=None):
    # A record result compares by its text; values by their repr.
    try:
        result = call()
        if compared is not None:
            return "answered", compared(result)
        return "answered", result.to_json() if hasattr(result, "to_json") else repr(result)
    except Exception as exc:
        return "raised", f"{type(exc).__name__}: {exc}"


def test_every_module_function_has_arguments_for_the_thread_calls(native):
    functions = {name for name in native.__all__ if not isinstance(getattr(native, name), type)}
    assert sorted(functions - CALLS.keys()) == []
    assert sorted(CALLS.keys() - functions) == [] and sorted(WITH_DATA.keys() & THREAD_CALLS.keys()) == []
    assert sorted(OUTCOME_OF.keys() - THREAD_CALLS.keys()) == []


@pytest.mark.parametrize("fn", list(CALLS))
def test_each_function_called_from_eight_threads_at_once_answers_as_alone(native, fn):
    call = lambda: getattr(native, fn)(**CALLS[fn])  # noqa: E731
    expected = _outcome(call, OUTCOME_OF.get(fn))
    assert expected[0] == "answered", expected  # the data is a valid call, not one refused
    results = [None] * 8

    def caller(slot):
        def work():
            results[slot] = _outcome(call, OUTCOME_OF.get(fn))
        return work

    assert run_together([caller(i) for i in range(8)]) == []
    assert results == [expected] * 8


# Each function's first call in the process, made by eight threads at once:
# what a process makes on its first use (interned names, probed back ends,
# built tables) is then made by several threads together. The data modules
# fit their artifacts on import, so those fits are not first calls here.
FIRST_CALLS = """
import sys, threading
from count_sweep_data import WITH_DATA
from function_calls import OUTCOME_OF, THREAD_CALLS
from venlora import _native

def outcome(fn):
    try:
        result = getattr(_native, fn)(**{**WITH_DATA, **THREAD_CALLS}[fn])
        if fn in OUTCOME_OF:
            return OUTCOME_OF[fn](result)
        return result.to_json() if hasattr(result, "to_json") else repr(result)
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}"

for fn in sys.argv[1:]:
    results = []
    barrier = threading.Barrier(8)
    def work():
        barrier.wait()
        results.append(outcome(fn))
    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    alone = outcome(fn)
    if results != [alone] * 8:
        print(fn, sorted(set(results) - {alone})[:1], "alone:", alone)
"""


def test_each_function_first_called_by_eight_threads_at_once_answers_as_alone():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # A guard against a hang, not a bound: the calls take seconds on a quiet
    # machine and many times that on a loaded one.
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(FIRST_CALLS), *CALLS], env=env,
                           capture_output=True, text=True, timeout=bound(600, calibration_seconds()))
    assert (child.returncode, child.stdout) == (0, ""), child.stderr[-3000:]
