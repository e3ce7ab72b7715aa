"""GraphTemporalFrame.from_numpy: conversions, the graph checks before the
frame checks, and every frame check with its text, in order; and what the
graph networks take of a frame's target mask."""

import math

import numpy as np
import pytest

from venlora import _native

Frame = _native.GraphTemporalFrame
PREFIX = "invalid graph temporal frame: "
T, N = 4, 3
NAN = float("nan")


def base(**changes):
    kwargs = dict(node_ids=["a", "b", "c"], timestamps=list(range(T)),
                  target=np.arange(T * N, dtype=float).reshape(T, N), indptr=[0, 1, 2, 2], indices=[1, 2],
                  data=[1.0, 0.5], horizon=1, frequency="daily")
    kwargs.update(changes)
    return kwargs


def nan_target(mask_value=None):
    y = np.arange(T * N, dtype=float).reshape(T, N)
    y[2, 1] = NAN
    return y


MASK = np.ones((T, N), dtype=bool)
HOLE = MASK.copy()
HOLE[2, 1] = False
COVARIATES = np.zeros((T, N, 2))

# Each case breaks one check; the table runs in the checks' order, and cases
# that break two checks show which one comes first.
REFUSALS = [
    (dict(node_ids=[], indptr=[0, 0]), "CSR indptr length must equal node_count + 1"),
    (dict(node_ids=[], indptr=[0], indices=[], data=[]), "node ids cannot be empty"),
    (dict(owner_mask=[False, False, False]), "owner mask must match node ids and select at least one owner"),
    (dict(owner_mask=[True, False, False, False]), "owner mask must match node ids and select at least one owner"),
    (dict(timestamps=[0, 1, 2], horizon=0), "timestamps and target must have the same length"),
    (dict(horizon=0), "target length must exceed a positive horizon"),
    (dict(horizon=T), "target length must exceed a positive horizon"),
    (dict(target_mask=np.ones((T, N + 1), dtype=bool), horizon=T), "target length must exceed a positive horizon"),
    (dict(target_mask=np.ones((T, N + 1), dtype=bool)), "target mask must have shape [time, node]"),
    (dict(imputed_mask=np.ones((T - 1, N), dtype=bool)), "imputed mask must have shape [time, node]"),
    (dict(target_weights=np.full((T, N), -1e-300)), "target weights must be finite, non-negative, and have shape [time, node]"),
    (dict(target_weights=np.full((T, N), NAN)), "target weights must be finite, non-negative, and have shape [time, node]"),
    (dict(target_weights=np.full((T, N), math.inf)), "target weights must be finite, non-negative, and have shape [time, node]"),
    (dict(target_weights=np.ones((T, N - 1)), target=nan_target()),
     "target weights must be finite, non-negative, and have shape [time, node]"),
    (dict(target=nan_target()), "active target values must be finite with shape [time, node]"),
    (dict(target=nan_target(), target_mask=MASK), "active target values must be finite with shape [time, node]"),
    (dict(target=np.full((T, N), math.inf)), "active target values must be finite with shape [time, node]"),
    (dict(target=np.zeros((T, 0)), covariate_roles=["x"]), "active target values must be finite with shape [time, node]"),
    (dict(covariate_roles=[]), "covariate roles require covariates"),
    (dict(covariates=np.zeros((T - 1, N, 2))), "covariates must have shape [time, node, feature]"),
    (dict(covariates=np.zeros((T, N, 0))), "covariates must have a non-empty, finite, consistent feature axis"),
    (dict(covariates=np.full((T, N, 2), NAN), covariate_roles=["a"]),
     "covariates must have a non-empty, finite, consistent feature axis"),
    (dict(covariates=COVARIATES, covariate_roles=["a"]), "covariate roles must name every covariate channel"),
    (dict(covariates=COVARIATES, covariate_roles=["a", " \t\u3000"]), "covariate roles must name every covariate channel"),
]

CSR_REFUSALS = [
    (dict(indptr=[0, 1, 2]), "CSR indptr length must equal node_count + 1"),
    (dict(data=[1.0]), "CSR indices and weights must have the same length"),
    (dict(indptr=[1, 1, 2, 2]), "CSR indptr must start at 0 and end at the edge count"),
    (dict(indptr=[0, 2, 1, 2]), "CSR indptr must be nondecreasing"),
    (dict(indices=[1, 3]), "CSR edge index exceeds node count"),
    (dict(data=[1.0, NAN]), "CSR weights must be finite"),
    # The binding builds the graph before the frame: its error comes first.
    (dict(indices=[1, 3], horizon=0, target=nan_target()), "CSR edge index exceeds node count"),
]


@pytest.mark.parametrize("changes, message", REFUSALS + CSR_REFUSALS, ids=[m for _, m in REFUSALS + CSR_REFUSALS])
def test_refusals_in_order(changes, message):
    with pytest.raises(ValueError) as info:
        Frame.from_numpy(**base(**changes))
    assert str(info.value) == PREFIX + message


@pytest.mark.parametrize("changes", [
    dict(target=nan_target(), target_mask=HOLE),
    dict(target_weights=np.full((T, N), -0.0)),
    dict(imputed_mask=~MASK),
    dict(covariates=COVARIATES, covariate_roles=["time_of_day", "x"], owner_mask=[False, True, False]),
    dict(timestamps=[5, 5, 1, -9], frequency=""),
    dict(covariates=None, owner_mask=None, target_mask=None, imputed_mask=None, target_weights=None,
         covariate_roles=None),
], ids=["masked-nan", "minus-zero-weight", "imputed", "covariates", "timestamps", "nones"])
def test_accepted(changes):
    f = Frame.from_numpy(**base(**changes))
    assert f.node_ids == ["a", "b", "c"] and f.horizon == 1


def test_smallest_frame_and_getters():
    f = Frame.from_numpy(["a"], [0, 1], np.array([[1.0], [2.0]]), [0, 0], [], [], 1, "daily")
    assert (f.node_ids, f.horizon, f.frequency) == (["a"], 1, "daily")
    ids = f.node_ids
    ids.append("x")
    assert f.node_ids == ["a"]
    with pytest.raises(TypeError):
        Frame()


@pytest.mark.parametrize("changes, exc, start", [
    (dict(target=np.zeros((T, N), dtype=np.float32)), TypeError, "argument 'target': "),
    (dict(target=[[0.0] * N] * T), TypeError, "argument 'target': "),
    (dict(target=np.zeros(T)), TypeError, "argument 'target': "),
    (dict(node_ids="abc"), TypeError, "argument 'node_ids': "),
    (dict(owner_mask=[1, 0, 0]), TypeError, "argument 'owner_mask': "),
    (dict(target_mask=np.ones((T, N))), TypeError, "argument 'target_mask': "),
    (dict(covariates=np.zeros((T, N))), TypeError, "argument 'covariates': "),
    (dict(frequency=1), TypeError, "argument 'frequency': "),
    (dict(covariate_roles="ab"), TypeError, "argument 'covariate_roles': "),
    (dict(horizon=-1), OverflowError, ""),
    (dict(indptr=[0, -1, 2, 2]), OverflowError, ""),
    (dict(timestamps=[0, 1, 2, 2**63]), OverflowError, ""),
    (dict(target=np.zeros((T, 2 * N))[:, ::2]), TypeError, "The given array is not contiguous"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_conversion_errors(changes, exc, start):
    with pytest.raises(exc) as info:
        Frame.from_numpy(**base(**changes))
    assert type(info.value) is exc and str(info.value).startswith(start)


def test_fortran_order_and_numpy_sequences_give_the_same_frame():
    rng = np.random.default_rng(3)
    y = rng.normal(size=(12, N))
    cov = rng.normal(size=(12, N, 2))
    frames = [Frame.from_numpy(**base(target=t, timestamps=list(range(12)), covariates=c, horizon=2))
              for t, c in ((y, cov), (np.asfortranarray(y), np.asfortranarray(cov)))]
    frames.append(Frame.from_numpy(**base(target=y, timestamps=np.arange(12), covariates=cov, horizon=2,
                                          indptr=np.array([0, 1, 2, 2], dtype=np.uint64),
                                          indices=np.array([1, 2]), data=np.array([1.0, 0.5]))))
    fits = []
    for f in frames:
        m = _native.PropagationDelayGraphForecaster()
        m.fit(f)
        fits.append(m.to_json())
    assert fits[0] == fits[1] == fits[2]


# ---- what the graph networks take of the target mask ------------------------

NETWORKS = [(_native.DCRNNForecaster, dict(epochs=2)), (_native.GraphWaveNetForecaster, dict(lookback=3)),
            (_native.STAEformerForecaster, dict(lookback=3)), (_native.PropagationDelayGraphForecaster, {})]
NETWORK_IDS = ["dcrnn", "graph_wavenet", "staeformer", "propagation_delay"]


def network_frame(target, mask):
    t_count = target.shape[0]
    return Frame.from_numpy(["a", "b", "c"], list(range(t_count)), target, [0, 1, 2, 3], [1, 2, 0], [1.0, 0.5, 2.0],
                            2, "daily", target_mask=mask)


def series_near_50(t_count=16):
    rng = np.random.default_rng(5)
    return 50.0 + np.round(np.cumsum(rng.standard_normal((t_count, 3)), axis=0), 3)


@pytest.mark.parametrize("cls, settings", NETWORKS, ids=NETWORK_IDS)
def test_masked_cells_stay_out_of_the_fit_whatever_they_hold(cls, settings):
    y = series_near_50()
    mask = np.ones(y.shape, dtype=bool)
    mask[6, 1] = mask[11, 2] = False
    outlier, other = y.copy(), y.copy()
    outlier[6, 1], outlier[11, 2] = 1e6, -1e6
    other[6, 1], other[11, 2] = 0.0, NAN
    fits = []
    for target in (outlier, other):
        m = cls(**settings)
        m.fit(network_frame(target, mask))
        fits.append((m.to_json(), m.predict(2)))
    assert fits[0] == fits[1]
    assert all(abs(v - 50.0) < 20.0 for row in fits[0][1] for v in row)


@pytest.mark.parametrize("cls, settings", NETWORKS, ids=NETWORK_IDS)
def test_a_mask_that_leaves_no_cell_observed_is_refused_and_the_model_kept(cls, settings):
    y = series_near_50()
    m = cls(**settings)
    m.fit(network_frame(y, np.ones(y.shape, dtype=bool)))
    before = m.to_json()
    frame = network_frame(y, np.zeros(y.shape, dtype=bool))
    with pytest.raises(ValueError) as info:
        m.fit(frame)
    assert str(info.value) == PREFIX + "target mask must leave at least one target cell active"
    assert m.to_json() == before
    fresh = cls(**settings)
    with pytest.raises(ValueError, match="target mask must leave at least one target cell active$"):
        fresh.fit(frame)
    # One observed cell is enough to fit.
    one = np.zeros(y.shape, dtype=bool)
    one[3, 0] = True
    fresh.fit(network_frame(y, one))


def test_a_backtest_whose_training_part_is_all_masked_is_refused():
    y = series_near_50()
    mask = np.ones(y.shape, dtype=bool)
    mask[:10] = False
    with pytest.raises(ValueError, match="^" + PREFIX + "target mask must leave at least one target cell active$"):
        _native.DCRNNForecaster(epochs=2).backtest(network_frame(y, mask), 8)
