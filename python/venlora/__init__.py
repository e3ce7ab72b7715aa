"""venlora: statistical learning for tabular, temporal, spatial and graph data."""

from . import _native
from ._native import *  # noqa: F401,F403

__all__ = list(_native.__all__)
