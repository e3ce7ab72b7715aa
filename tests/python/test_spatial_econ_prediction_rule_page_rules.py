"""What docs/spatial_econ.md says of a device fit's file read by a release before
the prediction rule: that release skips the member and predicts by its own rule,
the rule this release keeps for a file that names none."""

import json

import numpy as np
import pytest

from machine_backends import available_backends
from page_text import page_text
from test_spatial_econ_fixed_point_page_rules import ring
from venlora import _native

PAGE = page_text("spatial_econ.md")
MODELS = ("SpatialLagRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares")


@pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")
def test_a_device_file_read_by_a_release_before_the_rule(tmp_path):
    rng = np.random.default_rng(0)
    n = 200
    w = np.zeros((n, n))
    for i in range(n):
        w[i, (i + np.arange(1, 6)) % n] = 0.2
    x = rng.normal(size=(n, 2))
    y = np.linalg.solve(np.eye(n) - 0.5 * w, 3 + x @ np.array([1.5, -2.0]) + rng.normal(size=n))
    new_x = rng.normal(size=(4000, 2))
    off = {}
    for name in MODELS:
        for shift in (0.0, 1e6):
            model = getattr(_native, name)(backend="webgpu")
            model.fit(x, y + shift, ring(n))
            path = tmp_path / f"{name}.json"
            model.save(str(path))
            saved = json.loads(path.read_text())
            # An earlier release's reader skips the member it does not know,
            # which leaves it the file of a model saved before the rule.
            assert saved.pop("prediction_rule") == "about_level"
            path.write_text(json.dumps(saved))
            here = np.array(model.predict(new_x, ring(4000)))
            before = np.array(getattr(_native, name).load(str(path)).predict(new_x, ring(4000)))
            off[name, shift] = np.abs(before - here).max() / here.std()
    assert all(off[name, 0.0] == 0.0 for name in MODELS), off
    figures = [f"{off[name, 1e6]:.2f}" for name in MODELS]
    stated = (f"are then predicted up to {figures[0]}, {figures[1]} and {figures[2]} standard deviations of this "
              "release's predictions off them, and at y itself bit for bit alike. Such files are read correctly by "
              "this release or later only.")
    assert stated in PAGE, stated
    assert ("A release before this rule reads a device fit's file, member and all, without a word and predicts it by "
            "its own rule, as a file that names none is predicted here") in PAGE
