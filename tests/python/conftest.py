import importlib

import pytest


@pytest.fixture(scope="session")
def native():
    from venlora import _native

    return _native


@pytest.fixture(scope="session")
def hooks():
    # Development builds place a testing companion beside the extension.
    return importlib.import_module("venlora._native_testing")
