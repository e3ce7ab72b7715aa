"""Small fitted instances of the classes that hold fitted state, for the tests
that go over every class at once: careless inputs (paths, saves, fits) and the
concurrency hammer. A family adds one `ModelCase` per class it brings."""

from dataclasses import dataclass, field
from typing import Callable

import numpy as np

from venlora import _native

_RNG = np.random.default_rng(11)
X = np.round(_RNG.standard_normal((120, 3)), 4)
Y = X[:, 0] - 2.0 * X[:, 1] + 0.25 * X[:, 2]
LABELS = (X[:, 0] + X[:, 1] > 0).astype(float)


@dataclass
class ModelCase:
    name: str
    # An unfitted instance; `n_threads` is passed when given.
    make: Callable[..., object]
    # Fits an instance on the case's data (with sample weights when given).
    fit: Callable[..., None]
    # A result that two equal models give bit for bit.
    predict: Callable[[object], object]
    # Methods writing an artifact file, and the class methods reading one.
    savers: tuple = ("save",)
    loaders: tuple = ("load",)
    # Properties safe to read at any time.
    properties: tuple = ()
    # Keyword arguments that make the fit run for practically ever.
    endless: dict = field(default_factory=dict)

    def fitted(self, **kwargs):
        m = self.make(**kwargs)
        self.fit(m)
        return m


def _regressor_fit(m, sample_weight=None):
    m.fit_arrays(X, Y, sample_weight=sample_weight)


def _classifier_fit(m, sample_weight=None):
    m.fit_arrays(X, LABELS, sample_weight=sample_weight)


# Twelve queries of ten rows, graded 0-3 by the same signal as Y.
GROUPS = np.full(12, 10, dtype=np.uint64)
GRADES = np.digitize(Y, np.quantile(Y, [0.25, 0.5, 0.75])).astype(float)


def _ranker_fit(m, sample_weight=None):
    m.fit_arrays(X, GRADES, GROUPS, sample_weight=sample_weight)


def _quantile_set_fit(m, sample_weight=None):
    m.fit(X, Y, sample_weight=sample_weight)


CASES = [
    ModelCase(
        name="VenloraRegressor",
        make=lambda **kw: _native.VenloraRegressor(**{"n_estimators": 6, "max_depth": 3, **kw}),
        fit=_regressor_fit,
        predict=lambda m: m.predict_arrays(X).tobytes(),
        savers=("save", "save_weights"),
        loaders=("load", "load_weights"),
        properties=("is_fitted", "n_estimators", "metadata_json", "training_config_json", "feature_schema_json"),
        endless=dict(n_estimators=10**12),
    ),
    ModelCase(
        name="VenloraClassifier",
        make=lambda **kw: _native.VenloraClassifier(**{"n_estimators": 5, "max_depth": 3, **kw}),
        fit=_classifier_fit,
        predict=lambda m: repr(m.predict_proba_arrays(X)),
        savers=("save", "save_weights"),
        loaders=("load", "load_weights"),
        properties=("class_values", "n_estimators", "metadata_json", "training_config_json"),
        endless=dict(n_estimators=10**12),
    ),
    ModelCase(
        name="VenloraRanker",
        make=lambda **kw: _native.VenloraRanker(**{"n_estimators": 5, "max_depth": 3, "min_samples_leaf": 5, **kw}),
        fit=_ranker_fit,
        predict=lambda m: repr(m.predict_arrays(X)),
        savers=("save", "save_weights"),
        loaders=("load", "load_weights"),
        properties=("n_estimators", "objective", "metadata_json", "training_config_json", "feature_count"),
        endless=dict(n_estimators=10**12),
    ),
    ModelCase(
        name="QuantileRegressorSet",
        make=lambda **kw: _native.QuantileRegressorSet(
            **{"quantiles": [0.1, 0.5, 0.9], "n_estimators": 5, "max_depth": 3, "min_samples_leaf": 5, **kw}),
        fit=_quantile_set_fit,
        predict=lambda m: m.predict_quantiles(X).tobytes(),
        # Its artifact is a text (dumps/loads), not a file.
        savers=(),
        loaders=(),
        properties=("is_fitted", "backend", "selected_backend"),
        endless=dict(n_estimators=10**12),
    ),
]
CASE_IDS = [c.name for c in CASES]
