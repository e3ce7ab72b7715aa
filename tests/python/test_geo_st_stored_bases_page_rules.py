"""What docs/geo_st.md and docs/errors.md say of a graph transformer's stored
base (`last_observed`) read by a release before it and read damaged, and of a
market model unfitted or given a calendar it was not fitted with."""

import json
import re
import sys
from pathlib import Path

import numpy as np
import pytest

import venlora

ROOT = Path(__file__).resolve().parents[2]
GEO = re.sub(r"\s+", " ", (ROOT / "docs" / "geo_st.md").read_text())
ERRORS = re.sub(r"\s+", " ", (ROOT / "docs" / "errors.md").read_text())
sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_geo_st_transformer_masks import levels_frame, step_one  # noqa: E402

LEVELS = [10.0, 12.5, 15.0, 17.5, 20.0]


def test_a_release_before_the_stored_base_forecasts_a_masked_last_cell_from_its_zero():
    assert ("a graph transformer state whose last row has an unobserved cell keeps that node's last observed value as "
            "`last_observed`, which a release before that member skips, forecasting the node from the 0 its history "
            "stores for the cell: the 12.5 node of [Graph-temporal frames](#graph-temporal-frames) with its last cell "
            "masked (`gated_graph_temporal`, `epochs=10`), forecast 12.27 here and 12.36 unmasked, is forecast 0.63 "
            "with that member and `unobserved_history_cells` taken out, as a release before both reads it.") in GEO
    y, plain = levels_frame(LEVELS)
    mask = np.ones(y.shape, dtype=bool)
    mask[-1, 1] = False
    unmasked, _ = step_one("gated_graph_temporal", plain)
    masked, model = step_one("gated_graph_temporal", levels_frame(LEVELS, target_mask=mask)[1])
    record = json.loads(model.to_json())
    del record["last_observed"]
    without_base = venlora.PaperGraphTransformerForecaster.from_json(json.dumps(record)).predict(1)[0]
    del record["trainable_state"]["unobserved_history_cells"]
    before = venlora.PaperGraphTransformerForecaster.from_json(json.dumps(record)).predict(1)[0]
    assert [round(masked[1], 2), round(unmasked[1], 2), round(before[1], 2)] == [12.27, 12.36, 0.63]
    # The damaged base, and a null one.
    assert ('("stored last_observed must hold one value for each of the 5 nodes"), where builds before this one called '
            'it incompatible with this build\'s architecture; an entry that is null or past the double range is '
            'refused by the reader, while a `last_observed` of null reads as absent') in GEO
    full = json.loads(model.to_json())
    with pytest.raises(ValueError, match="stored last_observed must hold one value for each of the 5 nodes$"):
        venlora.PaperGraphTransformerForecaster.from_json(json.dumps(dict(full, last_observed=[0.0] * 4)))
    nulled = venlora.PaperGraphTransformerForecaster.from_json(json.dumps(dict(full, last_observed=None)))
    assert nulled.predict(1)[0] == without_base


def test_an_unfitted_market_model_saves_and_a_calendar_it_was_not_fitted_with_is_refused_by_its_width(tmp_path):
    for text in ('A model fitted without calendar features takes `future_calendar=None` or rows of no values; a row '
                 'that holds a value is refused with "future calendar must provide finite features for every forecast '
                 'step", whose words are about values where the cause is the row width (the fit had 0 columns). An '
                 'unfitted model saves and loads (its file holds the configuration and empty members), and its views '
                 'then answer "model must be fit before prediction".',):
        assert text in GEO
    assert ('The naive forecasters save unfitted, and so does `MarketStructureForecaster`: its unfitted file loads and '
            'its views answer "model must be fit before prediction". A message\'s words do not always name its '
            'cause: a `future_calendar` row that holds a value, given to a market model fitted without calendar '
            'features, is refused with "future calendar must provide finite features for every forecast step", the '
            'cause being its width.') in ERRORS
    empty = venlora.MarketStructureForecaster()
    path = tmp_path / "market.json"
    empty.save(str(path))
    loaded = venlora.MarketStructureForecaster.load(str(path))
    assert loaded.to_json() == empty.to_json() and json.loads(loaded.to_json())["lane_ids"] == []
    for view in (lambda m: m.predict_json(1, None), lambda m: m.nowcast_json(), lambda m: m.explorer_json(1),
                 lambda m: m.weekly_rollups_json(1, None)):
        with pytest.raises(ValueError, match="^model must be fit before prediction$"):
            view(loaded)
    days = 28
    rate = np.exp(np.log([10.0, 8.0]) + np.random.default_rng(0).normal(0, 0.05, (days, 2)))
    frame = venlora.MarketPanelFrame(["a", "b"], list(range(days)), ["rate", "volume"], rate, np.ones_like(rate),
                                     ["x", "y"], ["y", "x"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[]] * days, horizon=2)
    fitted = venlora.MarketStructureForecaster(neural_epochs=0)
    fitted.fit(frame)
    assert fitted.predict_json(2, [[], []]) == fitted.predict_json(2, None)
    for calendar in ([[1.0], [1.0]], [[0.0], [0.0]]):
        with pytest.raises(ValueError, match="^invalid graph temporal frame: future calendar must provide finite "
                                             "features for every forecast step$"):
            fitted.predict_json(2, calendar)
