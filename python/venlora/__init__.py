"""venlora: statistical learning for tabular, temporal, spatial and graph data."""

import os as _os
from importlib import metadata as _metadata

# Mesa's device-select Vulkan layer asks the window system to rank the devices
# and, where there is no session (containers, CI, SSH), says "XDG_RUNTIME_DIR
# is invalid" on stderr when the WebGPU probe loads it. WebGPU ranks the
# adapters itself, so outside a session the layer is turned off, once, here:
# before the extension could probe, and never changed while a probe runs on
# another thread. A user's own setting stands.
if "XDG_RUNTIME_DIR" not in _os.environ:
    _os.environ.setdefault("NODEVICE_SELECT", "1")

from . import _native  # noqa: E402
from ._native import *  # noqa: E402,F401,F403

__all__ = list(_native.__all__)


def _distribution_version() -> str:
    try:
        return _metadata.version("venlora")
    except _metadata.PackageNotFoundError:
        # Imported from the source tree (scripts/bootstrap puts python/ on the
        # path): no distribution is installed, so the tree's own project
        # version stands in.
        import tomllib

        project = _os.path.join(_os.path.dirname(__file__), "..", "..", "pyproject.toml")
        try:
            with open(project, "rb") as f:
                return tomllib.load(f)["project"]["version"]
        except (OSError, KeyError, tomllib.TOMLDecodeError):
            return "0+unknown"


__version__ = _distribution_version()
del _os, _metadata, _distribution_version
