"""What a model's two readers, its text form and its file, say of one damaged
record."""

import json


def read_refusals(model_class, record, tmp_path):
    """The ValueError texts of from_json and load for `record` (a dict), in
    that order; a reader that takes the record fails the calling test."""
    text = json.dumps(record)
    path = tmp_path / "damaged.json"
    path.write_text(text)
    out = []
    for read in (lambda: model_class.from_json(text), lambda: model_class.load(str(path))):
        try:
            read()
        except ValueError as exc:
            out.append(str(exc))
        else:
            raise AssertionError(f"{model_class.__name__} read a damaged record")
    return out
