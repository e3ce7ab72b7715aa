import json
import math
import os
import pathlib
import re
import threading
import time

import numpy as np
import pytest

from venlora import _native
from local_reference import daily_rows, panel

ForecastFrame = _native.ForecastFrame
NaiveForecaster = _native.NaiveForecaster
SeasonalNaiveForecaster = _native.SeasonalNaiveForecaster

LEVELS = "prediction interval levels must be finite values between 0 and 1"
NOT_FITTED = "invalid input: forecaster must be fitted before predict"


def frame(series, **kwargs):
    return ForecastFrame(daily_rows(series), "D", **kwargs)


def test_methods_and_signatures():
    assert NaiveForecaster.__text_signature__ == "(prediction_interval_levels=None)"
    assert SeasonalNaiveForecaster.__text_signature__ == "(season_length, prediction_interval_levels=None)"
    for cls in (NaiveForecaster, SeasonalNaiveForecaster):
        assert [name for name in ("fit", "predict", "metadata_json", "save", "load") if hasattr(cls, name)] == [
            "fit", "predict", "metadata_json", "save", "load"]
        assert cls.fit.__text_signature__ == "($self, frame)"
        assert cls.predict.__text_signature__ == "($self, horizon)"
        assert cls.metadata_json.__text_signature__ == "($self)"
        assert cls.save.__text_signature__ == "($self, path)"
        assert cls.load.__text_signature__ == "($cls, path)"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("levels, error", [
    (None, None), ([], None), ([0.8, 0.95], None), ((0.5,), None), (np.array([0.9]), None), ([1], LEVELS),
    ([0.0], LEVELS), ([1.0], LEVELS), ([math.nan], LEVELS), ([-0.5], LEVELS), ([-0.0], LEVELS), ([math.inf], LEVELS),
])
def test_interval_levels_are_checked_then_dropped(levels, error):
    for make in (lambda: NaiveForecaster(levels), lambda: SeasonalNaiveForecaster(3, prediction_interval_levels=levels)):
        if error:
            with pytest.raises(ValueError, match=f"^{error}$"):
                make()
        else:
            m = make()
            m.fit(frame({"s": [1, 2, 3]}))
            assert m.predict(2).to_json().count("lower") == 0


@pytest.mark.parametrize("call, exc, message", [
    (lambda: NaiveForecaster("0.9"), TypeError, "^argument 'prediction_interval_levels': "),
    (lambda: NaiveForecaster([0.5, "x"]), TypeError, "^argument 'prediction_interval_levels': "),
    (lambda: SeasonalNaiveForecaster(0, [2.0]), ValueError, f"^{LEVELS}$"),
    (lambda: SeasonalNaiveForecaster(0), ValueError, "^invalid input: season_length must be positive$"),
    (lambda: SeasonalNaiveForecaster(None), TypeError, "^argument 'season_length': "),
    (lambda: SeasonalNaiveForecaster(1.5), TypeError, "^argument 'season_length': "),
    (lambda: SeasonalNaiveForecaster(-1), OverflowError, None),
    (lambda: SeasonalNaiveForecaster(), TypeError, None),
    (lambda: NaiveForecaster(prediction_interval_levels=None, extra=1), TypeError, None),
])
def test_constructor_checks_in_order(call, exc, message):
    with pytest.raises(exc, match=message) as info:
        call()
    if exc is OverflowError:
        assert not str(info.value).startswith("argument")


def test_protocol_errors_and_metadata():
    m = NaiveForecaster()
    assert m.metadata_json() == '{"model":"naive"}'
    assert SeasonalNaiveForecaster(7).metadata_json() == '{"model":"seasonal_naive","season_length":7}'
    with pytest.raises(ValueError, match=f"^{NOT_FITTED}$"):
        m.predict(1)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    with pytest.raises(TypeError, match="^argument 'frame': "):
        m.fit("frame")
    assert m.fit(frame({"s": [1.0, 2.0]})) is None
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        m.predict(0)
    with pytest.raises(OverflowError) as info:
        m.predict(-1)
    assert not str(info.value).startswith("argument")
    with pytest.raises(TypeError, match="^argument 'horizon': "):
        m.predict("2")


def test_worked_forecasts_and_step_timestamps():
    seasonal = SeasonalNaiveForecaster(3)
    seasonal.fit(frame({"s": [1, 2, 3, 4, 5]}))
    assert seasonal.predict(5).predictions() == [
        ("s", f"2024-01-{6 + i:02d}T00:00:00", i + 1, "seasonal_naive", v) for i, v in enumerate([3.0, 4, 5, 3, 4])]
    naive = NaiveForecaster()
    naive.fit(frame({"b": [1, 2], "a": [5, 7]}))
    assert naive.predict(2).predictions() == [
        ("a", "2024-01-03T00:00:00", 1, "naive", 7.0), ("a", "2024-01-04T00:00:00", 2, "naive", 7.0),
        ("b", "2024-01-03T00:00:00", 1, "naive", 2.0), ("b", "2024-01-04T00:00:00", 2, "naive", 2.0)]
    # A missing last target is dropped; the steps continue after its row.
    naive.fit(frame({"a": [1, 2, math.nan]}, allow_missing_targets=True))
    assert naive.predict(1).predictions() == [("a", "2024-01-04T00:00:00", 1, "naive", 2.0)]


def test_fit_refusals_keep_the_previous_fit():
    seasonal = SeasonalNaiveForecaster(4)
    seasonal.fit(frame({"s": [1, 2, 3, 4, 5]}))
    before = seasonal.predict(3).predictions()
    for bad, message in [
        (frame({"s": [1, 2, 3]}),
         "series s has 3 rows; seasonal_naive requires at least 4 rows for one complete requested season"),
        (frame({"s": [1, 2, 3, 4, math.nan]}, allow_missing_targets=True),
         "seasonal_naive requires observed finite targets; drop missing target rows or use a model that supports "
         "allow_missing_targets"),
        (frame({"s": [1, 2, 3, 4, 5]}, allow_irregular=True),
         "seasonal_naive requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
         "history"),
    ]:
        with pytest.raises(ValueError, match="^invalid input: " + re.escape(message) + "$"):
            seasonal.fit(bad)
        assert seasonal.predict(3).predictions() == before
    naive = NaiveForecaster()
    with pytest.raises(ValueError, match='requires at least one observed target row for series "b"'):
        naive.fit(frame({"a": [1.0], "b": [math.nan]}, allow_missing_targets=True))
    with pytest.raises(ValueError, match=f"^{NOT_FITTED}$"):
        naive.predict(1)


def test_artifacts_round_trip(tmp_path):
    path = tmp_path / "naive.json"
    NaiveForecaster().save(str(path))
    assert path.read_bytes() == b'{"fitted":null}'
    loaded = NaiveForecaster.load(path)
    with pytest.raises(ValueError, match=f"^{NOT_FITTED}$"):
        loaded.predict(1)
    SeasonalNaiveForecaster(7).save(path)
    assert path.read_bytes() == b'{"season_length":7,"fitted":null}'

    data = panel(5, seed=3)
    for model in (NaiveForecaster(), SeasonalNaiveForecaster(12)):
        model.fit(frame(data, allow_missing_targets=True))
        model.save(pathlib.Path(path))
        back = type(model).load(str(path))
        assert back.predict(14).predictions() == model.predict(14).predictions()
        assert back.metadata_json() == model.metadata_json()
        text = path.read_text()
        assert "\n" not in text and " " not in text.replace("__single__", "")
        back.save(tmp_path / "again.json")
        assert (tmp_path / "again.json").read_text() == text


@pytest.mark.parametrize("cls", [NaiveForecaster, SeasonalNaiveForecaster])
def test_artifact_errors(tmp_path, cls):
    name = cls.__name__
    with pytest.raises(RuntimeError, match=f"^failed to read {name} artifact: "):
        cls.load(tmp_path / "missing.json")
    bad = tmp_path / "bad.json"
    texts = {
        NaiveForecaster: ['{"fitted":null} {"fitted":null}', '{"fitted":3}', "[", "[]"],
        SeasonalNaiveForecaster: ['{"fitted":null}', '{"season_length":-1}', '{"season_length":7.0}',
                                  '{"season_length":2,"fitted":null} x'],
    }[cls]
    for text in texts:
        bad.write_text(text)
        with pytest.raises(ValueError, match=f"^failed to parse {name} artifact: .* line 1 column "):
            cls.load(bad)
    bad.write_bytes(b'{"fitted":null}\xff')
    with pytest.raises(RuntimeError, match=f"^failed to read {name} artifact: stream did not contain valid UTF-8$"):
        cls.load(bad)
    model = cls() if cls is NaiveForecaster else cls(2)
    with pytest.raises(RuntimeError, match=f"^failed to write {name} artifact: "):
        model.save(tmp_path / "absent" / "m.json")
    # Renaming over a directory fails after the temporary file was written:
    # it is removed and nothing else in the folder changes.
    (tmp_path / "target").mkdir()
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(RuntimeError, match=f"^failed to write {name} artifact: "):
        model.save(tmp_path / "target")
    assert sorted(os.listdir(tmp_path)) == before
    with pytest.raises(TypeError, match="^argument 'path': "):
        model.save(b"bytes.json")
    with pytest.raises(TypeError, match="^argument 'path': "):
        cls.load(3)


def test_a_loaded_record_breaking_the_fit_invariants_is_refused_when_read(tmp_path):
    path = tmp_path / "seasonal.json"
    seasonal = SeasonalNaiveForecaster(2)
    seasonal.fit(frame({"s": [1, 2, 3]}))
    seasonal.save(path)
    text = path.read_text()
    bad = tmp_path / "bad.json"
    # The forecast's own words, reported by the reader.
    parse = "^failed to parse SeasonalNaiveForecaster artifact: invalid input: series s "
    for season, message in [(0, "cannot be forecast by seasonal_naive: season_length must be positive$"),
                            (9, "has 3 rows; seasonal_naive requires at least 9 rows for one complete requested season$"),
                            (2**63, f"has 3 rows; seasonal_naive requires at least {2**63} rows")]:
        bad.write_text(text.replace('"season_length":2', f'"season_length":{season}'))
        with pytest.raises(ValueError, match=parse + message):
            SeasonalNaiveForecaster.load(bad)
    # Unfitted, a zero season has no state to forecast from and loads as stored.
    SeasonalNaiveForecaster(2).save(path)
    bad.write_text(path.read_text().replace('"season_length":2', '"season_length":0'))
    zero = SeasonalNaiveForecaster.load(bad)
    assert zero.metadata_json() == '{"model":"seasonal_naive","season_length":0}'


def test_a_naive_state_whose_last_target_is_missing_is_refused_when_read(tmp_path):
    # The fit keeps observed targets only, so a null last target is damage; a
    # null earlier in the history is never forecast from and loads.
    path, bad = tmp_path / "naive.json", tmp_path / "bad.json"
    model = NaiveForecaster()
    model.fit(frame({"s": [1.0, 2.0, 3.0], "t": [4.0, 5.0]}))
    model.save(path)
    record = json.loads(path.read_text())
    for series, position, loads in (("s", -1, False), ("t", -1, False), ("s", 0, True)):
        edited = json.loads(json.dumps(record))
        edited["fitted"]["history_by_series"][series][position]["target"] = None
        bad.write_text(json.dumps(edited))
        if loads:
            assert NaiveForecaster.load(bad).predict(1).predictions() == model.predict(1).predictions()
        else:
            with pytest.raises(ValueError, match="^failed to parse NaiveForecaster artifact: invalid input: "
                                                 "forecast means must be finite$"):
                NaiveForecaster.load(bad)


def test_borrows_refuse_at_once_and_predictions_run_concurrently():
    big = frame(panel(800, seed=9, low=100, high=140))
    model = _native.AutoARIMAForecaster()
    model.fit(frame({"s": list(range(1, 30))}))
    errors = []

    def long_fit():
        while True:
            try:
                model.fit(big)
                return
            except RuntimeError as exc:
                # The main thread's probing predict held a shared borrow: try again.
                if str(exc) != "Already borrowed":
                    errors.append(exc)
                    return
            except BaseException as exc:  # noqa: BLE001
                errors.append(exc)
                return

    def attempt():
        # Only once a refusal shows the fitting thread holds the borrow are the
        # other calls tried; a fit that ends in between makes the attempt void.
        t = threading.Thread(target=long_fit)
        t.start()
        refused = {}
        while t.is_alive() and not refused:
            try:
                model.predict(1)
            except RuntimeError as exc:
                refused["predict"] = str(exc)
            time.sleep(0.001)
        if refused:
            for name, call in (("metadata", model.metadata_json), ("fit", lambda: model.fit(big))):
                try:
                    call()
                except RuntimeError as exc:
                    refused[name] = str(exc)
        held = t.is_alive()
        t.join()
        assert not errors
        return refused if held else None

    for _ in range(5):
        refused = attempt()
        if refused is not None:
            break
    assert refused == {"predict": "Already mutably borrowed", "metadata": "Already mutably borrowed",
                       "fit": "Already borrowed"}

    naive = NaiveForecaster()
    naive.fit(big)
    want = naive.predict(24).predictions()
    results = [None] * 8

    def predict(i):
        results[i] = [naive.predict(24).predictions() for _ in range(3)]

    threads = [threading.Thread(target=predict, args=(i,)) for i in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert all(r == [want] * 3 for r in results)
