"""Every count-like argument of every stateful class in model_cases, and of
the module functions that take a count with defaults for the rest, called
with counts no caller means (2**40, 2**63, 2**64 - 1). Each call must return,
raise an Exception, or stop on Ctrl-C; none may raise anything that does not
derive from Exception, end the process or take more memory than the limit
the child runs under. The arguments come from the interface data."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from count_sweep_data import WITH_DATA
from interface_data import CLASSES, FUNCTIONS
from model_cases import CASES
from sanitizer_mode import ADDRESS, scaled

TESTS = os.path.dirname(os.path.abspath(__file__))
HUGE = [2**40, 2**63, 2**64 - 1]
COUNT = re.compile(r"(^n$|^n_|_n$|count|steps|^bins$|epochs|horizon|^len$|samples|folds|splits|^lags$|window|"
                   r"fourier_order|rounds|estimators|_size$|capacity|iterations|^k$|depth|leaf|season_length|"
                   r"seasonality$|neighbors)")
# Address space of a child: the interpreter, NumPy and the pools fit in it
# with room for every honest result; no count may ask for more.
LIMIT_BYTES = 6 * 2**30


def _params(signature):
    """(name, has_default) of each named parameter of a signature line."""
    out = []
    for part in (signature or "").split(","):
        part = part.strip()
        if part and not part.startswith("*") and part != "/":
            name, _, default = part.partition("=")
            out.append((name.strip(), default.strip() if default else None))
    return out


def _count_params(signature):
    # A count is an integer or absent by default; flags and texts are not counts.
    return [n for n, d in _params(signature) if COUNT.search(n) and (d is None or d == "None" or d.isdigit())]


def _class_calls(case):
    """Source lines, each one call for the child to make on `case`."""
    calls = []
    for name in _count_params(CLASSES[case.name]["constructor"]):
        for v in HUGE:
            calls.append(f"check({name!r}, {v}, lambda: run_fit(case, {{{name!r}: {v}}}))")
    for method, kind, params, _ in CLASSES[case.name]["methods"]:
        if kind != "Method":
            continue
        ps = _params(params)
        required = [n for n, d in ps if d is None]
        for name in _count_params(params):
            if required not in ([name], []):
                continue  # needs data we do not have here
            for v in HUGE:
                calls.append(f"check('{method}.{name}', {v}, lambda: getattr(fitted, {method!r})(**{{{name!r}: {v}}}))")
    return calls


def _function_calls():
    calls = []
    for fn, params in FUNCTIONS.items():
        ps = _params(params)
        required = [n for n, d in ps if d is None]
        for name in _count_params(params):
            if required not in ([name], []):
                continue
            for v in HUGE:
                calls.append(f"check('{fn}.{name}', {v}, lambda: getattr(_native, {fn!r})(**{{{name!r}: {v}}}))")
    return calls


def _data_calls(fn):
    """The function as given (it must return), then with each of its counts
    replaced by a huge one."""
    calls = [f"check('{fn} as given', 0, lambda: getattr(_native, {fn!r})(**WITH_DATA[{fn!r}]))"]
    for name in _count_params(FUNCTIONS[fn]):
        for v in HUGE:
            calls.append(f"check('{fn}.{name}', {v}, lambda: getattr(_native, {fn!r})(**dict(WITH_DATA[{fn!r}], {name}={v})))")
    return calls


CHILD = """
import resource, signal, sys
{limit}
from venlora import _native

class Stopped(Exception):
    pass

# The timer's handler runs at the interpreter's next check, which can come
# just after the stopped call has ended: it raises only while a call is armed,
# and check() counts a raise during its own clean-up as the stop it is.
armed = [False]

def stop(*_):
    if armed[0]:
        raise Stopped()

signal.signal(signal.SIGALRM, stop)

def run_fit(case, settings):
    m = case.make(**settings)
    if case.fit is not None:
        case.fit(m)
    case.predict(m)

def check(what, value, call):
    outcome = "stopped"
    try:
        armed[0] = True
        signal.setitimer(signal.ITIMER_REAL, {stop_after})
        try:
            call()
            outcome = "returned"
        except Stopped:
            outcome = "stopped"
        except Exception as exc:
            outcome = type(exc).__name__
        except BaseException as exc:
            outcome = "BASE " + type(exc).__name__ + ": " + str(exc)
        finally:
            armed[0] = False
            signal.setitimer(signal.ITIMER_REAL, 0)
    except Stopped:
        outcome = "stopped"
    print(what, value, outcome, flush=True)

{setup}
{calls}
print("done", flush=True)
"""


# ASan's report of a request above its allocation bound or beyond what the
# system maps: the same call under the address-space limit throws
# std::bad_alloc, which the library turns into an error, but ASan's operator
# new never throws and ends the process instead.
ALLOCATOR_REFUSAL = re.compile(r"AddressSanitizer: (requested allocation size 0x[0-9a-f]+ .*exceeds maximum "
                               r"supported size|allocator is out of memory|out of memory: allocator is trying)")


def _run(setup, calls):
    # The address-space limit bounds what one call may take. On a many-core
    # machine the workers' stacks and per-thread malloc arenas would take much
    # of it before any call, so the children run on four threads.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([TESTS] + sys.path), VENLORA_NUM_THREADS="4")
    # A model that probes the WebGPU adapters starts Mesa's software renderer,
    # which runs a thread (and a malloc arena) per core: on fifteen cores that
    # alone took 5 GiB of the limit, and a later thread's start then aborted.
    env.setdefault("LP_NUM_THREADS", "2")
    if ADDRESS:
        # ASan reserves terabytes of shadow at start, so no address-space
        # limit can hold: its allocator refuses one request above the same
        # bound instead, and the RSS bound keeps a child from taking the
        # machine.
        limit = "pass"
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                     f"max_allocation_size_mb={LIMIT_BYTES >> 20}",
                                                     f"hard_rss_limit_mb={2 * LIMIT_BYTES >> 20}"]))
    else:
        limit = f"resource.setrlimit(resource.RLIMIT_AS, ({LIMIT_BYTES}, {LIMIT_BYTES}))"
    lines = []
    while True:
        code = textwrap.dedent(CHILD).format(limit=limit, stop_after=scaled(1.0), setup=setup,
                                             calls="\n".join(calls[len(lines):]))
        p = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=scaled(600))
        lines += p.stdout.splitlines()
        if ADDRESS and p.returncode != 0 and len(lines) < len(calls) and ALLOCATOR_REFUSAL.search(p.stderr):
            # The call after the last one reported met the allocator's bound:
            # the refusal the limit gives, and the sweep goes on in a new child.
            lines.append(f"call {len(lines)} refused by ASan's allocator")
            continue
        break
    assert p.returncode == 0 and lines[-1:] == ["done"], (p.returncode, lines[-3:], p.stderr[-2000:])
    bad = [line for line in lines if " BASE " in line]
    assert not bad, bad
    return lines


SWEPT = [c for c in CASES if _class_calls(c)]
# Their Fourier orders take the child up to its address-space limit before
# the refusal: one such child at a time, whatever else runs beside it.
UP_TO_THE_LIMIT = {"NeuralPanelForecaster", "LaneNeuralPanelForecaster"}


@pytest.mark.parametrize("case", [
    pytest.param(c, id=c.name, marks=[pytest.mark.xdist_group("memory")] if c.name in UP_TO_THE_LIMIT else [])
    for c in SWEPT])
def test_huge_counts_of_a_class(case):
    # Only the classes' children need the cases: importing them (and pytest
    # with them) is about half of a function child's start.
    setup = (f"from model_cases import CASES\ncase = next(c for c in CASES if c.name == {case.name!r})\n"
             "fitted = case.fitted()")
    calls = _class_calls(case)
    assert len(_run(setup, calls)) == len(calls) + 1


def test_huge_counts_of_the_functions():
    calls = _function_calls()
    assert calls
    assert len(_run("", calls)) == len(calls) + 1


@pytest.mark.parametrize("fn", list(WITH_DATA))
def test_huge_counts_of_the_functions_that_need_data(fn):
    calls = _data_calls(fn)
    lines = _run("from count_sweep_data import WITH_DATA", calls)
    assert len(lines) == len(calls) + 1
    assert lines[0] == f"{fn} as given 0 returned"
