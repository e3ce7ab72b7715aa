"""What the run is instrumented with: scripts/test-sanitize and scripts/tsan
name their sanitizer in VENLORA_SANITIZER ("address", "thread"); a regular
run names none and sees every bound as written."""

import os

SANITIZER = os.environ.get("VENLORA_SANITIZER", "")
ADDRESS = "address" in SANITIZER.split(",")
THREAD = "thread" in SANITIZER.split(",")
# Instrumented code runs several times slower than the release build, and so
# do the interpreters that load it: bounds on how soon something happens
# stretch by this much.
TIME_SCALE = 5 if SANITIZER else 1


def scaled(seconds):
    """A time bound of the regular build, stretched for an instrumented one."""
    return seconds * TIME_SCALE
