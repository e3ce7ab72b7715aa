"""What docs/booster.md says of the losses whose constants are in the target's
unit: the 1 of log_l2's ln(y + 1) and huber_delta."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text(encoding="utf-8"))


def table():
    rng = np.random.default_rng(0)
    x = np.ascontiguousarray(rng.uniform(-1, 1, (300, 2)))
    return x, np.sin(2 * x[:, 0]) + 0.5 * x[:, 1] + 0.1 * rng.standard_normal(300)


def training_rmse(target, scale, **settings):
    """The training RMSE in the target's original unit."""
    x, y = table()
    y = target(y)
    model = venlora.VenloraRegressor(n_estimators=50, **settings)
    model.fit_arrays(x, y * scale)
    return round(float(np.sqrt(np.mean((np.asarray(model.predict_arrays(x)) / scale - y) ** 2))), 3)


@pytest.mark.parametrize("scale, rmse", [(1.0, 0.204), (1000.0, 0.223), (1e-3, 0.188)])
def test_log_l2_adds_one_in_the_targets_unit(scale, rmse):
    assert training_rmse(np.exp, scale, loss="log_l2") == rmse


@pytest.mark.parametrize("scale, delta, rmse", [(1.0, 1.0, 0.116), (100.0, 1.0, 0.772), (100.0, 100.0, 0.116)])
def test_huber_delta_is_in_the_targets_unit(scale, delta, rmse):
    assert training_rmse(lambda y: y, scale, loss="huber", huber_delta=delta) == rmse


def test_the_page_quotes_the_figures():
    for text in ("the training RMSE, in the target's own unit, is 0.204 as written, 0.223 with the target × 1000 and "
                 "0.188 with it × 1e-3",
                 "the training RMSE is 0.116 at `delta` 1, and with the target × 100 it is 0.772 (in the original unit) "
                 "at `delta` 1 and 0.116 at `delta` 100"):
        assert text in PAGE, text
