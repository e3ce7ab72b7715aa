"""Edits of saved records for the tests of what readers refuse."""
import json


def edited(record, place, value):
    """A copy of `record` with the member at `place` (a path of keys and
    indices) set to `value`."""
    record = json.loads(json.dumps(record))
    *head, key = place
    target = record
    for k in head:
        target = target[k]
    target[key] = value
    return record
