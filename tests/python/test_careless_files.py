"""What a careless user meets with paths and saves: refused paths, targets that
are not regular files, links, full disks and missing folders. Every artifact
writer and reader of every class in model_cases goes through the same path
conversion and atomic writer, so each case runs over all of them."""

import os
import socket
import stat
import subprocess
import sys
import textwrap

import pytest

from model_cases import CASE_IDS, CASES
from venlora import _native


def _writers():
    for case in CASES:
        for saver in case.savers:
            yield pytest.param(case, saver, id=f"{case.name}.{saver}")


def _readers():
    for case in CASES:
        for loader in case.loaders:
            yield pytest.param(case, loader, id=f"{case.name}.{loader}")


@pytest.fixture(scope="module")
def fitted():
    return {case.name: case.fitted() for case in CASES}


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


NUL_PATHS = ["m\x00.json", "m.json\x00ignored", "\x00"]


@pytest.mark.parametrize("case,saver", list(_writers()))
@pytest.mark.parametrize("text", NUL_PATHS)
def test_writer_refuses_an_embedded_nul(tmp_path, fitted, case, saver, text):
    for path in (str(tmp_path / text), tmp_path / text):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            getattr(fitted[case.name], saver)(path)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("case,loader", list(_readers()))
def test_reader_refuses_an_embedded_nul(tmp_path, fitted, case, loader):
    good = tmp_path / "m"
    fitted[case.name].save(good)
    # Without the refusal, the C library would open "m".
    for path in (str(good) + "\x00ignored", tmp_path / "m\x00.json"):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            getattr(getattr(_native, case.name), loader)(path)
