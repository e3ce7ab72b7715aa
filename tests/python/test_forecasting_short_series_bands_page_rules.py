"""What docs/forecasting.md says of a panel beside a short series: its records
hold no band while the result's columns list one, the page's band() reads such a
panel by skipping them, and the spatial kriging forecaster keeps the short site
in its neighbours' kriging; and what the releases before this one do with this
release's piecewise files."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from venlora import PiecewiseLinearSeasonalForecaster as P
from test_forecasting_piecewise_limits_page_rules import panel_frame, weekly_trend

ROOT = Path(__file__).resolve().parents[2]
TEXT = (ROOT / "docs" / "forecasting.md").read_text()
PAGE = " ".join(TEXT.split())
REFUSED = ("series late has 30 rows; piecewise linear seasonal intervals, quantiles and samples need at least 34, one "
           "more than its 33 coefficients")


def five_and_late():
    rng = np.random.default_rng(0)
    t = np.arange(120)
    longs = {f"s{i}": weekly_trend(t) + rng.normal(size=120) for i in range(5)}
    return longs, (weekly_trend(t) + rng.normal(size=120))[90:]


def band_block():
    return next(b for b in re.findall(r"```python\n(.*?)```", TEXT, re.S) if "def band(" in b)


def test_a_short_series_records_hold_no_band_while_the_columns_list_it():
    assert ("Its records hold no `prediction_lower_*` or `prediction_upper_*` member while the result's `columns()` "
            "(the tabular \"columns\" too) still lists them, so a reader that takes every record's band stops on such "
            "a panel with `KeyError: 'prediction_lower_p80'`; skip the records whose metadata holds \"band_refused\", "
            "as `band()` above does.") in PAGE
    longs, late = five_and_late()
    model = P(prediction_interval_levels=[0.8])
    model.fit(panel_frame({**longs, "late": late}, {"late": 90}))
    result = model.predict(3)
    document = json.loads(result.to_json())
    for columns in (result.columns(), document["columns"]):
        assert {"prediction_lower_p80", "prediction_upper_p80"} <= set(columns)
    short = [r for r in document["records"] if r["series_id"] == "late"]
    assert short and all(r["metadata"] == {"band_refused": REFUSED} for r in short)
    assert not any(key.startswith(("prediction_lower_", "prediction_upper_")) for r in short for key in r)
    with pytest.raises(KeyError, match="prediction_lower_p80"):
        [r["prediction_lower_p80"] for r in document["records"]]


def test_the_pages_band_helper_reads_a_panel_with_a_short_series():
    block = band_block()
    assert "# 420 0.717" in block and 'if "band_refused" not in r.get("metadata", {})' in block
    printed = []
    scope = {"print": lambda *values: printed.append(values)}
    exec(compile(block, "forecasting.md", "exec"), scope)
    assert printed == [(0.717, 4.93), (0.986, 8.8), (420, 0.717)]
    # The late series is in the panel and refused its band; the 30 others keep the band without it.
    assert "late" in {sid for sid, _, _ in scope["late"].rows()}
    model = P(changepoint_range=0.8, prediction_interval_levels=[0.8])
    model.fit(scope["late"])
    records = json.loads(model.predict(14).to_json())["records"]
    assert sum("band_refused" in r.get("metadata", {}) for r in records) == 14
    # The helper as it read before the skip stops on this panel.
    unskipped = block.replace('if "band_refused" not in r.get("metadata", {})', "")
    with pytest.raises(KeyError, match="prediction_lower_p80"):
        exec(compile(unskipped, "forecasting.md", "exec"), {"print": lambda *values: None})


GRID = [(s, float(x), float(y)) for s, x, y in zip("abcdef", [0, 1, 2, 0, 1, 2], [0, 0, 0, 1, 1, 1])]


def spatial_records(series, first):
    levels = P(prediction_interval_levels=[0.8]).to_json()
    model = venlora.SpatialPiecewiseKrigingForecaster([g for g in GRID if g[0] in series], mode="residual_kriging",
                                                      sill=1.0, range=2.0, piecewise_config_json=levels)
    model.fit(panel_frame(series, first))
    return {(r["series_id"], r["horizon"]): r for r in json.loads(model.predict(7).to_json())["records"]}


def test_the_spatial_forecaster_keeps_a_short_site_in_its_neighbours_kriging():
    assert ("`SpatialPiecewiseKrigingForecaster` refuses a short series' own band alike, its detail metadata carrying "
            "\"band_refused\" beside the kriging members, but the series stays in its neighbours' kriging (its last "
            "residual among those kriged at their points), so the other series' bands are those of the whole panel, "
            "not of the panel without it") in PAGE
    rng = np.random.default_rng(0)
    t = np.arange(120)
    series = {s: weekly_trend(t) + rng.normal(size=120) for s, _, _ in GRID}
    whole = spatial_records({**{s: series[s] for s in "abcde"}, "f": series["f"][90:]}, {"f": 90})
    alone = spatial_records({s: series[s] for s in "abcde"}, {})
    for h in range(1, 8):
        record = whole[("f", h)]
        assert record["metadata"]["band_refused"].startswith("series f has 30 rows;")
        assert "kriging_variance" in record["metadata"] and "prediction_lower_p80" not in record
    moved = [abs(whole[key][end] - alone[key][end]) for key in alone
             for end in ("prediction_lower_p80", "prediction_upper_p80")]
    assert len(moved) == 5 * 7 * 2 and all("f" in whole[key]["selected_neighbors"] for key in alone)
    assert (f"each 120 days of 10 + 0.05t + 2 sin(2πt / 7) + N(0, 1) but one observed on its last 30, the other five "
            f"sites' 80 % band ends over 7 steps lie {min(moved):.3f} to {max(moved):.2f} from those of the five "
            f"alone") in PAGE
    # The piecewise panel beside it keeps the other series' bands bit for bit: the kriging is what moves them.
    plain_whole = P(prediction_interval_levels=[0.8])
    plain_whole.fit(panel_frame({**{s: series[s] for s in "abcde"}, "f": series["f"][90:]}, {"f": 90}))
    plain_alone = P(prediction_interval_levels=[0.8])
    plain_alone.fit(panel_frame({s: series[s] for s in "abcde"}))
    kept = [r for r in json.loads(plain_whole.predict(7).to_json())["records"] if r["series_id"] != "f"]
    assert kept == json.loads(plain_alone.predict(7).to_json())["records"]


def test_a_panel_file_with_a_short_series_between_releases():
    assert ("A piecewise file has the same form in this release and the three before it, so each reads the others' "
            "files, and each forecasts them by its own rules. The previous release forecasts this release's files as "
            "this release does: it reads the file of targets × 1e200 with the same finite bands, quantiles and "
            "samples, refuses the band of a lone series fitted on no more rows than coefficients, and in a panel gives "
            "the other series their bands and lists the short one under \"bands_refused\". The release before it "
            "reads the file of targets × 1e200 alike and refuses the band of a lone series fitted on no more rows than "
            "coefficients as this release does; but one such series in a panel makes it refuse the whole call's "
            "bands") in PAGE
    assert (f'`quantiles_json` and `samples_json` are refused with "{REFUSED}", its point forecasts the same, where '
            f'this release and the previous one give the five their bands and list the short one under '
            f'"bands_refused"') in PAGE
    assert "in this release and the two before it both are finite and scale with the targets" in PAGE
    assert ("has that band refused when read here and by the previous release (alone refused, in a panel left out "
            "and named) and by the release before it (in a panel with the whole call's bands)") in PAGE
    # This release's side of the file the previous release refuses whole (run there, a build of
    # that release answers each of the three calls with the short series' own refusal).
    longs, late = five_and_late()
    model = P(prediction_interval_levels=[0.8])
    model.fit(panel_frame({**longs, "late": late}, {"late": 90}))
    read = P.from_json(model.to_json())
    records = json.loads(read.predict(3).to_json())["records"]
    assert all("prediction_lower_p80" in r for r in records if r["series_id"] != "late")
    quantiles = json.loads(read.quantiles_json(3, quantile_levels=[0.1, 0.9]))
    samples = json.loads(read.samples_json(3, uncertainty_samples=4))
    assert quantiles["bands_refused"] == samples["bands_refused"] == {"late": REFUSED}
    assert {r["series_id"] for r in quantiles["records"]} == set(longs)
    # The text it is refused with is the short series' refusal alone.
    alone = P(prediction_interval_levels=[0.8])
    alone.fit(panel_frame({"late": late}, {"late": 90}))
    with pytest.raises(ValueError, match="^invalid input: " + re.escape(REFUSED) + "$"):
        alone.predict(3)
