"""A series of a panel fitted on no more rows than coefficients gets its point
forecast without a band, and the result names it, while every other series
keeps the band, quantiles and samples that a panel without it gives; only a
call whose every series is short is refused."""
import datetime
import json

import numpy as np
import pytest

from venlora import ForecastFrame, ForecastResult, PiecewiseLinearSeasonalForecaster as P
from venlora import SpatialPiecewiseKrigingForecaster as SP

START = datetime.date(2024, 1, 1)


def refusal(sid, rows, p):
    return (f"series {sid} has {rows} rows; piecewise linear seasonal intervals, quantiles and samples need at least "
            f"{p + 1}, one more than its {p} coefficients")


def panel(days=120, longs=5, short=30, short_ids=("late",), seed=0, scale=1.0, level=0.0):
    """Trend + weekly season + N(0, 1) per series; the short ones observed on
    their last `short` days only. Values are (first day, targets)."""
    rng = np.random.default_rng(seed)
    t = np.arange(days)

    def series():
        return level + scale * (10 + 0.05 * t + 2 * np.sin(2 * np.pi * t / 7) + rng.normal(size=days))

    out = {f"s{i}": (0, series()) for i in range(longs)}
    for sid in short_ids:
        out[sid] = (days - short, series()[days - short:])
    return out


def frame(series):
    return ForecastFrame([(sid, (START + datetime.timedelta(days=first + i)).isoformat(), float(v))
                          for sid, (first, y) in series.items() for i, v in enumerate(y)], "D")


def fitted(series, **settings):
    model = P(**{"prediction_interval_levels": [0.8, 0.95], **settings})
    model.fit(frame(series))
    return model


OUTPUTS = {
    "predict": lambda m: json.loads(m.predict(3).to_json())["records"],
    "quantiles": lambda m: json.loads(m.quantiles_json(3, quantile_levels=[0.1, 0.5, 0.9]))["records"],
    "samples": lambda m: json.loads(m.samples_json(3, uncertainty_samples=25))["records"],
}


@pytest.mark.parametrize("scale, level", [(1.0, 0.0), (1e-9, 0.0), (1e9, 0.0), (1.0, 1e9), (1.0, -1e9), (1e290, 0.0)])
@pytest.mark.parametrize("short_ids", [("late",), ("a_late",), ("a_late", "late")])
@pytest.mark.parametrize("settings", [{}, {"uncertainty_samples": 40}, {"fit_loss": "huber"}])
def test_the_other_series_keep_their_outputs_bit_for_bit(scale, level, short_ids, settings):
    series = panel(short_ids=short_ids, scale=scale, level=level)
    longs = {k: v for k, v in series.items() if k not in short_ids}
    with_short, without = fitted(series, **settings), fitted(longs, **settings)
    for name, output in OUTPUTS.items():
        got, alone = output(with_short), output(without)
        assert [r for r in got if r["series_id"] not in short_ids] == alone, name
        assert name == "predict" or not any(r["series_id"] in short_ids for r in got)


def test_the_short_series_keeps_its_point_forecast_and_the_result_names_it():
    series = panel()
    model = fitted(series)
    message = refusal("late", 30, 33)
    result = model.predict(3)
    records = json.loads(result.to_json())["records"]
    late = [r for r in records if r["series_id"] == "late"]
    plain = P()
    plain.fit(frame(series))
    assert [r[4] for r in result.predictions() if r[0] == "late"] == \
        [r[4] for r in plain.predict(3).predictions() if r[0] == "late"]
    assert len(late) == 3 and all(set(r) == {"series_id", "timestamp", "horizon", "model", "prediction", "metadata"}
                                  for r in late)
    assert all(r["metadata"] == {"band_refused": message} for r in late)
    assert all("metadata" not in r and "prediction_lower_p80" in r for r in records if r["series_id"] != "late")
    # The result's own reader takes the text back: the same rows and bands.
    back = ForecastResult.from_json(result.to_json())
    assert back.predictions() == result.predictions()
    strip = [{k: v for k, v in r.items() if k != "metadata"} for r in records]
    assert json.loads(back.to_json())["records"] == strip
    # The explicit-timestamp entry treats it alike.
    steps = [(START + datetime.timedelta(days=120 + k)).isoformat() for k in range(3)]
    assert json.loads(model.predict(3, future_timestamps=steps).to_json())["records"] == records
    for doc in (model.quantiles_json(2, quantile_levels=[0.1, 0.9]), model.samples_json(2, uncertainty_samples=5)):
        parsed = json.loads(doc)
        assert parsed["bands_refused"] == {"late": message}
        assert {r["series_id"] for r in parsed["records"]} == {f"s{i}" for i in range(5)}
        assert doc.startswith('{"bands_refused":')  # keys in byte order, as every document of the model


def test_a_panel_without_short_series_names_none():
    model = fitted({k: v for k, v in panel().items() if k != "late"})
    result = model.predict(2)
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction", "prediction_lower_p80",
                                "prediction_upper_p80", "prediction_lower_p95", "prediction_upper_p95"]
    for doc in (model.quantiles_json(2, quantile_levels=[0.5]), model.samples_json(2, uncertainty_samples=3)):
        assert "bands_refused" not in json.loads(doc)


@pytest.mark.parametrize("rows", [(30, 30), (12, 30), (2, 33)])
def test_a_call_whose_every_series_is_short_is_refused_by_the_first(rows):
    rng = np.random.default_rng(1)
    series = {sid: (40 - n, 10 + rng.normal(size=n)) for sid, n in zip(("a", "b"), rows)}
    model = fitted(series)
    coefficients = {sid: len(s["coefficients"]) for sid, s in json.loads(model.to_json())["model"]["fitted"]["series"].items()}
    assert all(n <= coefficients[sid] for sid, (_, y) in series.items() for n in [len(y)])
    message = "^invalid input: " + refusal("a", rows[0], coefficients["a"]).replace("(", r"\(") + "$"
    for call in (lambda: model.predict(2), lambda: model.quantiles_json(2, quantile_levels=[0.5]),
                 lambda: model.samples_json(2, uncertainty_samples=3)):
        with pytest.raises(ValueError, match=message):
            call()
    # Without a band asked for, nothing is refused.
    assert len(model.predict(2, prediction_interval_levels=[]).predictions()) == 4
    assert json.loads(model.quantiles_json(2, quantile_levels=[]))["records"] == []


def spatial_panel():
    """Six series of 40 days, f of them observed on its last 30 only."""
    series = panel(days=40, longs=5, short=30, short_ids=("f",), seed=3)
    points = [(f"s{i}", float(i % 3), float(i // 3)) for i in range(5)]
    return series, points


def test_spatial_piecewise_kriging_keeps_the_long_series_bands():
    series, points = spatial_panel()
    far = points + [("f", 100.0, 100.0)]
    # Beyond max_distance of every long series, f changes none of their krigings,
    # so their rows are those of the panel without it, bit for bit.
    settings = dict(max_distance=5.0, allow_neighbor_fallback=True,
                    piecewise_config_json=P(prediction_interval_levels=[0.8]).to_json())
    with_short, without = SP(far, **settings), SP(points, **settings)
    with_short.fit(frame(series))
    without.fit(frame({k: v for k, v in series.items() if k != "f"}))
    got = json.loads(with_short.predict(3).to_json())["records"]
    alone = json.loads(without.predict(3).to_json())["records"]
    meta = lambda r: {k: v for k, v in r.items() if k != "metadata"}
    assert [meta(r) for r in got if r["series_id"] != "f"] == [meta(r) for r in alone]
    f_rows = [r for r in got if r["series_id"] == "f"]
    assert f_rows and all("prediction_lower_p80" not in r for r in f_rows)
    assert all(r["metadata"]["band_refused"] == refusal("f", 30, 33) for r in f_rows)
    assert all("band_refused" not in r["metadata"] for r in got if r["series_id"] != "f")

    # Near the others (every series a neighbour), each long band is its
    # piecewise band moved by its correction and widened by its kriging term.
    model = SP(points + [("f", 1.0, 1.0)], piecewise_config_json=P(prediction_interval_levels=[0.8]).to_json())
    model.fit(frame(series))
    base = fitted({k: v for k, v in series.items() if k != "f"}, prediction_interval_levels=[0.8])
    base_rows = {(r["series_id"], r["horizon"]): r for r in json.loads(base.predict(3).to_json())["records"]}
    z = 1.2815515655446004  # the library's normal quantile agrees to about 1e-9
    for r in json.loads(model.predict(3).to_json())["records"]:
        if r["series_id"] == "f":
            assert "prediction_lower_p80" not in r and "band_refused" in r["metadata"]
            continue
        b = base_rows[(r["series_id"], r["horizon"])]
        assert r["base_mean"] == b["prediction"]
        g = z * np.sqrt(r["kriging_variance"])
        centre = b["prediction"] + r["spatial_correction"]
        assert r["prediction_lower_p80"] == pytest.approx(centre - np.hypot(b["prediction"] - b["prediction_lower_p80"], g),
                                                          rel=1e-9)
        assert r["prediction_upper_p80"] == pytest.approx(centre + np.hypot(b["prediction_upper_p80"] - b["prediction"], g),
                                                          rel=1e-9)
