"""What docs/geostats.md says of distinct sites closer together than the kernel
can tell apart, with nugget 0: rounding or the jitter decides their answers."""

import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geostats.md").read_text(encoding="utf-8"))
VALUES = np.array([1.0, 3.0, -1.0, 0.5, 2.0])
UNITS = [1e-3, 1e-2, 1e-1, 1.0, 1e2, 1e3, 1e6]


def sites(gap):
    return np.array([[0.0, 0.0], [gap, 0.0], [1.0, 0.0], [0.0, 2.0], [2.0, 2.0]])


def gp_predict(kernel, gap, k, query, nugget=0.0, **settings):
    model = venlora.NearestNeighborGPRegressor(kernel=kernel, range=2.0, sill=1.5 * k * k, nugget=nugget * k * k,
                                               **settings)
    model.fit(sites(gap), np.ascontiguousarray(VALUES * k))
    means, variances, _ = model.predict(np.array([query]))
    return means[0] / k, variances[0] / (k * k)


def test_exponential_twins_are_predicted_by_rounding_and_unit():
    at_twins = [gp_predict("exponential", 1e-15, k, (0.0, 0.0)) for k in UNITS]
    assert [round(mean, 3) for mean, _ in at_twins] == [1.222, 2.0, 1.0, 2.0, 1.182, 0.75, 1.0]
    assert all(abs(variance) < 1e-10 for _, variance in at_twins)
    between = [gp_predict("exponential", 1e-15, k, (1.0, 1.0))[0] for k in UNITS]
    assert (round(min(between), 2), round(max(between), 2)) == (0.42, 0.60)
    # Twins far enough apart for the kernel give one answer at every unit.
    apart = [gp_predict("exponential", 1e-12, k, (1.0, 1.0))[0] for k in UNITS]
    assert max(apart) - min(apart) < 2e-3
    assert ("1.222, 2.0, 1.0, 2.0, 1.182, 0.75 and 1.0 (scaled back) at k = 1e-3, 1e-2, 0.1, 1, 100, 1e3 and 1e6"
            in PAGE and "at (1, 1) between 0.42 and 0.60 by unit" in PAGE)


def ordinary(model, gap, k):
    observations = [(float(x), float(y), float(v * k)) for (x, y), v in zip(sites(gap), VALUES)]
    rows = venlora.utility_ordinary_kriging_predict_detailed(observations, [(1.0, 1.0)], range=2.0, sill=1.5 * k * k,
                                                            nugget=0.0, variogram_model=model)
    return rows[0][2] / k


def test_ordinary_kriging_and_the_squared_exponential_kernel_on_twins():
    spread = [ordinary("exponential", 1e-15, k) for k in UNITS]
    assert (round(min(spread), 2), round(max(spread), 2)) == (0.40, 1.06)
    assert {round(gp_predict("squared_exponential", 1e-8, k, (1.0, 1.0))[0], 2) for k in UNITS} == {13.42}
    assert VALUES.min() == -1.0 and VALUES.max() == 3.0
    assert f"{ordinary('gaussian', 1e-8, 1.0):.1e}" == "-1.9e+07"
    assert ("Ordinary kriging (`utility_ordinary_kriging_predict_detailed`, the same variogram) predicts 0.40 to 1.06"
            in PAGE and "twins 1e-8 apart are predicted 13.42 at (1, 1) at every unit" in PAGE
            and "model gives −1.9e7 there" in PAGE)


def test_a_tolerance_refuses_the_twins_and_a_small_nugget_averages_them():
    with pytest.raises(ValueError, match="^invalid input: duplicate coordinates at rows 0 and 1; "):
        gp_predict("exponential", 1e-15, 1.0, (0.0, 0.0), duplicate_tolerance=1e-9)
    assert {round(gp_predict("exponential", 1e-15, k, (0.0, 0.0), nugget=1e-6)[0], 3) for k in UNITS} == {2.0}
    assert "with nugget 1e-6 × k² the exponential twins are predicted 2.0, their mean, at every unit" in PAGE
