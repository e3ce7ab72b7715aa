"""venlora: statistical learning for tabular, temporal, spatial and graph data."""

import os as _os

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
del _os
