"""One line per family, each the summary of that family's example."""

from __future__ import annotations

import importlib
import os
import sys

# In the order of the README's table of families.
EXAMPLES = [
    "boosting",
    "forecasting",
    "global_forecasting",
    "spatial_validation",
    "geostatistics",
    "spatial_regression",
    "probabilistic",
    "geo_causal",
    "graph_encoders",
    "neural_forecasting",
    "deep_decisions",
    "spatiotemporal",
    "graph_transformer",
]


def main() -> None:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    for name in EXAMPLES:
        print(importlib.import_module(name).summary(), flush=True)


if __name__ == "__main__":
    main()
