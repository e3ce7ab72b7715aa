"""The geostatistics module functions' JSON texts, byte for byte: member order, number text and null."""
import hashlib

import pytest

from venlora import _native as v
from kriging_reference import random_observations

LINE = [(0.0, 0.0, 0.0), (1.0, 0.0, 1.0), (3.0, 0.0, 3.0)]
OBS = random_observations(60, 11)
# Coordinates and values far from 1, so distances and semivariances take the exponent forms.
FAR = [(x * 1e17, y * 1e-7, z * 1e-6) for x, y, z in random_observations(25, 4)]
BINS = [{"lag_start": 0.0, "lag_end": 1.0, "lag_center": 0.5, "semivariance": 0.3, "pair_count": 4},
        {"lag_start": 1.0, "lag_end": 2.0, "lag_center": 1.5, "semivariance": 0.9, "pair_count": 7},
        {"lag_start": 2.0, "lag_end": 3.0, "lag_center": 2.5, "semivariance": 1.1, "pair_count": 3}]

CASES = {
    "variogram_line": lambda: v.utility_empirical_variogram(LINE, bin_count=3),
    "variogram_anisotropic": lambda: v.utility_empirical_variogram(
        OBS, bin_count=9, anisotropy_angle_degrees=35.0, anisotropy_scaling=3.0),
    "variogram_far": lambda: v.utility_empirical_variogram(FAR, bin_count=5),
    "fit_line": lambda: v.utility_fit_ordinary_kriging_variogram(
        LINE, bin_count=2, variogram_models=["spherical", "linear"], range_candidates=[1.0, 2.5],
        nugget_candidates=[0.0, 1e-7], sill_candidates=[1.0, 3.0]),
    "fit_default_grid": lambda: v.utility_fit_ordinary_kriging_variogram(
        OBS, bin_count=8, anisotropy_angle_degrees=20.0, anisotropy_scaling=2.0),
    "fit_far": lambda: v.utility_fit_ordinary_kriging_variogram(FAR, bin_count=4),
    "diagnostics_pair": lambda: v.utility_ordinary_kriging_leave_one_out_diagnostics(
        [(0.0, 0.0, 0.0), (2.0, 0.0, 1.5)], nugget=0.0, variogram_model="linear"),
    "diagnostics_overflow": lambda: v.utility_ordinary_kriging_leave_one_out_diagnostics(
        [(0.0, 0.0, 1e308), (2.0, 0.0, -1e308)], nugget=0.0, variogram_model="linear"),
    "diagnostics_neighbourhood": lambda: v.utility_ordinary_kriging_leave_one_out_diagnostics(
        OBS[:30], range=2.0, nugget=0.05, variogram_model="gaussian", drift="linear", max_neighbors=8,
        max_distance=6.0),
    "wls_grid": lambda: v.geostats_fit_variogram_wls_value(
        BINS, ["matern32", "rbf"], [0.5, 1.0, 2.0], [1.0, 1.2], [0.0, 1e-7, 0.1]),
    "wls_far": lambda: v.geostats_fit_variogram_wls_value(BINS, ["exp"], [1e17], [1e-9], [0.0]),
}

TEXTS = {
    "variogram_line":
        '{"bins":[{"lag_center":1.5,"lag_max":2.0,"lag_min":1.0,"mean_distance":1.0,"pair_count":1,'
        '"semivariance":0.5},{"lag_center":2.5,"lag_max":3.0,"lag_min":2.0,"mean_distance":2.5,"pair_count":2,'
        '"semivariance":3.25}]}',
    "fit_line":
        '{"bins":[{"lag_center":0.75,"lag_max":1.5,"lag_min":0.0,"mean_distance":1.0,"pair_count":1,'
        '"semivariance":0.5},{"lag_center":2.25,"lag_max":3.0,"lag_min":1.5,"mean_distance":2.5,"pair_count":2,'
        '"semivariance":3.25}],"config":{"anisotropy_angle_degrees":0.0,"anisotropy_scaling":1.0,'
        '"drift":"ordinary","max_distance":null,"max_neighbors":null,"min_neighbors":1,"nugget":0.0,"range":2.5,'
        '"sill":3.0,"variogram_model":"linear"},"weighted_sse":0.6150000000000002}',
    "diagnostics_pair":
        '{"diagnostics":{"average_variance":4.0,"interval_coverage_95":1.0,"mae":1.5,'
        '"max_abs_standardized_error":0.75,"mean_error":0.0,"mean_standardized_error":0.0,"observation_count":2,'
        '"rmse":1.5,"rmse_standardized_error":0.75},"predictions":[{"mean":1.5,"neighbor_indices":[1],'
        '"variance":4.0,"weights":[1.0],"x":0.0,"y":0.0},{"mean":0.0,"neighbor_indices":[0],"variance":4.0,'
        '"weights":[1.0],"x":2.0,"y":0.0}]}',
    "diagnostics_overflow":
        '{"diagnostics":{"average_variance":4.0,"interval_coverage_95":0.0,"mae":null,'
        '"max_abs_standardized_error":null,"mean_error":null,"mean_standardized_error":null,'
        '"observation_count":2,"rmse":null,"rmse_standardized_error":null},"predictions":[{"mean":-1e+308,'
        '"neighbor_indices":[1],"variance":4.0,"weights":[1.0],"x":0.0,"y":0.0},{"mean":1e+308,'
        '"neighbor_indices":[0],"variance":4.0,"weights":[1.0],"x":2.0,"y":0.0}]}',
    "wls_grid": '{"kernel":"matern_3_2","nugget":1e-7,"range":1.0,"sill":1.2,"weighted_sse":0.010936798461848921}',
    "wls_far": '{"kernel":"exponential","nugget":0.0,"range":1e+17,"sill":1e-9,"weighted_sse":9.66}',
}

# Longer texts by length and SHA-256.
DIGESTS = {
    "variogram_anisotropic": (1563, "7b9357945617f25bebdc25fe176055fc17146062cb6ab17f693f3db274f92a6d"),
    "variogram_far": (960, "ba539a01aa413164b5d12af1c79bc80f01ba6f94dfd18d3452188b726a1b0ca0"),
    "fit_default_grid": (1676, "732b59ed97dd97a94255b2b33d453185fec13c07c722c2f66703f17ff0a33921"),
    "fit_far": (1053, "3726cf8848cb4fd567eab060380fb3c269170f58eed086025002daaa4ddf39f0"),
    "diagnostics_neighbourhood": (9937, "5fc52b0bdc6978908fd35672b5a2b3006afb21a1ed8e8a3b533a7283ae2b9937"),
}


@pytest.mark.parametrize("case", sorted(TEXTS))
def test_text(case):
    assert CASES[case]() == TEXTS[case]


@pytest.mark.parametrize("case", sorted(DIGESTS))
def test_text_digest(case):
    text = CASES[case]()
    assert (len(text), hashlib.sha256(text.encode()).hexdigest()) == DIGESTS[case]
