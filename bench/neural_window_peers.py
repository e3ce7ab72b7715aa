"""The peer half of bench/neural_window.py, run in an interpreter that has
PyTorch and neuralforecast (see that file). Reads one JSON request a line on
standard input, answers one JSON line on standard output."""
import json
import math
import os
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402
import torch  # noqa: E402

torch.set_num_threads(1)


def windows(values, input_size, pooling):
    mean = float(np.mean(values))
    scale = float(np.std(values)) or 1e-12
    xs, ys = [], []
    for v in values:
        z = (v - mean) / scale
        for p in range(input_size, len(z)):
            w = z[p - input_size:p]
            if pooling > 1:
                w = [float(np.mean(w[i:i + pooling])) for i in range(0, len(w), pooling)]
            xs.append(w)
            ys.append(z[p])
    return np.asarray(xs), np.asarray(ys), mean, scale


def torch_copy(req, values):
    """The same network and rule: sine/cosine start, one SGD step per sample."""
    input_size, hidden, pooling = req["input_size"], req["hidden_size"], req.get("pooling_size", 1)
    x, y, mean, scale = windows(values, input_size, pooling)
    width = x.shape[1]
    phase = req["phase"]
    l1 = torch.nn.Linear(width, hidden).double()
    l2 = torch.nn.Linear(hidden, 1).double()
    with torch.no_grad():
        l1.weight.copy_(torch.tensor([math.sin((e + 1) * phase) / width for e in range(width * hidden)],
                                     dtype=torch.float64).reshape(hidden, width))
        l1.bias.zero_()
        l2.weight.copy_(torch.tensor([[math.cos((k + 3) * phase) / hidden for k in range(hidden)]],
                                     dtype=torch.float64))
        l2.bias.zero_()
    params = list(l1.parameters()) + list(l2.parameters())
    opt = torch.optim.SGD(params, lr=req["learning_rate"])
    xt = torch.from_numpy(x)
    yt = torch.from_numpy(y)
    limit = req.get("sample_limit") or len(y)
    steps = 0
    t0 = time.perf_counter()
    for _ in range(req["epochs"]):
        for i in range(min(limit, len(y))):
            opt.zero_grad()
            out = l2(torch.tanh(l1(xt[i]))).squeeze()
            loss = (out - yt[i]) ** 2
            loss.backward()
            opt.step()
            steps += 1
    elapsed = time.perf_counter() - t0
    with torch.no_grad():
        mse = float(torch.mean((l2(torch.tanh(l1(xt))).squeeze(1) - yt) ** 2))
        forecasts = []
        for v in values:
            hist = list(v[-input_size:])
            for _ in range(req["horizon"]):
                z = [(h - mean) / scale for h in hist]
                if pooling > 1:
                    z = [float(np.mean(z[i:i + pooling])) for i in range(0, len(z), pooling)]
                value = float(l2(torch.tanh(l1(torch.tensor(z, dtype=torch.float64))))) * scale + mean
                forecasts.append(value)
                hist = hist[1:] + [value]
    return {"seconds": elapsed, "samples": steps, "train_mse": mse, "forecasts": forecasts}


def neuralforecast_fit(req, values):
    import logging
    import pandas as pd
    from neuralforecast import NeuralForecast
    from neuralforecast.models import NBEATS, NHITS

    logging.getLogger("pytorch_lightning").setLevel(logging.ERROR)
    logging.getLogger("lightning").setLevel(logging.ERROR)
    frames = []
    for i, v in enumerate(values):
        frames.append(pd.DataFrame({"unique_id": f"s{i:03d}", "ds": pd.date_range("2024-01-01", periods=len(v), freq="D"),
                                    "y": v}))
    df = pd.concat(frames, ignore_index=True)
    common = dict(h=req["horizon"], input_size=req["input_size"], max_steps=req["max_steps"], random_seed=1,
                  accelerator="cpu", devices=1, enable_progress_bar=False, enable_model_summary=False,
                  logger=False, enable_checkpointing=False)
    model = NBEATS(**common) if req["kind"] == "nbeats" else NHITS(**common)
    nf = NeuralForecast(models=[model], freq="D")
    t0 = time.perf_counter()
    nf.fit(df=df)
    elapsed = time.perf_counter() - t0
    out = nf.predict()
    col = [c for c in out.columns if c not in ("unique_id", "ds")][0]
    out = out.reset_index() if "unique_id" not in out.columns else out
    forecasts = out.sort_values(["unique_id", "ds"])[col].astype(float).tolist()
    return {"seconds": elapsed, "forecasts": forecasts}


def main():
    # The libraries' own chatter goes to standard error; answers alone to standard output.
    answers = sys.stdout
    sys.stdout = sys.stderr
    for line in sys.stdin:
        req = json.loads(line)
        values = [np.asarray(v, dtype=float) for v in np.load(req["data"], allow_pickle=False)]
        values = [v[:req["train_rows"]] for v in values]
        if req["peer"] == "torch":
            answer = torch_copy(req, values)
        else:
            answer = neuralforecast_fit(req, values)
        print(json.dumps(answer), file=answers, flush=True)


if __name__ == "__main__":
    main()
