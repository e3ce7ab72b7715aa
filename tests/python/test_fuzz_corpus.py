"""The checked-in fuzz seeds are what fuzz/make_corpus.py writes with this
build, beside the found and hand-written seeds it keeps by name: a change that
moves what a writer saves shows here, and running the script mends it."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from sanitizer_mode import scaled
from venlora import _native

ROOT = Path(__file__).resolve().parents[2]


def build_folder():
    """The build that holds the frame writer the script runs: the one whose
    extension is imported (build-asan/ under the sanitizers), else build/."""
    beside = Path(_native.__file__).resolve().parents[2]
    for folder in (beside, Path(os.environ.get("VENLORA_BUILD_DIR", ROOT / "build"))):
        if (folder / "fuzz" / "fuzz_frame_seeds").is_file():
            return folder
    return None


def test_the_checked_in_seeds_are_what_make_corpus_writes():
    build = build_folder()
    if build is None:
        pytest.skip("no build folder with fuzz/fuzz_frame_seeds")
    run = subprocess.run([sys.executable, str(ROOT / "fuzz" / "make_corpus.py"), str(build), "--check"],
                         capture_output=True, text=True, timeout=scaled(300))
    if run.returncode == 3:  # a device it cannot hide from the probe, whose name the seeds would hold
        pytest.skip(run.stderr.strip().splitlines()[-1])
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
