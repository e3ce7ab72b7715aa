import gc
import importlib
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

TESTS = str(Path(__file__).parent)
# Test data modules beside the tests (interface_data).
sys.path.insert(0, TESTS)
# The child interpreters that tests start fail on what NumPy deprecates, as the
# suite itself does (pyproject.toml).
NUMPY_DEPRECATIONS = "error:The 'generic' unit for NumPy timedelta:DeprecationWarning"
os.environ["PYTHONWARNINGS"] = ",".join(filter(None, [os.environ.get("PYTHONWARNINGS"), NUMPY_DEPRECATIONS]))


def pytest_configure(config):
    # Without pytest-xdist the mark is inert (the suite runs in one process).
    config.addinivalue_line("markers", "xdist_group(name): tests that pytest-xdist keeps on one worker, one at a time")


def pytest_collection_modifyitems(config, items):
    # Under xdist's loadgroup scheduling a group is one long unit of work on
    # one worker: handed out first, it does not finish after everything else.
    if getattr(config.option, "dist", "no") == "loadgroup":
        items.sort(key=lambda item: item.get_closest_marker("xdist_group") is None)


@pytest.fixture(scope="session")
def native():
    from venlora import _native

    return _native


@pytest.fixture(scope="session")
def hooks():
    # Development builds place a testing companion beside the extension.
    return importlib.import_module("venlora._native_testing")


@pytest.fixture(scope="module", autouse=True)
def collect_on_the_main_thread():
    # On the free-threaded interpreter functions are freed only by the cyclic
    # collector, so a closure over a thread-bound object lives until some
    # collection, which may run on a later test's worker thread and report
    # the object as dropped there. Each module's garbage goes here instead.
    yield
    gc.collect()


@pytest.fixture(scope="session")
def thread_counts_agree():
    """Runs a script (with its arguments) in two children, one on 1 thread and
    one on 8 (VENLORA_NUM_THREADS), asserts that both succeed and print the
    same, and returns what they printed. The children see the test modules;
    they run at the same time, as each is deterministic on its own."""

    def run(script, *args):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([TESTS, *filter(None, [os.environ.get("PYTHONPATH")])]))
        children = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *args],
                                     env=dict(env, VENLORA_NUM_THREADS=threads), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                    for threads in ("1", "8")]
        outs = []
        try:
            for child in children:
                out, err = child.communicate(timeout=900)
                assert child.returncode == 0, err
                outs.append(out)
        finally:
            for child in children:
                child.kill()
                child.wait()
        assert outs[0] == outs[1]
        return outs[0]

    return run
