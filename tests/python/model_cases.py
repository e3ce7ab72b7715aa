"""Small instances of every class that holds fitted state or reads files, for
the tests that go over every class at once: careless inputs (paths, texts,
saves, fits) and the concurrency hammer. A family adds one `ModelCase` line per
class it brings; what a class saves, loads, reads and how it is threaded comes
from the interface data (interface/*.toml)."""

import inspect
from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np

from interface_data import CLASSES
from local_reference import daily_rows, panel
from spatial_econ_fixtures import lattice_problem
from venlora import _native

_RNG = np.random.default_rng(11)
X = np.round(_RNG.standard_normal((120, 3)), 4)
Y = X[:, 0] - 2.0 * X[:, 1] + 0.25 * X[:, 2]
LABELS = (X[:, 0] + X[:, 1] > 0).astype(float)
# Twelve queries of ten rows, graded 0-3 by the same signal as Y.
GROUPS = np.full(12, 10, dtype=np.uint64)
GRADES = np.digitize(Y, np.quantile(Y, [0.25, 0.5, 0.75])).astype(float)

# Three daily series of six weeks, and where their sites are.
SERIES = panel(3, seed=5, low=42, high=42, season=7)
FRAME = _native.ForecastFrame(daily_rows(SERIES), "D")
# The same series as origin:destination lanes.
LANE_FRAME = _native.ForecastFrame(daily_rows({f"o{i % 2}:d{i}": v for i, v in enumerate(SERIES.values())}), "D")
SITES = [(sid, float(i), float(i % 2)) for i, sid in enumerate(SERIES)]
BOOSTED = dict(n_estimators=5, min_samples_leaf=3)
# A 6 x 6 rook lattice for the spatial regressions.
LATTICE_X, LATTICE_Y, _, LATTICE = lattice_problem(k=6)
POINTS = np.round(_RNG.uniform(0, 10, size=(60, 2)), 3)
VALUES = np.sin(POINTS[:, 0]) + 0.1 * POINTS[:, 1]
PROVENANCE = ("sha256:data", "EPSG:3857", "1.0", {"numpy": "2.0"})
# A directed ring of five nodes over thirty steps, for the graph forecasters.
GRAPH_TARGET = np.round(np.cumsum(_RNG.standard_normal((30, 5)), axis=0), 4)
GRAPH_CSR = ([0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 0], [1.0, 0.5, 2.0, 1.0, 0.25])


def _graph_frame():
    return _native.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(5)], list(range(30)), GRAPH_TARGET,
                                                 *GRAPH_CSR, 2, "daily")
# A ring of twelve nodes with chords, three features each.
GRAPH_ROWS = np.round(_RNG.standard_normal((12, 3)), 3).tolist()
GRAPH_EDGES = [(i, (i + 1) % 12) for i in range(12)] + [(i, (5 * i + 2) % 12) for i in range(12)]
# Forty samples over seven entity ids, for the embedding features.
ENTITY_IDS = (np.arange(40, dtype=np.uint64) * 5) % 7
ENTITY_TARGET = np.round(_RNG.standard_normal(40), 3)


def _market_frame():
    lanes = [f"l{i}" for i in range(3)]
    primary = np.round(1.0 + _RNG.uniform(0, 5, size=(20, 3)), 4)
    return _native.MarketPanelFrame(lanes, list(range(20)), ["rate", "volume"], primary, np.abs(primary - 2.0),
                                    ["a", "a", "b"], ["b", "c", "c"], [[0.0, 0.0, 1.0, 1.0]] * 3,
                                    [[float(t % 7)] for t in range(20)], horizon=2)


def _market_fit(m):
    # Its own generator: every fit sees the same panel.
    rng = np.random.default_rng(12)
    lanes = [f"l{i}" for i in range(3)]
    primary = np.round(1.0 + rng.uniform(0, 5, size=(20, 3)), 4)
    m.fit(_native.MarketPanelFrame(lanes, list(range(20)), ["rate", "volume"], primary, np.abs(primary - 2.0),
                                   ["a", "a", "b"], ["b", "c", "c"], [[0.0, 0.0, 1.0, 1.0]] * 3,
                                   [[float(t % 7)] for t in range(20)], horizon=2))


def _regressor_fit(m, sample_weight=None):
    m.fit_arrays(X, Y, sample_weight=sample_weight)


def _classifier_fit(m, sample_weight=None):
    m.fit_arrays(X, LABELS, sample_weight=sample_weight)


def _ranker_fit(m, sample_weight=None):
    m.fit_arrays(X, GRADES, GROUPS, sample_weight=sample_weight)


def _quantile_set_fit(m, sample_weight=None):
    m.fit(X, Y, sample_weight=sample_weight)


def _graph_fit(m):
    m.fit(12, GRAPH_EDGES, GRAPH_ROWS)


def _graph_encoding(m):
    # Encoders encode before a fit too; the cases compare fitted ones.
    if not m.is_fitted:
        raise RuntimeError(f"{type(m).__name__} is not fitted")
    return repr(m.encode_graph(12, GRAPH_EDGES, GRAPH_ROWS)), repr(m.loss_curve())


HETERO_EDGES = [(s, t, i % 2) for i, (s, t) in enumerate(GRAPH_EDGES)]


def _hetero_fit(m):
    m.fit(12, HETERO_EDGES, GRAPH_ROWS)


def _hetero_encoding(m):
    if not m.is_fitted:
        raise RuntimeError(f"{type(m).__name__} is not fitted")
    return repr(m.encode_graph(12, HETERO_EDGES, GRAPH_ROWS)), repr(m.loss_curve())


HIN_TYPES = [i % 2 for i in range(12)]
HIN_EDGES = [(s, t, (s % 2) * 2 + t % 2) for s, t in GRAPH_EDGES]
HIN_TRIPLES = [(0, 0, 0), (0, 1, 1), (1, 2, 0), (1, 3, 1)]


def _hin_fit(m):
    m.fit(HIN_TYPES, HIN_EDGES, GRAPH_ROWS)


def _hin_encoding(m):
    if not m.is_fitted:
        raise RuntimeError(f"{type(m).__name__} is not fitted")
    return repr(m.encode_graph(HIN_TYPES, HIN_EDGES, GRAPH_ROWS)), repr(m.loss_curve())


LINK_PAIRS = [(i, (5 * i + 3) % 12) for i in range(12)]
LINK_SAGE = dict(input_dim=3, hidden_dims=[8, 4], epochs=5)
LINK_HETERO = dict(LINK_SAGE, relation_count=2)
LINK_HIN = dict(LINK_SAGE, node_type_count=2, edge_type_triples=HIN_TRIPLES)


# Every node a row of the standalone regressors, with a smooth target.
REGRESSION_ROWS = (list(range(12)), [float(np.sin(i / 2.0)) for i in range(12)])
REGRESSOR_UNFITTED = ("ValueError", "invalid argument: model is not fitted")


def _link_scores(settings):
    # These predictors also score before a fit, with the seed's weights; the
    # cases compare fitted ones.
    def predict(m):
        got = m.predict_scores(GRAPH_ROWS, LINK_PAIRS)
        if got == type(m)(**settings).predict_scores(GRAPH_ROWS, LINK_PAIRS):
            raise RuntimeError(f"{type(m).__name__} is not fitted")
        return repr(got)
    return predict


def _forecast(m):
    return repr(m.predict(4).predictions())


def _text(m):
    return m.to_json()


# Savers whose reader is not named after them.
_READER_OF = {"export": "from_artifact"}
# Files that hold part of a model: a shard-local file loads whole only with
# its shared state (load_shard), so it takes no part in the round trips.
_PARTIAL_SAVERS = {"save_local"}


@dataclass
class ModelCase:
    name: str
    # Fits an instance on the case's data (takes `sample_weight` where the
    # class weighs rows); None for a class whose instances are whole when made.
    fit: Optional[Callable[..., None]]
    # A result that two equal models give bit for bit.
    predict: Callable[[object], object]
    # Constructor keywords.
    settings: dict = field(default_factory=dict)
    # Makes an instance of a class without a constructor.
    factory: Optional[Callable[[], object]] = None
    # Keyword arguments that make the fit run for practically ever.
    endless: Optional[dict] = None
    # Instances refuse every thread but the one that made them.
    thread_bound: bool = False
    # What predicting on an unfitted instance raises: (type name, text).
    unfitted: Optional[tuple] = None
    # The exception of a failed artifact read or write.
    io_error: type = OSError
    # Known faults: the test they fail (as named to cases_where) and why.
    faults: dict = field(default_factory=dict)
    # Path arguments must be str (no path objects).
    str_paths: bool = False

    def __post_init__(self):
        if self.unfitted is None:
            self.unfitted = ("RuntimeError", f"{self.name} is not fitted")

    def path(self, p):
        """A path as the class's artifact methods take it."""
        return str(p) if self.str_paths else p

    @property
    def interface(self):
        return CLASSES[self.name]

    def _methods(self, kinds, params):
        # Only what the class registers: a declared method waits for its body.
        klass = getattr(_native, self.name)
        return tuple(n for n, kind, p, _ in self.interface["methods"]
                     if kind in kinds and p == params and hasattr(klass, n))

    @property
    def savers(self):
        """Methods writing an artifact file."""
        return tuple(n for n in self._methods(("Method",), "path") if n not in _PARTIAL_SAVERS)

    @property
    def loaders(self):
        """The class methods reading each saver's file, in the savers' order."""
        readers = self._methods(("ClassMethod", "StaticMethod"), "path")
        return tuple(next(r for r in readers if r == _READER_OF.get(s, s.replace("save", "load"))) for s in self.savers)

    @property
    def text_pairs(self):
        """(writer, reader) of each text form: a no-argument writer and the class
        method reading its text back."""
        readers = [n for n, kind, _, _ in self.interface["methods"] if kind in ("ClassMethod", "StaticMethod")]
        writers = self._methods(("NoArgsMethod",), "")
        return tuple((w, r) for w, r in (("to_json", "from_json"), ("dumps", "loads")) if w in writers and r in readers)

    @property
    def readers(self):
        """Getters and shared no-argument methods: safe at any time on a fitted instance."""
        klass = getattr(_native, self.name)
        shared = tuple(n for n, kind, _, exclusive in self.interface["methods"]
                       if kind == "NoArgsMethod" and not exclusive and hasattr(klass, n))
        return tuple(self.interface["getters"]), shared

    @property
    def threaded(self):
        """Whether instances take their own thread count."""
        return "n_threads=" in (self.interface["constructor"] or "")

    @property
    def weighted(self):
        return "sample_weight" in inspect.signature(self.fit).parameters if self.fit else False

    def make(self, **kwargs):
        if self.factory is not None:
            return self.factory()
        if not self.threaded:
            kwargs.pop("n_threads", None)
        return getattr(_native, self.name)(**{**self.settings, **kwargs})

    def fitted(self, **kwargs):
        m = self.make(**kwargs)
        if self.fit is not None:
            self.fit(m)
        return m

    def read_all(self, m):
        getters, methods = self.readers
        for name in getters:
            getattr(m, name)
        for name in methods:
            getattr(m, name)()


def _forecaster(name, endless=None, thread_bound=False, faults=None, **settings):
    """A forecaster fitted on FRAME, compared by its forecasts."""
    return ModelCase(name, fit=lambda m: m.fit(FRAME), predict=_forecast, settings=settings, endless=endless,
                     thread_bound=thread_bound, io_error=RuntimeError, faults=faults or {},
                     unfitted=("ValueError", "invalid input: forecaster must be fitted before predict"))


def _window_forecaster(name, **settings):
    """A window forecaster on the CPU, fitted on FRAME; endless by its epochs."""
    return ModelCase(name, fit=lambda m: m.fit(FRAME), predict=_forecast, settings=dict(backend="cpu", **settings),
                     endless=dict(epochs=10**12),
                     unfitted=("ValueError", f"invalid input: {name} must be fit before predict"))


def _spatial_regression(name):
    return ModelCase(name, fit=lambda m: m.fit(LATTICE_X, LATTICE_Y, LATTICE),
                     predict=lambda m: repr(m.predict(LATTICE_X, LATTICE)))


def _record(name, factory):
    """A record made whole, compared by its text."""
    return ModelCase(name, fit=None, predict=_text, factory=factory)


ENDLESS_BOOSTING = dict(n_estimators=10**12)

CASES = [
    ModelCase("VenloraRegressor", _regressor_fit, lambda m: m.predict_arrays(X).tobytes(),
              dict(n_estimators=6, max_depth=3), endless=ENDLESS_BOOSTING),
    ModelCase("VenloraClassifier", _classifier_fit, lambda m: repr(m.predict_proba_arrays(X)),
              dict(n_estimators=5, max_depth=3), endless=ENDLESS_BOOSTING),
    ModelCase("VenloraRanker", _ranker_fit, lambda m: repr(m.predict_arrays(X)),
              dict(n_estimators=5, max_depth=3, min_samples_leaf=5), endless=ENDLESS_BOOSTING),
    ModelCase("QuantileRegressorSet", _quantile_set_fit, lambda m: m.predict_quantiles(X).tobytes(),
              dict(quantiles=[0.1, 0.5, 0.9], n_estimators=5, max_depth=3, min_samples_leaf=5),
              endless=ENDLESS_BOOSTING),
    ModelCase("NearestNeighborGPRegressor", lambda m: m.fit(POINTS, VALUES), lambda m: repr(m.predict(POINTS + 0.5)),
              dict(range=3.0, n_neighbors=8)),
    _spatial_regression("SpatialLagRegressor"),
    _spatial_regression("SpatialErrorRegressor"),
    _spatial_regression("SpatialDurbinRegressor"),
    _spatial_regression("SpatialTwoStageLeastSquares"),
    _forecaster("NaiveForecaster"),
    _forecaster("SeasonalNaiveForecaster", season_length=7),
    _forecaster("ThetaForecaster"),
    _forecaster("OptimizedThetaForecaster"),
    _forecaster("PiecewiseLinearSeasonalForecaster", changepoints=3),
    _forecaster("ETSForecaster"),
    _forecaster("ArimaForecaster"),
    _forecaster("AutoARIMAForecaster"),
    _forecaster("AutoStatsBank", season_length=7),
    _forecaster("CrostonForecaster"),
    _forecaster("SbaForecaster"),
    _forecaster("TsbForecaster"),
    _forecaster("KalmanForecaster"),
    _forecaster("LocalLevelKalmanForecaster"),
    _forecaster("AutoKalmanForecaster"),
    _forecaster("AutoLocalLevelKalmanForecaster"),
    _forecaster("KrigingForecaster", coordinates=SITES),
    _forecaster("SpatialPiecewiseKrigingForecaster", coordinates=SITES),
    _forecaster("VenloraLagForecaster", endless=ENDLESS_BOOSTING,
                lags=[1, 7], **BOOSTED),
    _forecaster("VenloraDirectForecaster", endless=ENDLESS_BOOSTING,
                fit_horizon=4, lags=[1, 7], **BOOSTED),
    _forecaster("RectifiedRecursiveForecaster", endless=ENDLESS_BOOSTING,
                fit_horizon=4, lags=[1, 7], **BOOSTED),
    _forecaster("AutoForecastModel", thread_bound=True, **BOOSTED),
    _forecaster("WeightedEnsembleForecaster", thread_bound=True, members=[("naive", _native.NaiveForecaster(), 0.5),
                                                       ("theta", _native.ThetaForecaster(), 0.5)]),
    _window_forecaster("NBeatsForecaster", epochs=5),
    _window_forecaster("NHiTSForecaster", epochs=5),
    _window_forecaster("NeuralPanelForecaster", epochs=5, n_lags=4, ar_layers=[4]),
    ModelCase("LaneNeuralPanelForecaster", fit=lambda m: m.fit(LANE_FRAME),
              predict=lambda m: repr(m.predict_for_lanes(4, ["o0:d1", "o0:zz"]).predictions()),
              settings=dict(backend="cpu", epochs=5, n_lags=4, ar_layers=[4], embedding_dim=2),
              endless=dict(epochs=10**12),
              unfitted=("ValueError",
                        "invalid input: LaneNeuralPanelForecaster must be fit before predict_for_lanes")),
    ModelCase("DCRNNForecaster", lambda m: m.fit(_graph_frame()), lambda m: repr(m.predict(3)),
              dict(hidden_size=3), io_error=ValueError, unfitted=("ValueError", "model must be fit before prediction")),
    ModelCase("GraphWaveNetForecaster", lambda m: m.fit(_graph_frame()), lambda m: repr(m.predict(3)),
              dict(lookback=4), io_error=ValueError, unfitted=("ValueError", "model must be fit before prediction")),
    ModelCase("STAEformerForecaster", lambda m: m.fit(_graph_frame()), lambda m: repr(m.predict(3)),
              dict(lookback=4), io_error=ValueError, unfitted=("ValueError", "model must be fit before prediction")),
    ModelCase("PropagationDelayGraphForecaster", lambda m: m.fit(_graph_frame()), lambda m: repr(m.predict(3)),
              dict(horizon=2), io_error=ValueError, unfitted=("ValueError", "model must be fit before prediction")),
    ModelCase("PaperGraphTransformerForecaster", lambda m: m.fit(_graph_frame()), lambda m: repr(m.predict(3)),
              dict(profile="gated_graph_temporal", lookback=4, hidden_size=4, attention_heads=2, epochs=2),
              endless=dict(epochs=2**40), io_error=ValueError,
              unfitted=("ValueError", "model must be fit before prediction")),
    ModelCase("GraphTemporalFrame", None, lambda m: repr((m.node_ids, m.horizon, m.frequency)), factory=_graph_frame),
    ModelCase("GraphSageEncoder", _graph_fit, _graph_encoding, dict(input_dim=3, hidden_dims=[8, 4], epochs=5),
              endless=dict(epochs=2**28), io_error=ValueError, str_paths=True),
    ModelCase("MarketPanelFrame", None, lambda m: repr((m.lane_ids, m.target_names)), factory=_market_frame),
    ModelCase("MarketStructureForecaster", _market_fit,
              lambda m: m.predict_json(2, [[0.0], [1.0]]) + m.nowcast_json(), dict(neural_epochs=2, head_epochs=3),
              endless=dict(head_epochs=2**40), io_error=ValueError,
              unfitted=("ValueError", "model must be fit before prediction")),
    ModelCase("HeteroGraphSageEncoder", _hetero_fit, _hetero_encoding,
              dict(input_dim=3, relation_count=2, hidden_dims=[8, 4], epochs=5),
              endless=dict(epochs=2**28), io_error=ValueError, str_paths=True),
    ModelCase("HinSageEncoder", _hin_fit, _hin_encoding,
              dict(input_dim=3, node_type_count=2, edge_type_triples=HIN_TRIPLES, hidden_dims=[8, 4], epochs=5,
                   neighbor_samples=[1, 0, 2, 0]),
              endless=dict(epochs=2**28), io_error=ValueError, str_paths=True),
    _record("ForecastResult", lambda: _native.ForecastResult(
        [("a", "2024-01-01", 1, "naive", 1.5), ("a", "2024-01-02", 2, "naive", 0.25)])),
    _record("CoordinateMatrix", lambda: _native.CoordinateMatrix(POINTS[:, 0], POINTS[:, 1])),
    _record("TimeIndex", lambda: _native.TimeIndex(["2024-03-01", "2024-03-02", "2024-03-04"])),
    _record("PanelIndex", lambda: _native.PanelIndex(["a", "b", "a"])),
    _record("GeoSpatialWeights", lambda: _native.GeoSpatialWeights.from_edges(3, [(0, 1, 1.0), (1, 2, 0.5)])),
    _record("SplitManifest", lambda: _native.geo_spatial_block_cv(
        _native.CoordinateMatrix(POINTS[:, 0], POINTS[:, 1]), 3, *PROVENANCE)),
    ModelCase("StandaloneGraphSageLinkPredictor", lambda m: m.fit(GRAPH_ROWS, GRAPH_EDGES), _link_scores(LINK_SAGE),
              LINK_SAGE, endless=dict(epochs=2**28), io_error=ValueError, str_paths=True),
    ModelCase("StandaloneHeteroGraphSageLinkPredictor", lambda m: m.fit(GRAPH_ROWS, HETERO_EDGES),
              _link_scores(LINK_HETERO), LINK_HETERO, endless=dict(epochs=2**28), io_error=ValueError,
              str_paths=True),
    ModelCase("StandaloneHinSageLinkPredictor", lambda m: m.fit(GRAPH_ROWS, HIN_TYPES, HIN_EDGES),
              lambda m: repr(m.predict_scores(GRAPH_ROWS, LINK_PAIRS)), LINK_HIN, endless=dict(epochs=2**28),
              unfitted=("ValueError", "invalid argument: node_types must be non-empty for a HinSAGE graph"),
              io_error=ValueError, str_paths=True),
    ModelCase("StandaloneNode2VecLinkPredictor", lambda m: m.fit(len(GRAPH_ROWS), GRAPH_EDGES),
              lambda m: repr(m.predict_scores(LINK_PAIRS)), dict(walks_per_node=2, epochs=2),
              endless=dict(epochs=2**28),
              unfitted=("ValueError", "invalid argument: Node2VecEncoder must be fitted before encode"),
              io_error=ValueError, str_paths=True),
    ModelCase("StandaloneGraphSageRegressor", lambda m: m.fit(GRAPH_ROWS, GRAPH_EDGES, *REGRESSION_ROWS),
              lambda m: repr(m.predict(GRAPH_ROWS, REGRESSION_ROWS[0])), LINK_SAGE, endless=dict(epochs=2**28),
              unfitted=REGRESSOR_UNFITTED, io_error=ValueError, str_paths=True),
    ModelCase("StandaloneHeteroGraphSageRegressor", lambda m: m.fit(GRAPH_ROWS, HETERO_EDGES, *REGRESSION_ROWS),
              lambda m: repr(m.predict(GRAPH_ROWS, REGRESSION_ROWS[0])), LINK_HETERO, endless=dict(epochs=2**28),
              unfitted=REGRESSOR_UNFITTED, io_error=ValueError, str_paths=True),
    ModelCase("StandaloneHinSageRegressor", lambda m: m.fit(GRAPH_ROWS, HIN_TYPES, HIN_EDGES, *REGRESSION_ROWS),
              lambda m: repr(m.predict(GRAPH_ROWS, REGRESSION_ROWS[0])), LINK_HIN, endless=dict(epochs=2**28),
              unfitted=REGRESSOR_UNFITTED, io_error=ValueError, str_paths=True),
    ModelCase("StandaloneNode2VecRegressor", lambda m: m.fit(len(GRAPH_ROWS), GRAPH_EDGES, *REGRESSION_ROWS),
              lambda m: repr(m.predict(REGRESSION_ROWS[0])), dict(walks_per_node=2, epochs=2, n_estimators=5),
              endless=dict(epochs=2**28), unfitted=REGRESSOR_UNFITTED, io_error=ValueError, str_paths=True),
    ModelCase("StandaloneNeuralEmbeddingRegressor", lambda m: m.fit(ENTITY_IDS.tolist(), ENTITY_TARGET.tolist()),
              lambda m: repr(m.predict(ENTITY_IDS.tolist())), dict(dim=3, n_estimators=5),
              endless=dict(n_estimators=10**12), unfitted=REGRESSOR_UNFITTED, io_error=ValueError,
              str_paths=True),
    ModelCase("Node2VecEncoder", lambda m: m.fit(len(GRAPH_ROWS), GRAPH_EDGES), lambda m: repr(m.encode()),
              dict(walks_per_node=2, epochs=2), endless=dict(epochs=2**28),
              unfitted=("ValueError", "invalid argument: Node2VecEncoder must be fitted before encode"),
              io_error=ValueError, str_paths=True),
    ModelCase("NeuralEmbeddingFeatures", lambda m: m.fit(ENTITY_IDS, ENTITY_TARGET),
              lambda m: repr(m.transform(ENTITY_IDS)), dict(dim=3),
              unfitted=("RuntimeError", "transform called before fit or load"), io_error=ValueError, str_paths=True),
]
CASE_IDS = [c.name for c in CASES]


def cases_where(holds, test=None):
    """The cases for which `holds(case)` is true, as test parameters named by
    class; a case's known fault in `test` marks it an expected failure."""
    # Here, not at the top: the tests' children import the cases without
    # pytest, whose import is a third of theirs.
    import pytest
    return [pytest.param(c, id=c.name, marks=[pytest.mark.xfail(run=False, reason=c.faults[test])]
                         if test in c.faults else []) for c in CASES if holds(c)]
