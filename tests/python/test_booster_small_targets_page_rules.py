"""What docs/booster.md says of min_gain on small targets: a gain is in the
target's unit squared, so at the default a target x 1e-6 fits no split, and
below about 1e-6 the split search's margins of 1e-12 blunt the fit even at
min_gain 0."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "booster.md").read_text(encoding="utf-8"))


def table():
    rng = np.random.default_rng(0)
    x = rng.standard_normal((2000, 2))
    return x, np.sin(x[:, 0]) + 0.5 * x[:, 1]


def fitted(unit, tmp_path, **settings):
    """The training RMSE in the target's own unit and the number of splits stored."""
    x, y = table()
    model = venlora.VenloraRegressor(**settings)
    model.fit(x, y * unit)
    predicted = np.asarray(model.predict(x)) / unit
    path = tmp_path / "model.json"
    model.save(str(path))
    splits = json.dumps(json.loads(path.read_text())).count('"gain"')
    return round(float(np.sqrt(np.mean((predicted - y) ** 2))), 3), splits


@pytest.mark.parametrize("unit, settings, rmse", [
    (1.0, {}, 0.049), (1e-3, {}, 0.049), (1e3, {}, 0.049), (1e-5, {}, 0.433), (1e-6, {}, 0.820),
    (1e-5, {"min_gain": 0.0}, 0.05), (1e-5, {"min_gain": 1e-18}, 0.05),
    (1e-6, {"min_gain": 0.0}, 0.081), (1e-6, {"min_gain": 1e-20}, 0.081),
    (1e-7, {"min_gain": 0.0}, 0.409), (1e-8, {"min_gain": 0.0}, 0.808),
])
def test_small_targets_fit_few_splits(unit, settings, rmse, tmp_path):
    got, splits = fitted(unit, tmp_path, **settings)
    assert got == rmse
    if rmse == 0.820:
        assert splits == 0
        assert round(float(table()[1].std()), 3) == 0.820  # the constant's
    else:
        assert splits > 0


def test_the_page_quotes_the_figures():
    for text in ("the training RMSE, in the target's own unit, is 0.049 at unit 1 (and with the target × 1e-3 or "
                 "× 1e3), 0.433 with it × 1e-5, and 0.820, the constant's, with no split at all, × 1e-6",
                 "recovers 0.050 at × 1e-5",
                 "0.081 at × 1e-6, 0.409 at × 1e-7 and 0.808 at × 1e-8 with `min_gain=0`"):
        assert text in PAGE, text
