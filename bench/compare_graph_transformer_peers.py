"""The PyTorch half of compare_graph_transformer.py, in the 3.11 environment
that PyTorch's CPU build installs in: one JSON request per line on stdin
({"profile", "n", "rows", "indptr", "indices", "data", "y"}), one JSON result
per line on stdout ({"seconds", "mse", "saved_bytes"})."""
import json
import sys
import time

import numpy as np
import torch

torch.set_num_threads(1)
torch.set_default_dtype(torch.float64)
H, L, HZ, HEADS, K = 16, 12, 3, 4, 2
EPOCHS = 1
LR, DECAY = 0.01, 1e-5


def hops(indptr, indices, n):
    dist = np.full((n, n), n)
    for s in range(n):
        dist[s, s] = 0
        frontier, d = [s], 0
        while frontier:
            d += 1
            nxt = []
            for u in frontier:
                for e in range(indptr[u], indptr[u + 1]):
                    v = indices[e]
                    if dist[s, v] == n and v != s:
                        dist[s, v] = min(d, n)
                        nxt.append(v)
            frontier = nxt
    return torch.tensor(dist)


class TorchModel(torch.nn.Module):
    """The two profiles' forward passes in tensor form."""

    def __init__(self, profile, n, indptr, indices, data):
        super().__init__()
        self.profile, self.n = profile, n
        w = torch.zeros(n, n)
        for i in range(n):
            for e in range(indptr[i], indptr[i + 1]):
                w[i, indices[e]] += data[e] / sum(abs(x) for x in data[indptr[i]:indptr[i + 1]])
        self.register_buffer("w", w)
        self.register_buffer("dist", hops(indptr, indices, n))
        d_in = torch.tensor([float(indices.count(j)) for j in range(n)])
        d_out = torch.tensor([float(indptr[i + 1] - indptr[i]) for i in range(n)])
        self.register_buffer("deg", torch.stack([d_in, d_out], 1) / n)
        self.register_buffer("a_in", d_in.round().long().clamp(0, n))
        self.register_buffer("a_out", d_out.round().long().clamp(0, n))
        p = lambda *s: torch.nn.Parameter(torch.empty(*s).uniform_(-0.04, 0.04))  # noqa: E731
        self.w0, self.b0, self.freq, self.phase = p(7, H), p(H), p(H), p(H)
        self.e_in, self.e_out = p(n + 1, H), p(n + 1, H)
        self.qkv = torch.nn.ModuleList(torch.nn.Linear(H, H) for _ in range(6))
        self.bias = p(n + 1)
        self.gate_u, self.gate_r = p(H), p(H)
        self.orders = torch.nn.ModuleList(torch.nn.Linear(H, H) for _ in range(K))
        self.head = torch.nn.Linear(H, HZ)

    def split(self, x):
        return x.reshape(*x.shape[:-1], HEADS, H // HEADS)

    def linear_read(self, q, k, v, prior, dim):
        kh = torch.nn.functional.normalize(self.split(k), dim=-1, eps=1e-6)
        qh = torch.nn.functional.normalize(self.split(q), dim=-1, eps=1e-6)
        vs = self.split(v)
        z = kh.sum(dim)
        m = torch.einsum("...thd,...the->...hde", kh, vs) if dim == -3 else None
        count = k.shape[dim]
        return (count * self.split(prior) + torch.einsum("...hd,...hde->...he", qh, m)) / (
            (qh * z).sum(-1, keepdim=True) + count)

    def forward(self, x, origin):
        t_count = x.shape[0]
        agg = x @ self.w.T
        tau = torch.arange(1, t_count + 1) / t_count
        phase = (origin + torch.arange(1, t_count + 1)) * 2 * np.pi / 24
        s = torch.sin(tau[:, None] * self.freq + self.phase)
        feats = torch.stack(torch.broadcast_tensors(x[:, :, None], agg[:, :, None], s[:, None, :],
                                                    torch.sin(phase)[:, None, None], torch.sin(phase)[:, None, None],
                                                    self.deg[None, :, 0:1], self.deg[None, :, 1:2]), -1)
        h = torch.tanh((feats * self.w0.T).sum(-1) + self.b0 + self.e_in[self.a_in] + self.e_out[self.a_out])
        q, k, v = self.qkv[0](h[-1]), self.qkv[1](h), self.qkv[2](h)
        if self.profile == "efficient_high_order":
            kt, vt = k.transpose(0, 1), v.transpose(0, 1)  # [N, T, H]
            a = self.linear_read(q, kt, vt, vt[:, -1], -3).reshape(self.n, H)
            # linear spatial attention over nodes (unused by the head, as in the pass)
            self.linear_read(self.qkv[0](a)[None], self.qkv[1](a)[None], self.qkv[2](a)[None], self.qkv[2](a)[None],
                             -3)
            xs, y, o = h[-1], h[-1], h[-1]
            for order in range(K):
                zz = xs + a
                lo = self.linear_read(self.qkv[0](zz)[None], self.qkv[1](zz)[None], self.qkv[2](zz)[None],
                                      self.qkv[2](zz)[None], -3).reshape(self.n, H)
                o = o + (1.0 if order == 0 else 0.01) * lo * self.orders[order](y)
                y, xs = lo, self.w @ xs
            return self.head(o)
        scores = torch.einsum("nhd,tnhd->nht", self.split(q), self.split(k))
        a = torch.einsum("nht,tnhd->nhd", scores.softmax(-1), self.split(v)).reshape(self.n, H)
        qs, ks, vs = self.qkv[3](a), self.qkv[4](a), self.qkv[5](a)
        sc = torch.einsum("ihd,jhd->hij", self.split(qs), self.split(ks)) + self.bias[self.dist]
        torch.einsum("hij,jhd->ihd", sc.softmax(-1), self.split(vs))  # spatial table, unused by the head
        g = self.qkv[5](self.w @ a)
        r = torch.sigmoid(a + self.gate_r * g)
        u = torch.sigmoid(g + self.gate_u)
        rep = u * a + (1 - u) * torch.tanh(a + r * g)
        return self.head(rep)


def torch_fit(profile, n, graph, y, ROWS):
    torch.manual_seed(0)
    model = TorchModel(profile, n, *graph)
    opt = torch.optim.Adam(model.parameters(), lr=LR, weight_decay=DECAY)
    z = torch.tensor((y - y.mean()) / y.std())
    saved = [0]

    def pack(t):
        saved[0] += t.numel() * t.element_size()
        return t

    steps, loss = 0, 0.0
    start = time.perf_counter()
    for _ in range(EPOCHS):
        for s in range(ROWS - L - HZ + 1):
            window = z[s:s + L]
            target = (z[s + L:s + L + HZ] - z[s + L - 1]).T
            saved[0] = 0
            with torch.autograd.graph.saved_tensors_hooks(pack, lambda t: t):
                out = model(window, s)
                err = ((out - target) ** 2).mean()
            opt.zero_grad()
            err.backward()
            opt.step()
            loss, steps = err.item(), steps + 1
    seconds = (time.perf_counter() - start) / steps
    # One-step in-sample fits in target units, as ours reports them.
    with torch.no_grad():
        fits = np.array([(model(z[m - L:m], m - L)[:, 0] + z[m - 1]).numpy() for m in range(L, ROWS)])
    fits = fits * y.std() + y.mean()
    return seconds, float(np.mean((fits - y[L:]) ** 2)), saved[0]



for line in sys.stdin:
    req = json.loads(line)
    y = np.array(req["y"])
    seconds, mse, saved = torch_fit(req["profile"], req["n"], (req["indptr"], req["indices"], req["data"]), y,
                                    req["rows"])
    print(json.dumps({"seconds": seconds, "mse": mse, "saved_bytes": saved}), flush=True)
