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
