"""What docs/accelerator.md says of the tanh network's training in the data's
units, rerun on the page's fixture."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "accelerator.md").read_text(encoding="utf-8"))


def tanh_fixture():
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, (50, 2))
    return x, np.sin(2 * x[:, 0]) + 0.5 * x[:, 1], list(np.random.default_rng(1).normal(0.0, 0.5, 17))


def trained_rmse(x, y):
    """The training RMSE of the returned parameters, computed here in NumPy."""
    _, _, start = tanh_fixture()
    p = np.array(venlora.accelerator_train_tanh_mlp_value(x.tolist(), y.tolist(), 4, 200, 0.05, start, backend="cpu"))
    hidden = np.tanh(x @ p[:8].reshape(4, 2).T + p[8:12])
    return float(np.sqrt(np.mean((hidden @ p[12:16] + p[16] - y) ** 2)))


@pytest.mark.parametrize("inputs, target, rmse", [
    (lambda x: x, 1.0, 0.032), (lambda x: x * 1e-6, 1.0, 0.82), (lambda x: x * 1e6, 1.0, 0.50),
    (lambda x: x + 1e6, 1.0, 0.97), (lambda x: x, 1e6, 0.97),
])
def test_the_tanh_network_trains_in_the_datas_units(inputs, target, rmse):
    x, y, _ = tanh_fixture()
    assert round(trained_rmse(inputs(x), y * target) / target, 3 if rmse == 0.032 else 2) == rmse


def test_the_page_quotes_the_figures():
    x, y, _ = tanh_fixture()
    assert round(float(y.std()), 2) == 0.80                          # the constant's
    assert ("the training RMSE is 0.032 against 0.80 for a constant, but 0.82 with the inputs × 1e-6, 0.50 with "
            "them × 1e6, 0.97 with them + 1e6, and 0.97 in its own unit with the target × 1e6") in PAGE


def test_the_epsilons_are_in_the_units_of_what_they_meet():
    moved, _, _ = venlora.accelerator_adamw_step_value([0.0, 0.0], [0.0, 0.0], [0.0, 0.0], [1e-8, 1.0], 1, 0.1, 0.0,
                                                       backend="cpu")
    assert [round(-v, 4) for v in moved] == [0.05, 0.1]
    normed = venlora.accelerator_layer_norm_value([-1e-3, 1e-3, -1.0, 1.0], [1.0, 1.0], [0.0, 0.0], 2, 2, backend="cpu")
    assert [round(v, 4) for v in normed] == [-0.3015, 0.3015, -1.0, 1.0]
    assert round(1e-3 / np.sqrt(1e-6 + 1e-5), 4) == 0.3015           # 0.001 over the root of 1e-6 + 1e-5
    for text in ("the row [−0.001, 0.001] comes out as [−0.3015, 0.3015], where [−1, 1] gives [−1.0000, 1.0000]",
                 "a first step at learning rate 0.1 moves a parameter of gradient 1 by 0.1 but one of gradient 1e-8 by "
                 "0.05"):
        assert text in PAGE, text
