"""Graph transformer fits that several tests read, in one file or in several:
each recipe is fitted once a process, from a fresh model, and only read
after. A test that would change a model fits its own."""

import os
import sys
import tempfile

import numpy as np

from venlora import _native

_FITS = {}


def shared_fit(profile, settings, frame_recipe, build_frame):
    """The fit of a fresh `profile` model with `settings` on `build_frame()`,
    and the progress lines it wrote to stderr. `frame_recipe` names that frame
    in full (its builder and every argument): it keys the fit with the profile
    and the settings."""
    key = (profile, tuple(sorted(settings.items())), frame_recipe)
    if key not in _FITS:
        model = _native.PaperGraphTransformerForecaster(profile, **settings)
        frame = build_frame()
        _FITS[key] = model, _fit_and_read_stderr(model, frame)
    return _FITS[key]


def _fit_and_read_stderr(model, frame):
    # The lines are the fit's own: a test that reads them gets them however
    # often the fit is read, and whichever test made it.
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 2)
        try:
            model.fit(frame)
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        sink.seek(0)
        return sink.read().decode()


def chain_frame(y, horizon, frequency, **masks):
    """y's nodes on a chain, each row listing the nodes beside it, weights 1."""
    n = y.shape[1]
    indptr, indices = [0], []
    for i in range(n):
        indices += [j for j in (i - 1, i + 1) if 0 <= j < n]
        indptr.append(len(indices))
    return _native.GraphTemporalFrame.from_numpy([f"n{i}" for i in range(n)], list(range(y.shape[0])), y, indptr,
                                                 indices, [1.0] * len(indices), horizon, frequency, **masks)


def hourly_chain_fit(profile, y, settings, **masks):
    """The shared fit on y's nodes on a chain (each row listing the nodes
    beside it, weights 1), hourly, one step ahead, with these masks: the frame
    that the masks' tests and the bounds page build alike."""
    y = np.asarray(y, dtype=float)
    recipe = ("hourly chain, one step", y.shape, y.tobytes(),
              tuple((name, mask.shape, mask.tobytes()) for name, mask in sorted(masks.items())))

    def build():
        return chain_frame(y, 1, "hourly", **masks)

    return shared_fit(profile, settings, recipe, build)[0]
