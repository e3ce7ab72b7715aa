"""What docs/deep.md says of a "pair_temporal_ssm" artifact scored without its day scale
(as the release before day_scale reads it) and of rows scored without a timestamp."""

import json
import re
from pathlib import Path

import numpy as np
import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "deep.md").read_text())


def dated_pairs(span_days):
    rng = np.random.default_rng(3)
    n = 400
    src, tgt = rng.integers(0, 8, n), rng.integers(0, 8, n)
    days = 19700 + np.sort(rng.uniform(0, span_days, n))  # days since 1970
    y = (rng.standard_normal(8)[src] + rng.standard_normal(8)[tgt] + 2.0 * (days - days.mean()) / span_days
         + 0.1 * rng.standard_normal(n))
    order = rng.permutation(n)

    def rows(part, stamped=True):
        return json.dumps([{"source_id": f"s{src[i]}", "target_id": f"t{tgt[i]}", "features": [0.0],
                            "target": float(y[i]), **({"timestamp": int(days[i] * 86400)} if stamped else {})}
                           for i in part])
    return rows, order[:300], order[300:], y


@pytest.mark.parametrize("span, scaled, unscaled, unstamped", [(365.0, 0.099, 1.197, 1.416),
                                                               (7.0, 0.113, 1.434, 1.963)])
def test_the_day_scale_and_the_timestamp_decide_the_temporal_scores(span, scaled, unscaled, unstamped):
    rows, train, held, y = dated_pairs(span)
    artifact = venlora.deep_directional_pair_fit_value(rows(train), json.dumps({"architecture": "pair_temporal_ssm"}))

    def relative(text, stamped=True):
        scores = np.array(venlora.deep_directional_pair_predict_artifact_value(text, rows(held, stamped)))
        return round(float(np.sqrt(np.mean((scores - y[held]) ** 2)) / y[held].std()), 3)

    stored = json.loads(artifact)
    without = json.dumps({k: v for k, v in stored.items() if k != "day_scale"})
    assert stored["day_scale"] > 1
    assert [relative(artifact), relative(without), relative(artifact, stamped=False)] == [scaled, unscaled, unstamped]
    assert ("goes from 0.099 to 1.197, worse than a constant (1.0), and over seven days from 0.113 to 1.434" in PAGE
            and "score 1.416 (the year) and 1.963 (seven days)" in PAGE)
