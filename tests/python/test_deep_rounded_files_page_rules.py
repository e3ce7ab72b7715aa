"""What docs/deep.md says of temporal-entity artifacts whose floats were
rounded: they load without a word and forecast with what they hold, far off
where the decoder weights are large and cancel against the panel's level, and
Python's json module keeps an artifact whole."""
import json
from pathlib import Path

import numpy as np

from temporal_entity_reference import features, variance
from venlora import _native

PAGE = " ".join((Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text().split())


def level_panel():
    """Six series near 1e6 that move by up to 5 a step, 60 rows."""
    rng = np.random.default_rng(2)
    return (1e6 + np.cumsum(rng.uniform(-5.0, 5.0, (60, 6)), axis=0)).tolist()


def rounded(value, digits=6):
    if isinstance(value, float):
        return float(f"{value:.{digits - 1}e}")
    if isinstance(value, list):
        return [rounded(v, digits) for v in value]
    if isinstance(value, dict):
        return {k: rounded(v, digits) for k, v in value.items()}
    return value


def previous_gauss_jordan(a, b):
    """The previous release's solve: Gauss-Jordan with partial pivoting (ties
    keep the earliest row), a pivot below 1e-12 skipped and multipliers below
    1e-12 left alone, in plain double arithmetic, so the figures do not
    follow a BLAS build."""
    p = len(b)
    for i in range(p):
        pivot = i
        for r in range(i + 1, p):
            if abs(a[r][i]) > abs(a[pivot][i]):
                pivot = r
        a[i], a[pivot] = a[pivot], a[i]
        b[i], b[pivot] = b[pivot], b[i]
        d = a[i][i]
        if abs(d) < 1e-12:
            continue
        for k in range(i, p):
            a[i][k] /= d
        b[i] /= d
        row = a[i]
        for j in range(p):
            f = a[j][i]
            if j == i or abs(f) < 1e-12:
                continue
            for k in range(i, p):
                a[j][k] -= row[k] * f
            b[j] -= f * b[i]
    return b


def uncentred_decoders(art, panel):
    """The ridge decoders from the uncentred normal equations (X^T X / v +
    1e-4 I) b = X^T y / v in double precision, summed in window order and
    solved as the previous release did; the level's cancellation leaves large
    weights."""
    lookback, horizon = art["lookback"], art["horizon"]
    windows, v = len(panel) - lookback - horizon + 1, variance(panel)
    steps = []
    for e in range(art["entity_count"]):
        x = [features(panel[w:w + lookback], e, art["attention_queries"], art["attention_keys"])
             for w in range(windows)]
        f = len(x[0])
        gram = [[0.0] * f for _ in range(f)]
        for xw in x:
            for l in range(f):
                for m in range(l, f):
                    gram[l][m] += xw[l] * xw[m]
        for l in range(f):
            for m in range(l, f):
                gram[l][m] /= v
            for m in range(l):
                gram[l][m] = gram[m][l]
            gram[l][l] += 1e-4
        per_step = []
        for s in range(horizon):
            rhs = [0.0] * f
            for w in range(windows):
                y = panel[lookback + s + w][e]
                for l in range(f):
                    rhs[l] += x[w][l] * y
            per_step.append(previous_gauss_jordan([row[:] for row in gram], [r / v for r in rhs]))
        steps.append(per_step)
    return [[steps[e][s] for e in range(art["entity_count"])] for s in range(horizon)]


def forecast(art):
    return np.array(json.loads(_native.deep_temporal_entity_predict_value(json.dumps(art), 2)))


def test_rounded_artifacts_load_and_forecast_off_where_weights_cancel():
    panel = level_panel()
    assert np.abs(np.diff(panel, axis=0)).max() <= 5.0
    art = json.loads(_native.deep_temporal_entity_fit_value(json.dumps(panel), 4, 2))
    previous = dict(art, decoder_weights=uncentred_decoders(art, panel))
    figures = []
    for stored in (art, previous):
        full = forecast(stored)
        assert np.array_equal(forecast(json.loads(json.dumps(stored))), full)  # json keeps the artifact whole
        assert np.abs(forecast(rounded(stored, 17)) - full).max() == 0.0
        figures += [round(float(np.abs(np.array(stored["decoder_weights"])).max()), 1),
                    round(float(np.abs(forecast(rounded(stored)) - full).max()), 1)]
    assert figures == [4.7, 12.1, 8.8, 13.5]
    assert ("Keep temporal-entity artifacts as the fit writes them: one whose floats were rounded loads without a "
            "word and forecasts with the values it holds") in PAGE
    assert ("this release's artifact (decoder weights at most 4.7) rounded to 6 significant digits forecasts up to "
            "12.1 off the full artifact's, and one holding the decoders of the uncentred normal equations, summed in "
            "window order and solved by Gauss-Jordan elimination in double as the previous release solved them "
            "(weights up to 8.8, which cancel against the level), up to 13.5 off") in PAGE
