"""A plain-Python run of the directional pair forecaster written from its
description: the text digest, pair buckets, row expansion, the shrinkage
effects and the pair embedding network's row-by-row AdamW training, for the
value tests."""
import math

M64 = (1 << 64) - 1


def digest(text):
    data = text.encode()
    d = 0x14650FB0739D0383
    for c in data:
        d = ((d ^ c) * 0x100000001B3) & M64
    return d ^ len(set(data))


def bucket(source, target, count):
    if count < 2:
        return 0
    return digest(f"{source}->{target}") % (count - 1) + 1


def unit(text):
    return float(digest(text)) * 2.0 ** -64


def plain_sum(values):
    total = 0.0
    for v in values:
        total += v
    return total


def lcg(z):
    return (z * 6364136223846793005 + 1442695040888963407) & M64


def days(row):
    return row["timestamp"] / 86400.0 if row.get("timestamp") is not None else 0.0


def day_scale(rows):
    """The population deviation of the day value over the training rows
    (the first 4n/5 from 12 rows on, else all), 1 for a deviation of 0."""
    n = len(rows)
    train = [days(r) for r in rows[:4 * n // 5 if n >= 12 else n]]
    mean = plain_sum(train) / len(train)
    sd = math.sqrt(plain_sum((g - mean) * (g - mean) for g in train) / len(train))
    return sd if sd > 0 and math.isfinite(sd) else 1.0


def expand(rows, architecture, scale=None):
    """The rows as the network sees them; the day value is divided by
    `scale`, by default the fit's own (day_scale of these rows)."""
    if architecture == "pair_temporal_ssm" and scale is None:
        scale = day_scale(rows)
    out = []
    for r in rows:
        f = list(r["features"])
        if architecture == "pair_temporal_ssm":
            g = days(r)
            f += [g / scale, math.sin(g / 7.0), math.cos(g / 7.0), math.sin(g / 30.0)]
        elif architecture == "pair_regime_moe":
            own = r["features"]
            f += [unit(r["source_id"]), unit(r["target_id"]), unit(f"{r['source_id']}->{r['target_id']}"),
                  plain_sum(abs(v) for v in own) / len(own) if own else 0.0,
                  1.0 if r["source_id"] == r["target_id"] else 0.0]
        out.append(dict(r, features=f))
    return out


def shrinkage(rows):
    """Source effects on the residual around the mean, target effects on what
    the sources leave, pair effects on what both leave, then the slopes."""
    n = len(rows)
    w = len(rows[0]["features"])
    means = [plain_sum(r["features"][k] for r in rows) / n for k in range(w)]
    ybar = plain_sum(r["target"] for r in rows) / n
    keyed = [(f"{r['source_id']}->{r['target_id']}", r["source_id"], r["target_id"]) for r in rows]
    left = [r["target"] - ybar for r in rows]
    effects = [None, None, None]
    for slot, shrink in ((1, 4.0), (2, 4.0), (0, 2.0)):
        sums, counts = {}, {}
        for e, keys in zip(left, keyed):
            k = keys[slot]
            sums[k] = sums.get(k, 0.0) + e
            counts[k] = counts.get(k, 0) + 1
        effects[slot] = {k: sums[k] / (counts[k] + shrink) for k in sums}
        left = [e - effects[slot][keys[slot]] for e, keys in zip(left, keyed)]
    lbar = plain_sum(left) / max(n, 1)
    slopes = []
    for k in range(w):
        a = plain_sum((e - lbar) * (r["features"][k] - means[k]) for e, r in zip(left, rows))
        q = plain_sum((r["features"][k] - means[k]) * (r["features"][k] - means[k]) for r in rows)
        slopes.append(a / (1e-9 + q) if q > 0 else 0.0)
    return effects, means, slopes, ybar


def init(rows_n, cols, seed):
    z = seed
    scale = 1.0 / math.sqrt(max(cols, 1))
    out = []
    for _ in range(rows_n):
        row = []
        for _ in range(cols):
            z = lcg(z)
            u = (z >> 11) * 2.0 ** -53
            row.append(((2.0 * u - 1.0) * scale) * 0.1)
        out.append(row)
    return out


class Adam:
    def __init__(self, n, lr, wd):
        self.m = [0.0] * n
        self.v = [0.0] * n
        self.q = 0
        self.passes = 0
        self.lr = lr
        self.wd = wd

    def __call__(self, p, g):
        q = self.q
        self.q += 1
        if self.q == len(self.m):
            self.q = 0
            self.passes += 1
        g = min(max(g, -10.0), 10.0)
        self.m[q] = 0.9 * self.m[q] + 0.09999999999999998 * g
        self.v[q] = 0.999 * self.v[q] + (0.0010000000000000009 * g) * g
        P = max(self.passes, 1)
        return p * (1.0 - self.lr * self.wd) - (self.m[q] / (1.0 - 0.9 ** P)) * self.lr / (
            math.sqrt(self.v[q] / (1.0 - 0.999 ** P)) + 1e-8)


def forward(net, s, t, b, c, E):
    src, tgt, bk = net["src"][s], net["tgt"][t], net["bucket"][b]
    x = src + tgt + bk + [src[l] - tgt[l] for l in range(E)] + [src[l] * tgt[l] for l in range(E)]
    if net["proj"]:
        x += [plain_sum(c[k] * net["proj"][k][m] for k in range(len(c))) for m in range(E)]
    a = []
    y = net["b"]
    for j, wj in enumerate(net["hw"]):
        a.append(math.tanh(plain_sum(wj[k] * x[k] for k in range(len(x))) + net["hb"][j]))
        y += a[j] * net["ow"][j]
    return x, a, y


def fit_network(rows, E=4, B=64, H=12, epochs=700, lr=0.018, wd=0.0001, clip=1.0, rounds=80, seed=0):
    n = len(rows)
    w = len(rows[0]["features"])
    means = [plain_sum(r["features"][k] for r in rows) / n for k in range(w)]
    ybar = plain_sum(r["target"] for r in rows) / n
    smap, tmap = {"__unknown__": 0}, {"__unknown__": 0}
    for r in rows:
        smap.setdefault(r["source_id"], len(smap))
        tmap.setdefault(r["target_id"], len(tmap))
    if n >= 12:
        train, ev = list(range(4 * n // 5)), list(range(4 * n // 5, n))
    else:
        train, ev = list(range(n)), list(range(n))
    # Trained on (y - ybar) / sd, sd that of the training rows' targets
    # (population, about their own mean; 1 for a sd of 0).
    train_mean = plain_sum(rows[i]["target"] for i in train) / len(train)
    sd = math.sqrt(plain_sum((rows[i]["target"] - train_mean) ** 2 for i in train) / len(train))
    sd = sd if sd > 0 and math.isfinite(sd) else 1.0
    I = 5 * E + (E if w else 0)
    net = {"src": init(len(smap), E, seed ^ 0x51), "tgt": init(len(tmap), E, seed ^ 0x71),
           "bucket": init(B, E, seed ^ 0x91), "proj": init(w, E if w else 0, seed ^ 0xB1),
           "hw": init(H, I, seed ^ 0xD1), "ow": init(1, H, seed ^ 0xF1)[0], "hb": [0.0] * H, "b": 0.0}
    N = E * (len(smap) + len(tmap) + B) + (E if w else 0) * w + H * (I + 2) + 1
    adam = Adam(N, lr, wd)
    index = [(smap[r["source_id"]], tmap[r["target_id"]], bucket(r["source_id"], r["target_id"], B),
              [r["features"][k] - means[k] for k in range(w)], (r["target"] - ybar) / sd) for r in rows]

    def evaluate(ids, target=lambda i: index[i][4]):
        return plain_sum((forward(net, *index[i][:4], E)[2] - target(i)) ** 2 for i in ids) / max(len(ids), 1)

    best, stale = math.inf, 0
    for e in range(max(epochs, 1)):
        order = list(train)
        z = e ^ (seed ^ 0x9E3779B97F4A7C15)
        for k in range(len(order), 1, -1):
            z = lcg(z)
            j = z % k
            order[k - 1], order[j] = order[j], order[k - 1]
        for i in order:
            s, t, b, c, y = index[i]
            x, a, yhat = forward(net, s, t, b, c, E)
            g = min(max(2.0 * (yhat - y), -clip), clip)
            v0 = list(net["ow"])
            net["b"] = adam(net["b"], g)
            deltas = []
            for j in range(H):
                net["ow"][j] = adam(net["ow"][j], g * a[j])
                d = v0[j] * g * (1.0 - a[j] * a[j])
                deltas.append(d)
                net["hb"][j] = adam(net["hb"][j], d)
                for k in range(I):
                    net["hw"][j][k] = adam(net["hw"][j][k], d * x[k])
            dx = [plain_sum((1.0 - a[j] * a[j]) * (v0[j] * g) * net["hw"][j][k] for j in range(H)) for k in range(I)]
            sig, tau = list(net["src"][s]), list(net["tgt"][t])
            for l in range(E):
                net["src"][s][l] = adam(net["src"][s][l], dx[l] + dx[3 * E + l] + tau[l] * dx[4 * E + l])
                net["tgt"][t][l] = adam(net["tgt"][t][l], dx[E + l] - dx[3 * E + l] + sig[l] * dx[4 * E + l])
                net["bucket"][b][l] = adam(net["bucket"][b][l], dx[2 * E + l])
            for k in range(w):
                for m in range(E):
                    net["proj"][k][m] = adam(net["proj"][k][m], dx[5 * E + m] * c[k])
        loss = evaluate(ev)
        if best > loss + 1e-10:
            best, stale = loss, 0
        else:
            stale += 1
            if stale >= rounds:
                break
    # The stored output layer is in the target's units.
    net["ow"] = [v * sd for v in net["ow"]]
    net["b"] = net["b"] * sd + ybar
    rmse = math.sqrt(evaluate(range(n), lambda i: rows[i]["target"]))
    return net, smap, tmap, means, ybar, rmse
