import gc
import importlib
import sys
from pathlib import Path

import pytest

# Test data modules beside the tests (interface_data).
sys.path.insert(0, str(Path(__file__).parent))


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
