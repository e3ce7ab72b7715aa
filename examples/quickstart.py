"""A quick tour of venlora."""

import json

import venlora

print("Model families:")
for entry in json.loads(venlora.model_manifest_json()):
    print(f"  {entry['key']:<30} {entry['tier']:<13} {entry['task']}")

# Two series scored with the weighted root mean squared scaled error.
series = [
    ("store_1", [12.0, 15.0, 14.0, 18.0, 17.0, 21.0], [22.0, 24.0], [21.0, 23.5], 3.0),
    ("store_2", [3.0, 2.0, 4.0, 3.0, 5.0, 4.0], [6.0, 5.0], [4.5, 5.5], 1.0),
]
report = json.loads(venlora.wrmsse_value(series, seasonal_period=1))
print("\nWRMSSE by series:")
for row in report["series"]:
    print(f"  {row['series_id']}: rmsse={row['rmsse']:.4f} weight={row['normalized_weight']:.2f}")
print(f"WRMSSE: {report['wrmsse']:.4f}")
