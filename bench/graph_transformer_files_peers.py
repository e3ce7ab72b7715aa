"""The PyTorch half of graph_transformer_files.py, in the 3.11 environment
that PyTorch's CPU build installs in: one JSON request per line on stdin
({"path", "parameters"}), one JSON result per line on stdout ({"save",
"load", "bytes"}): torch.save and torch.load of the three float64 vectors of
a state of that many parameters."""
import json
import os
import sys
import time

import torch

torch.set_num_threads(1)
vectors = None
for line in sys.stdin:
    request = json.loads(line)
    n = request["parameters"]
    if vectors is None or vectors["parameters"].numel() != n:
        g = torch.Generator().manual_seed(7)
        vectors = {k: torch.rand(n, generator=g, dtype=torch.float64) for k in
                   ("parameters", "first_moment", "second_moment")}
    path = request["path"]
    t0 = time.perf_counter()
    with open(path, "wb") as f:
        torch.save(vectors, f)
        f.flush()
        os.fsync(f.fileno())
    t1 = time.perf_counter()
    back = torch.load(path)
    t2 = time.perf_counter()
    assert torch.equal(back["parameters"], vectors["parameters"])
    print(json.dumps({"save": t1 - t0, "load": t2 - t1, "bytes": os.path.getsize(path)}), flush=True)
