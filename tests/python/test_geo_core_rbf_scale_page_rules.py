"""What docs/geo_core.md says of an RBF length scale whose square underflows."""

import re
from pathlib import Path

import pytest

import venlora

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "geo_core.md").read_text(encoding="utf-8"))
ANCHORS = [(0.0, 0.0), (1.0, 0.0)]


@pytest.mark.parametrize("scale,features", [(1e-160, [1.0, 0.0]), (1e-161, [1.0, 0.0]), (1e-162, None),
                                            (1e-300, None), (5e-324, None), (1e200, [1.0, 1.0])])
def test_a_length_scale_whose_square_underflows_is_refused(scale, features):
    assert (scale * scale == 0.0) == (features is None)
    if features is None:
        for call in (lambda: venlora.geo_rbf_anchor_features_value(0.0, 0.0, ANCHORS, scale),
                     lambda: venlora.geo_rbf_anchor_feature_rows_value([(0.0, 0.0)], ANCHORS, scale)):
            with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
                call()
    else:
        assert venlora.geo_rbf_anchor_features_value(0.0, 0.0, ANCHORS, scale) == features
        assert venlora.geo_rbf_anchor_feature_rows_value([(0.0, 0.0)], ANCHORS, scale) == [features]
    assert ("`length_scale=1e-160` (or 1e-161, whose square is subnormal) gives [1.0, 0.0], while 1e-162 and 1e-300 "
            "are refused, in the single and the rows form alike" in PAGE)
