"""What docs/deep.md says of the directional-pair rows' ids."""

import json

import pytest

import venlora


@pytest.mark.parametrize("key,column", [("source_id", 16), ("target_id", 34)])
def test_pair_ids_must_be_json_strings(key, column):
    row = {"source_id": "a", "target_id": "b", "features": [1.0], "target": 1.0}
    venlora.deep_directional_pair_predict_value(json.dumps([row]))
    with pytest.raises(ValueError) as caught:
        venlora.deep_directional_pair_predict_value(json.dumps([dict(row, **{key: 1 if key == "source_id" else 2})]))
    number = 1 if key == "source_id" else 2
    assert str(caught.value) == f"invalid type: integer `{number}`, expected a string at line 1 column {column}"
    as_text = venlora.deep_directional_pair_predict_value(json.dumps([dict(row, **{key: str(number)})]))
    assert len(as_text) == 1
