import numpy as np
import pytest

from venlora import _native

SW = _native.SpatialWeights


@pytest.mark.parametrize(
    "args, kwargs, n_rows, isolated",
    [
        ((3, 3, [0, 2], [1, 1], [1.0, 1.0]), {}, 3, [1]),
        ((2, 2, [0, 1], [1, 0], [1.0, 0.0]), {}, 2, [1]),  # a zero value is not stored
        ((2, 2, [0, 1], [0, 1], [0.0, -0.0]), {}, 2, [0, 1]),  # zero diagonal entries are dropped
        ((3, 3, (0, 1, 2), (1, 2, 0), (1.0, 2.0, 3.0)), {"row_standardize": False}, 3, []),
        ((3, 3, np.array([0, 1]), np.array([1, 0]), np.array([0.5, 0.5])), {}, 3, [2]),
    ],
)
def test_construction_and_isolated_rows(args, kwargs, n_rows, isolated):
    w = SW(*args, **kwargs)
    assert w.n_rows == n_rows
    assert w.isolated_rows() == isolated


@pytest.mark.parametrize(
    "args, message",
    [
        ((3, 4, [0], [1], [1.0]), "spatial weights must be square"),
        ((2, 3, [0, 1], [1], [1.0]), "spatial weights must be square"),
        ((2, 2, [0, 1], [1], [1.0]), "weights rows, cols, and values must have the same length"),
        ((2, 2, [0], [1], [float("nan")]), "spatial weights must contain only finite values"),
        ((2, 2, [0], [0], [0.5]), "spatial econometric weights must have a zero diagonal"),
        ((2, 2, [2], [2], [0.5]), "spatial econometric weights must have a zero diagonal"),
        ((2, 2, [0], [1], [-1.0]), "geo core error: edges must reference valid nodes with non-negative finite weights"),
        ((2, 2, [2], [0], [0.5]), "geo core error: edges must reference valid nodes with non-negative finite weights"),
        ((0, 0, [], [], []), "geo core error: n_nodes must be positive"),
    ],
)
def test_triplet_rules(args, message):
    with pytest.raises(ValueError) as err:
        SW(*args)
    assert str(err.value) == message


def test_argument_conversions_name_the_argument():
    with pytest.raises(TypeError, match="^argument 'rows': "):
        SW(3, 3, "01", [1, 1], [1.0, 1.0])
    with pytest.raises(TypeError, match="^argument 'values': "):
        SW(3, 3, [0], [1], ["a"])

