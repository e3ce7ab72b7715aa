"""What docs/geo_st.md says of a masked cell in the four graph networks: it is
read as the one mean of the observed cells, not the node's own."""

import numpy as np
import pytest

import venlora

NODES, ROWS = 5, 60
LEVELS = np.array([10.0, 12.5, 15.0, 17.5, 20.0])


def frame(target, mask=None):
    return venlora.GraphTemporalFrame.from_numpy([str(i) for i in range(NODES)], list(range(ROWS)), target,
                                                 [0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 0], [1.0] * NODES, 1, "daily",
                                                 target_mask=mask)


@pytest.mark.parametrize("cls,masked,filled", [(venlora.DCRNNForecaster, 13.97, 12.07),
                                               (venlora.GraphWaveNetForecaster, 12.68, 12.20),
                                               (venlora.STAEformerForecaster, 12.76, 12.35),
                                               (venlora.PropagationDelayGraphForecaster, 15.00, 12.09)])
def test_a_masked_last_cell_pulls_its_node_toward_the_panel_mean(cls, masked, filled):
    rng = np.random.default_rng(0)
    target = (LEVELS + 0.3 * rng.standard_normal((ROWS + 1, NODES)))[:ROWS]
    mask = np.ones((ROWS, NODES), bool)
    mask[-1, 1] = False
    holed = target.copy()
    holed[-1, 1] = np.nan
    forward = target.copy()
    forward[-1, 1] = forward[-2, 1]

    def step_one(t, m=None):
        model = cls()
        model.fit(frame(t, m))
        return np.asarray(model.predict(1))[0, 1]

    pulled, kept = step_one(holed, mask), step_one(forward)
    assert round(pulled, 2) == masked and round(kept, 2) == filled
    panel = target[mask].mean()
    assert abs(pulled - panel) < abs(kept - panel)
