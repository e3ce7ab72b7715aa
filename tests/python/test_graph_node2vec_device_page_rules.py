"""What docs/graph.md says of Node2Vec trained on an accelerator: batches of
Adam steps instead of the CPU's one step per example, so its embeddings are its
own, while the links, the communities and the regressor's error they serve hold
on both back ends."""

import math
import re
import time
from functools import lru_cache
from pathlib import Path

import numpy as np
import pytest

import venlora
from machine_backends import available_backends

PAGE = re.sub(r"\s+", " ", (Path(__file__).resolve().parents[2] / "docs" / "graph.md").read_text(encoding="utf-8"))
NODES = 40
SETTINGS = dict(dim=4, walks_per_node=2, walk_length=8, window_size=3, epochs=2, learning_rate=0.1)
SEEDS = range(1, 6)
webgpu = pytest.mark.skipif("webgpu" not in available_backends(), reason="no WebGPU device")


@lru_cache(maxsize=None)
def two_communities():
    """Two communities of 20 nodes (edge probability 0.3 inside, 0.02 across,
    `default_rng(0)`); a fifth of the edges held out, the rest stored both ways."""
    rng = np.random.default_rng(0)
    community = (np.arange(NODES) >= NODES // 2).astype(int)
    once = [(i, j) for i in range(NODES) for j in range(i + 1, NODES)
            if rng.random() < (0.3 if community[i] == community[j] else 0.02)]
    order = rng.permutation(len(once))
    cut = len(once) // 5
    held, kept = [once[k] for k in order[:cut]], [once[k] for k in order[cut:]]
    absent = [(i, j) for i in range(NODES) for j in range(i + 1, NODES) if (i, j) not in set(once)]
    return community, kept + [(j, i) for i, j in kept], held, absent


def auc(positive, negative):
    positive, negative = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float((positive > negative).mean() + 0.5 * (positive == negative).mean())


def link_scores(embeddings, pairs):
    """The link predictor's score: the logistic of the embeddings' dot product."""
    return [1 / (1 + math.exp(-float(embeddings[i] @ embeddings[j]))) for i, j in pairs]


def read_out(embeddings, community):
    """The share of nodes the sign of the first principal component puts with their community."""
    centred = embeddings - embeddings.mean(0)
    side = (centred @ np.linalg.svd(centred, full_matrices=False)[2][0] > 0).astype(int)
    return max((side == community).mean(), (side != community).mean())


@lru_cache(maxsize=None)
def trained(backend, seed=1):
    community, edges, held, absent = two_communities()
    start = time.perf_counter()
    encoder = venlora.Node2VecEncoder(backend=backend, seed=seed, **SETTINGS)
    embeddings = np.array(encoder.fit(NODES, edges))
    seconds = time.perf_counter() - start
    return embeddings, auc(link_scores(embeddings, held), link_scores(embeddings, absent)), \
        read_out(embeddings, community), seconds


def regressor_error(backend, seed):
    """The Node2Vec regressor learns community + 0.1 N(0, 1) (`default_rng(1)`) on
    the even nodes; its RMSE against the community on the odd ones."""
    community, edges, _, _ = two_communities()
    target = community + 0.1 * np.random.default_rng(1).standard_normal(NODES)
    train, test = np.arange(0, NODES, 2), np.arange(1, NODES, 2)
    regressor = venlora.StandaloneNode2VecRegressor(backend=backend, seed=seed, **SETTINGS)
    regressor.fit(NODES, edges, train.tolist(), target[train].tolist())
    return float(np.sqrt(np.mean((np.array(regressor.predict(test.tolist())) - community[test]) ** 2)))


def test_the_link_predictor_scores_the_encoders_embeddings():
    community, edges, held, _ = two_communities()
    links = venlora.StandaloneNode2VecLinkPredictor(seed=1, **SETTINGS)
    links.fit(NODES, edges)
    assert links.predict_scores(held) == pytest.approx(link_scores(trained("cpu")[0], held), abs=1e-6)


@webgpu
def test_node2vec_on_the_device_serves_what_the_cpus_embeddings_serve():
    cpu, device = trained("cpu"), trained("webgpu")
    spread = np.sqrt(((cpu[0] - cpu[0].mean(0)) ** 2).mean())
    apart = float(np.sqrt(((device[0] - cpu[0]) ** 2).mean()) / spread)
    errors = {backend: [regressor_error(backend, seed) for seed in SEEDS] for backend in ("cpu", "webgpu")}
    stated = (f"WebGPU embeddings' coordinates lie a root mean square of {apart:.1f} times the CPU embeddings' "
              f"spread about their mean from the CPU's, while what they serve holds: the held-out link AUC is "
              f"{device[1]:.2f} against {cpu[1]:.2f}, and the sign of the first principal component puts "
              f"{device[2]:.0%} of the nodes with their community on both. The Node2Vec regressor's error moves with "
              f"the seed on either back end: trained on community + 0.1 N(0, 1) (`default_rng(1)`) at the even "
              f"nodes, over seeds 1 to 5 its RMSE on the odd nodes is {min(errors['cpu']):.2f} to "
              f"{max(errors['cpu']):.2f} on the CPU and {min(errors['webgpu']):.2f} to {max(errors['webgpu']):.2f} "
              f"on WebGPU").replace("%", " %")
    assert stated in PAGE, stated
    assert cpu[2] == device[2] == 1.0
    # The device fit is the device's own, not the CPU's run again.
    assert not np.array_equal(cpu[0], device[0])
    # Software Vulkan runs each batch's Adam step as its own dispatch; the
    # CPU's time is the least of three fits, clear of a pause.
    _, edges, _, _ = two_communities()
    cpu_seconds = []
    for _ in range(3):
        start = time.perf_counter()
        venlora.Node2VecEncoder(backend="cpu", seed=1, **SETTINGS).fit(NODES, edges)
        cpu_seconds.append(time.perf_counter() - start)
    assert device[3] > 100 * min(cpu_seconds), (device[3], cpu_seconds)
    assert "the device fit is hundreds of times slower" in PAGE


@webgpu
def test_a_fit_below_the_device_threshold_trains_on_the_cpu():
    ring = [(i, (i + 1) % 12) for i in range(12)] + [((i + 1) % 12, i) for i in range(12)]
    small = dict(dim=4, walks_per_node=1, walk_length=6, window_size=2, epochs=1, seed=1)
    cpu, device = (venlora.Node2VecEncoder(backend=b, **small).fit(12, ring) for b in ("cpu", "webgpu"))
    assert cpu == device
