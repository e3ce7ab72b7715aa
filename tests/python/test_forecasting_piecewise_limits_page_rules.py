"""What docs/forecasting.md says of interval level names, weights whose total
overflows, and the piecewise forecaster's limits: bands that need spare rows,
the magnitudes it fits, and near-copy regressors without a ridge."""
import datetime
import itertools
import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora
from venlora import ForecastFrame, ForecastResult, PiecewiseLinearSeasonalForecaster as P
from piecewise_reference import changepoint_rows, design, ridge, solve

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "forecasting.md").read_text().split())
START = datetime.date(2024, 1, 1)


def frame(y, covariates=None):
    rows = [("s", (START + datetime.timedelta(days=i)).isoformat(), float(v)) for i, v in enumerate(y)]
    if covariates is None:
        return ForecastFrame(rows, "D")
    return ForecastFrame(rows, "D", row_covariates=[{k: float(v[i]) for k, v in covariates.items()} for i in range(len(y))])


def test_level_names_that_would_read_back_wrong_take_more_decimals():
    assert ('a level whose six-decimal name would read back as 0 or 1 (0.9999999999, 1e-7) or as another column\'s '
            'level (0.1234561 beside 0.1234564) is written with more decimals ("0_9999999999", "0_0000001", '
            '"0_1234561" and "0_1234564")') in PAGE
    key = {"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m"}
    for levels, names in (([0.9999999999], ["0_9999999999"]), ([1e-7], ["0_0000001"]),
                          ([0.1234561, 0.1234564], ["0_1234561", "0_1234564"]), ([0.9, 0.975], ["p90", "0_975"])):
        doc = {"predictions": [dict(key, mean=0.0)],
               "intervals": [dict(key, level=lv, lower=-1.0, upper=1.0) for lv in levels]}
        result = ForecastResult.from_json(json.dumps(doc))
        assert result.columns()[5::2] == [f"prediction_lower_{n}" for n in names]
        assert ForecastResult.from_json(result.to_json()).columns() == result.columns()


def test_weights_whose_total_overflows():
    assert ("four series of weight 1e308 score as four of weight 1 do (normalized weights 0.25), and ids a, b, c of "
            "weights 1e308, 1e308 and 0 get 0.5, 0.5 and 0.") in PAGE
    series = [(f"s{i}", [1.0, 2.0, 4.0, 3.0], [3.0, 4.0], [2.5, 4.0 + i], 1.0) for i in range(4)]
    unit = json.loads(venlora.wrmsse_value(series))
    big = json.loads(venlora.wrmsse_value([s[:4] + (1e308,) for s in series]))
    assert big["wrmsse"] == unit["wrmsse"] and [r["normalized_weight"] for r in big["series"]] == [0.25] * 4
    assert venlora.ordered_nonnegative_weights_value(["a", "b", "c"], [("a", 1e308), ("b", 1e308), ("c", 0.0)]) == \
        {"a": 0.5, "b": 0.5, "c": 0.0}


def test_bands_need_spare_rows():
    message = ("series s has 6 rows; piecewise linear seasonal intervals, quantiles and samples need at least 12, one "
               "more than its 11 coefficients")
    assert f'(6 daily rows of 10 + N(0, 1) leave a residual RMS of 0.001 on 11 coefficients)' in PAGE
    assert f'"{message}"' in PAGE
    y = 10 + np.random.default_rng(0).normal(size=6)
    model = P(prediction_interval_levels=[0.8])
    model.fit(frame(y))
    fitted = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]
    assert round(float(np.sqrt(np.mean(np.square(fitted["residuals"])))), 3) == 0.001
    assert len(fitted["coefficients"]) == 11
    for call in (lambda: model.predict(3), lambda: model.quantiles_json(3, quantile_levels=[0.1]),
                 lambda: model.samples_json(3, uncertainty_samples=5)):
        with pytest.raises(ValueError, match="^invalid input: " + message.replace("(", r"\(") + "$"):
            call()
    plain = P()
    plain.fit(frame(y))
    assert model.predict(3, prediction_interval_levels=[]).predictions() == plain.predict(3).predictions()


def test_band_coverage_at_few_rows_per_coefficient():
    assert ("with `changepoints=0` the 80 % band covers 38 / 56 / 65 / 73 % of fresh draws at n = 10 / 14 / 20 / 30 "
            "rows (200 series of 10 + N(0, 1), 7 steps each)") in PAGE
    covered = []
    for n in (10, 14, 20, 30):
        hits = []
        for seed in range(200):
            rng = np.random.default_rng(seed)
            model = P(changepoints=0, prediction_interval_levels=[0.8])
            model.fit(frame(10 + rng.normal(size=n)))
            records = json.loads(model.predict(7).to_json())["records"]
            fresh = 10 + rng.normal(size=7)
            hits += [r["prediction_lower_p80"] <= f <= r["prediction_upper_p80"] for r, f in zip(records, fresh)]
        covered.append(round(100 * float(np.mean(hits))))
    assert covered == [38, 56, 65, 73]


def test_magnitudes_the_fit_takes_and_refuses():
    assert "The piecewise fit takes targets up to about 1e300, and a single reading of 1e300 among unit values" in PAGE
    refusal = ("piecewise linear seasonal fit of series s produced non-finite coefficients; its targets are too large "
               "to fit, rescale them")
    assert f'"{refusal}"' in PAGE
    y = 10 + 0.1 * np.arange(60) + np.random.default_rng(0).normal(size=60)
    settings = dict(prediction_interval_levels=[0.8])

    def band(target):
        model = P(**settings)
        model.fit(frame(target))
        model = P.from_json(model.to_json())
        rows = json.loads(model.predict(7).to_json())["records"]
        return np.array([[r["prediction_lower_p80"], r["prediction_upper_p80"]] for r in rows])

    np.testing.assert_allclose(band(y * 1e300) / 1e300, band(y), rtol=1e-9)
    one = np.ones(60)
    one[20] = 1e300
    assert np.isfinite(band(one)).all()
    with pytest.raises(ValueError, match="^invalid input: " + refusal + "$"):
        P(**settings).fit(frame(y * 1e307))


def test_near_copies_without_a_ridge():
    assert ("On 200 days of 10 + 0.05t + 3a + 0.5z + 0.1·N(0, 1) the regressors [2a + 1e6, a, z] are refused in all six "
            "orders, as is a + s·u beside a for s up to 1e-8; a copy that differs by 1e-6 of its spread is fitted to "
            "least squares in every order") in PAGE
    n, h = 200, 14
    rng = np.random.default_rng(3)
    a, z, u = rng.normal(size=n + h), rng.normal(size=n + h), rng.normal(size=n + h)
    t = np.arange(n + h, dtype=float)
    y = 10 + 0.05 * t + 3 * a + 0.5 * z + 0.1 * rng.normal(size=n + h)

    def fit(cols, order, target, **settings):
        model = P(extra_regressors=list(order), regressor_l2_regularization=0.0,
                  future_regressors={k: [float(v) for v in cols[k][n:]] for k in order}, **settings)
        model.fit(frame(target[:n], {k: cols[k][:n] for k in order}))
        return np.array([p[4] for p in model.predict(h).predictions()])

    refused = "^invalid input: could not solve piecewise linear seasonal normal equations for series s$"
    cols = {"big": 2 * a + 1e6, "a": a, "z": z}
    for order in itertools.permutations(cols):
        with pytest.raises(ValueError, match=refused):
            fit(cols, order, y)
    plain = dict(changepoints=0, weekly_fourier_order=0, auto_weekly_seasonality=False,
                 changepoint_l2_regularization=0.0)
    for order in itertools.permutations(["a", "d", "z"]):
        with pytest.raises(ValueError, match=refused):
            fit({"a": a, "d": a + 1e-8 * u, "z": z}, order, y, **plain)
    cols = {"a": a, "d": a + 1e-6 * u, "z": z}
    planted = y + 2.0 * u
    x = np.column_stack([np.ones(n + h), t] + [(v - v[:n].mean()) / v[:n].std() for v in cols.values()])
    reference = x[n:] @ np.linalg.lstsq(x[:n], planted[:n], rcond=None)[0]
    for order in itertools.permutations(cols):
        np.testing.assert_allclose(fit(cols, order, planted, **plain), reference, atol=3e-3 * planted[:n].std())


def test_a_regressor_taken_as_given_far_from_zero_is_left_to_the_plain_solve():
    # A regressor that follows the trend, taken as given without a ridge: the raw sums cannot
    # tell its remainder at these levels, so the plain solve fits it, with the digits it loses.
    n = 200
    t = np.arange(n, dtype=float)
    rng = np.random.default_rng(0)
    x = t / 50 + rng.normal(0, 0.05, n)
    y = 5 + 0.1 * t - 2.0 * x + rng.normal(0, 1, n)

    def fitted(shift):
        model = P(changepoints=0, regressor_standardization="none", regressor_l2_regularization=0.0,
                  extra_regressors=["x"], weekly_fourier_order=0, auto_weekly_seasonality=False,
                  auto_yearly_seasonality=False, future_regressors={"x": [4.0 + shift] * 3})
        model.fit(frame(y, {"x": x + shift}))
        return np.array([r["fitted"] for r in json.loads(model.history_components_json())["records"]])

    base = fitted(0.0)
    moved = [round(float(np.max(np.abs(fitted(s) - base))), 2) for s in (1e6, 1e7, 1e8, 1e9, -1e9)]
    assert moved == [0.18, 0.41, 0.41, 0.41, 0.41]
    assert ("the fitted values move 0.18 from unit 1's with x taken as given at + 1e6 and 0.41 at + 1e7 … ± 1e9" in PAGE
            and "Keep the default standardisation for regressors far from zero." in PAGE)


def test_a_sound_level_name_stays_beside_a_close_level_and_a_repeated_member_is_refused():
    assert ('Only the level whose name reads as another\'s is lengthened: 0.8 beside 0.8000001 keeps "p80" and the '
            'other is written "0_8000001", 0.9 beside 0.9 + 5e-12 keeps "p90" (the other "0_90000000001"), where '
            'builds before this one lengthened both ("0_8" and "0_8000001", "0_9").') in PAGE
    key = {"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m"}
    for levels, names in (([0.8, 0.8000001], ["p80", "0_8000001"]), ([0.9, 0.9 + 5e-12], ["p90", "0_90000000001"])):
        doc = {"predictions": [dict(key, mean=0.0)],
               "intervals": [dict(key, level=lv, lower=-1.0, upper=1.0) for lv in levels]}
        assert ForecastResult.from_json(json.dumps(doc)).columns()[5::2] == [f"prediction_lower_{n}" for n in names]
    assert ('In the tabular form a record that names a member it reads twice is refused by that key ("forecast JSON '
            'record repeats member prediction_upper_0_9999999999"), where builds before this one kept the last '
            'value; so a file of a build before names were lengthened, which wrote 0.1234561 and 0.1234564 both as '
            '"0_123456", is refused, as its file of 0.8 and 0.8000001 ("p80" and "0_8") is ("duplicate forecast '
            'interval level 0.8 …"). A member it skips may repeat.') in PAGE
    head = '{"records": [{"series_id": "a", "timestamp": "2024-01-02T00:00:00", "horizon": 1, "model": "m", ' \
           '"prediction": 1.0, '
    cases = (('"prediction_lower_0_9999999999": 1, "prediction_upper_0_9999999999": 30.66, '
              '"prediction_upper_0_9999999999": 1e6', "forecast JSON record repeats member prediction_upper_0_9999999999"),
             ('"prediction_lower_0_123456": -1, "prediction_upper_0_123456": 1, "prediction_lower_0_123456": -2, '
              '"prediction_upper_0_123456": 2', "forecast JSON record repeats member prediction_lower_0_123456"),
             ('"prediction_lower_p80": -1, "prediction_upper_p80": 1, "prediction_lower_0_8": -2, '
              '"prediction_upper_0_8": 2', "duplicate forecast interval level 0.8 "))
    for members, message in cases:
        with pytest.raises(ValueError, match="^invalid input: " + re.escape(message)):
            ForecastResult.from_json(head + members + "}]}")
    skipped = ForecastResult.from_json(head + '"base_mean": 1, "base_mean": 2}]}')
    assert json.loads(skipped.to_json())["records"][0]["prediction"] == 1.0


def weekly_trend(t):
    return 10 + 0.05 * t + 2 * np.sin(2 * np.pi * t / 7)


def panel_frame(series, first=None):
    first = first or {}
    return ForecastFrame([(sid, (START + datetime.timedelta(days=first.get(sid, 0) + i)).isoformat(), float(v))
                          for sid, y in series.items() for i, v in enumerate(y)], "D")


def test_the_coefficient_count_and_the_band_just_above_it():
    for text in ("at the defaults a daily series needs 34 rows (33 coefficients), 36 with two regressors",
                 "every coefficient but the intercept carries a ridge (0.05 on the slope and the changepoint deltas, "
                 "`changepoint_l2_regularization`; 0.01 on the seasonal terms and the regressors)",
                 "the residual RMS, 0.005 at 8 rows, rises from 0.099 at 10 rows to 0.316 at 33 (means over 20 draws)",
                 "it covers 51 / 65 / 52 / 48 / 72 / 65 / 57 % of the next 7 days at 80 % with 34 … 40 rows, and "
                 "68–74 % with `changepoints=3`, 72–76 % with `changepoints=0`"):
        assert text in PAGE, text
    for default in ("changepoint_l2_regularization=0.05", "seasonality_l2_regularization=0.01",
                    "regressor_l2_regularization=0.01"):
        assert default in P.__text_signature__
    rng = np.random.default_rng(0)

    def refused(n, regressors=()):
        y = weekly_trend(np.arange(n)) + rng.normal(size=n)
        covariates = {name: rng.normal(size=n) for name in regressors}
        future = {name: [0.0] for name in regressors}
        model = P(prediction_interval_levels=[0.8], extra_regressors=list(regressors), future_regressors=future)
        model.fit(frame(y, covariates or None))
        p = len(json.loads(model.to_json())["model"]["fitted"]["series"]["s"]["coefficients"])
        # intercept, slope, min(25, n - 3) changepoints, 6 weekly terms, the regressors
        assert p == 2 + min(25, n - 3) + 6 + len(regressors)
        try:
            model.predict(1)
            return False
        except ValueError as error:
            assert f"need at least {p + 1}, one more than its {p} coefficients" in str(error)
            return True

    assert "and n − 3 of them on n = 4 … 27 rows at the default `changepoint_range` 1.0" in PAGE
    assert all(refused(n) for n in (4, 10, 27, 28))
    assert refused(33) and not refused(34)
    assert refused(35, ("u", "v")) and not refused(36, ("u", "v"))

    def rms(n):
        levels = []
        for seed in range(20):
            y = weekly_trend(np.arange(n)) + np.random.default_rng(seed).normal(size=n)
            model = P()
            model.fit(frame(y))
            residuals = json.loads(model.to_json())["model"]["fitted"]["series"]["s"]["residuals"]
            # The same ridge solve in NumPy: the intercept free, the rest penalised.
            t = np.arange(n, dtype=float)
            cps = [t[k] for k in changepoint_rows(n, 25)]
            x = design(t, cps, weekly=3)
            beta, _ = solve(x, y, ridge(len(cps), weekly=3))
            np.testing.assert_allclose(residuals, y - x @ beta, atol=1e-9)
            levels.append(np.sqrt(np.mean(np.square(y - x @ beta))))
        return round(float(np.mean(levels)), 3)

    assert [rms(n) for n in (8, 10, 33)] == [0.005, 0.099, 0.316]

    def coverage(n, **settings):
        rng = np.random.default_rng(n)
        t = np.arange(n + 7)
        panel = {f"s{k:03d}": weekly_trend(t) + rng.normal(size=n + 7) for k in range(200)}
        model = P(prediction_interval_levels=[0.8], **settings)
        model.fit(panel_frame({k: y[:n] for k, y in panel.items()}))
        rows = json.loads(model.predict(7).to_json())["records"]
        actual = [panel[r["series_id"]][n - 1 + r["horizon"]] for r in rows]
        return round(100 * float(np.mean([r["prediction_lower_p80"] <= a <= r["prediction_upper_p80"]
                                          for r, a in zip(rows, actual)])))

    assert [coverage(n) for n in range(34, 41)] == [51, 65, 52, 48, 72, 65, 57]
    few = [coverage(n, changepoints=3) for n in range(34, 41)]
    none = [coverage(n, changepoints=0) for n in range(34, 41)]
    assert (min(few), max(few), min(none), max(none)) == (68, 74, 72, 76)


def test_a_short_series_in_a_panel_goes_without_a_band():
    message = ("series late has 30 rows; piecewise linear seasonal intervals, quantiles and samples need at least 34, "
               "one more than its 33 coefficients")
    assert f'{{"band_refused": "{message}"}}' in PAGE
    assert ("Every other series keeps the band, quantiles and samples that the panel without it gives, bit for bit"
            in PAGE)
    rng = np.random.default_rng(0)
    t = np.arange(120)
    longs = {f"s{i}": weekly_trend(t) + rng.normal(size=120) for i in range(5)}
    late = (weekly_trend(t) + rng.normal(size=120))[90:]

    def records(series, first=None):
        model = P(prediction_interval_levels=[0.8])
        model.fit(panel_frame(series, first))
        return json.loads(model.predict(3).to_json())["records"]

    got = records({**longs, "late": late}, {"late": 90})
    assert [r for r in got if r["series_id"] != "late"] == records(longs)
    assert all(r["metadata"] == {"band_refused": message} and "prediction_lower_p80" not in r
               for r in got if r["series_id"] == "late")

    # The page's 30-series panel of the intervals paragraph, with a 31st series
    # observed on its last 30 of the 150 days.
    assert "keeps its 80 % coverage of 71.7 %" in PAGE
    rng = np.random.default_rng(7)
    t = np.arange(164)
    panel = {f"s{k:02d}": 10 + 0.1 * t + 2 * np.sin(2 * np.pi * t / 7) + rng.normal(0, 2.0, 164) for k in range(30)}
    series = {k: y[:150] for k, y in panel.items()}
    series["t_late"] = (10 + 0.1 * t + rng.normal(0, 2.0, 164))[120:150]
    model = P(changepoint_range=0.8, prediction_interval_levels=[0.8])
    model.fit(panel_frame(series, {"t_late": 120}))
    rows = [r for r in json.loads(model.predict(14).to_json())["records"] if r["series_id"] != "t_late"]
    hits = [r["prediction_lower_p80"] <= panel[r["series_id"]][149 + r["horizon"]] <= r["prediction_upper_p80"]
            for r in rows]
    assert len(rows) == 30 * 14 and round(float(np.mean(hits)), 3) == 0.717


def test_files_between_releases():
    assert ("The release before that forms a series' residual level from the plain sum of squares, which overflows "
            "once residuals pass about 1e154") in PAGE
    assert ('its `predict` with interval levels refuses the band ("piecewise seasonal residual scale must be finite '
            'and nonnegative") while its `quantiles_json` answers null for every value') in PAGE
    y = (10 + 0.1 * np.arange(60) + np.random.default_rng(0).normal(size=60)) * 1e200
    model = P(prediction_interval_levels=[0.8])
    model.fit(frame(y))
    text = model.to_json()
    read = P.from_json(text)
    residuals = np.array(json.loads(text)["model"]["fitted"]["series"]["s"]["residuals"])
    # The oldest of those releases' residual level: the plain root mean square, whose
    # sum overflows at these residuals, so every spread built on it is infinite.
    with np.errstate(over="ignore", invalid="ignore"):
        plain = np.sqrt(np.mean(residuals * residuals))
        assert np.max(np.abs(residuals)) > 1e154 and np.isinf(plain)
        # A quantile of the mean plus z times that spread: NaN at z(0.5) = 0, infinite elsewhere, written null.
        assert not np.isfinite([y[-1] + z * plain for z in (-1.28, 0.0, 1.28)]).any()
    # Here both are finite and scale with the targets.
    rows = json.loads(read.predict(3).to_json())["records"]
    assert all(np.isfinite([r["prediction_lower_p80"], r["prediction_upper_p80"]]).all() for r in rows)
    quantiles = json.loads(read.quantiles_json(3, quantile_levels=[0.1, 0.5, 0.9]))["records"]
    assert all(q["prediction"] is not None and np.isfinite(q["prediction"]) for q in quantiles)

    assert ("has that band refused when read here and by the previous release (alone refused, in a panel left out "
            "and named)" in PAGE
            and "its point forecast the same." in PAGE)
    rng = np.random.default_rng(1)
    thin, wide = 10 + rng.normal(size=6), 10 + rng.normal(size=40)
    alone = P(prediction_interval_levels=[0.8])
    alone.fit(frame(thin))
    with pytest.raises(ValueError, match="^invalid input: series s has 6 rows; "):
        P.from_json(alone.to_json()).predict(2)
    assert P.from_json(alone.to_json()).predict(2, prediction_interval_levels=[]).predictions() == \
        alone.predict(2, prediction_interval_levels=[]).predictions()
    both = P(prediction_interval_levels=[0.8])
    both.fit(panel_frame({"thin": thin, "wide": wide}, {"thin": 34}))
    rows = json.loads(P.from_json(both.to_json()).predict(2).to_json())["records"]
    assert [r["prediction"] for r in rows if r["series_id"] == "thin"] == \
        [r["prediction"] for r in json.loads(both.predict(2).to_json())["records"] if r["series_id"] == "thin"]
    assert all("band_refused" in r["metadata"] and "prediction_lower_p80" not in r
               for r in rows if r["series_id"] == "thin")
    assert all("prediction_lower_p80" in r for r in rows if r["series_id"] == "wide")
