#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses with the library itself.

Usage: make_corpus.py <build folder>   (after ./scripts/build)

Small models of each kind the readers take (fitted, saved and saved as
weights), forecast results in both of their JSON forms, frames through the
C++ writer (fuzz_frame_seeds), and for the generic JSON reader a copy of every
seed plus the module's own JSON texts. Seeds stay small: a few trees on a few
rows, so the fuzzer spends its time mutating rather than reading.
"""
import json
import pathlib
import shutil
import subprocess
import sys

import numpy as np

from venlora import _native as v

here = pathlib.Path(__file__).resolve().parent
corpus = here / "corpus"


def folder(name):
    d = corpus / name
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    return d


def main(build):
    rng = np.random.default_rng(7)
    x = np.round(rng.standard_normal((40, 3)), 3)
    y = x[:, 0] - 2 * x[:, 1]

    regressors = folder("regressor_model")
    weights = folder("weights")
    settings = {
        "plain": dict(n_estimators=3, max_depth=2),
        "histogram_quantile": dict(n_estimators=2, splitters=["histogram"], loss="quantile", quantile_alpha=0.8),
        "huber_one_tree": dict(n_estimators=1, loss="huber", max_depth=1),
    }
    for name, kwargs in settings.items():
        m = v.VenloraRegressor(**kwargs)
        m.fit_arrays(x, y)
        m.save(regressors / f"{name}.json")
        m.save_weights(weights / f"{name}.json")
    shutil.copy(regressors / "plain.json", weights / "plain_model_file.json")

    classifiers = folder("classifier_model")
    for name, kwargs, labels in (
        ("binary", dict(n_estimators=3, max_depth=2), (x[:, 0] > 0).astype(float)),
        ("three_classes", dict(n_estimators=2, class_count=3), (x[:, 0] > 0).astype(float) + (x[:, 1] > 0.5)),
    ):
        c = v.VenloraClassifier(**kwargs)
        c.fit_arrays(x, labels)
        c.save(classifiers / f"{name}.json")

    results = folder("forecast_result")
    r = v.ForecastResult([("a", "2024-01-01", 1, "m", 1.5), ("a", "2024-01-02T06:00:00.250", 2, "m", -2.0),
                          ("b", "2024-01-01", 1, "naive", 3.0)])
    (results / "tabular.json").write_text(r.to_json())
    key = {"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 1, "model": "m"}
    record_form = {"predictions": [dict(key, mean=2.5)], "intervals": [dict(key, level=0.9, lower=1.0, upper=4.0)],
                   "details": [dict(key, base_mean=2.0, selected_neighbors=["b"], metadata={"k": [1, None]})]}
    (results / "record_form.json").write_text(json.dumps(record_form))
    v.ForecastResult.from_json((results / "record_form.json").read_text())  # the library accepts it

    frames = folder("forecast_frame")
    subprocess.run([str(pathlib.Path(build) / "fuzz" / "fuzz_frame_seeds"), str(frames)], check=True)

    values = folder("json_value")
    for d in (regressors, classifiers, results, frames):
        for f in sorted(d.iterdir()):
            shutil.copy(f, values / f"{d.name}-{f.name}")
    m = v.VenloraRegressor(n_estimators=2)
    m.fit_arrays(x, y)
    (values / "manifest.json").write_text(v.model_manifest_json())
    (values / "metadata.json").write_text(m.metadata_json)
    (values / "training_config.json").write_text(m.training_config_json)
    (values / "numbers.json").write_text('[0,-0,1.5e300,-2.25E-7,18446744073709551615,-9223372036854775808,"\\u00e9\\ud83d\\ude00"]')


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else str(here.parent / "build"))
