import ast
import importlib
import inspect
import json
import os
import subprocess
import sys
import textwrap

import pytest

from venlora import _native

from interface_data import FAMILY, FUNCTIONS, ORDER, _families

# The prose after a signature line, where a function has any.
DOCS = {f["name"]: f["doc"].strip() for family in _families() for f in family.get("function", []) if "doc" in f}

# Families whose bodies are still to come register only the names listed for
# them here; every other family registers all of its own.
UNBUILT_FAMILIES = {"deep", "geo_st", "graph", "neural"}
# One name per line, so that families landing side by side merge cleanly.
BUILT_IN_UNBUILT_FAMILIES = {
    "DCRNNForecaster",
    "GraphSageEncoder",
    "GraphTemporalFrame",
    "GraphWaveNetForecaster",
    "HeteroGraphSageEncoder",
    "HinSageEncoder",
    "LaneNeuralPanelForecaster",
    "MarketPanelFrame",
    "MarketStructureForecaster",
    "NBeatsForecaster",
    "NHiTSForecaster",
    "NeuralPanelForecaster",
    "NeuralEmbeddingFeatures",
    "Node2VecEncoder",
    "PaperGraphTransformerForecaster",
    "PropagationDelayGraphForecaster",
    "STAEformerForecaster",
    "StandaloneGraphSageLinkPredictor",
    "StandaloneHeteroGraphSageLinkPredictor",
    "StandaloneHinSageLinkPredictor",
    "StandaloneNode2VecLinkPredictor",
    "StandaloneGraphSageRegressor",
    "StandaloneHeteroGraphSageRegressor",
    "StandaloneHinSageRegressor",
    "StandaloneNeuralEmbeddingRegressor",
    "StandaloneNode2VecRegressor",
    "deep_available_backends_value",
    "deep_backend_dispatch_report_value",
    "deep_choice_set_transformer_report_value",
    "deep_constrained_decision_select_value",
    "deep_temporal_entity_fit_value",
    "deep_temporal_entity_predict_value",
    "deep_event_outcome_fit_value",
    "deep_event_outcome_predict_value",
    "deep_response_curve_fit_value",
    "deep_response_curve_predict_value",
    "deep_service_residual_fit_value",
    "deep_service_residual_predict_value",
    "deep_directional_pair_fit_value",
    "deep_directional_pair_predict_artifact_value",
    "deep_directional_pair_predict_value",
    "deep_graph_neural_operator_predict_value",
    "deep_neural_operator_synthetic_benchmark_value",
    "graph_compute_directional_features",
    "graph_materialize_source_target_pair_nodes",
    "graph_st_available_backends_value",
    "graph_validate_directed_metapath",
}
REGISTERED = [n for n in ORDER if FAMILY[n] not in UNBUILT_FAMILIES or n in BUILT_IN_UNBUILT_FAMILIES]
REGISTERED_FUNCTIONS = [n for n in REGISTERED if n in FUNCTIONS]


def python_signature(params):
    """The signature text Python prints for a declared parameter list."""
    args = ast.parse(f"def f({params}): pass").body[0].args
    defaults = [inspect.Parameter.empty] * (len(args.args) - len(args.defaults))
    defaults += [ast.literal_eval(d) for d in args.defaults]
    return str(inspect.Signature([inspect.Parameter(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=d)
                                  for a, d in zip(args.args, defaults)]))


def test_all_lists_registered_names_in_registration_order():
    assert len(ORDER) == 224 and ORDER[0] == "model_manifest_json" and ORDER[-1] == "deep_neural_operator_synthetic_benchmark_value"
    assert _native.__all__ == REGISTERED
    assert all(isinstance(n, str) and hasattr(_native, n) for n in _native.__all__)
    assert _native.__doc__ == ""


@pytest.mark.parametrize("name", REGISTERED_FUNCTIONS)
def test_signatures_and_docs(name):
    fn = getattr(_native, name)
    assert str(inspect.signature(fn)) == python_signature(FUNCTIONS[name])
    assert fn.__doc__ == DOCS.get(name)
    assert fn.__module__ == "venlora._native"
    assert fn.__name__ == name


def test_reimport_returns_the_cached_module():
    first = sys.modules["venlora._native"]
    del sys.modules["venlora._native"]
    again = importlib.import_module("venlora._native")
    assert again is first
    assert importlib.import_module("venlora._native") is first


def test_no_argument_function_refuses_arguments():
    with pytest.raises(TypeError):
        _native.model_manifest_json(1)


def test_manifest_text():
    text = _native.model_manifest_json()
    assert text is not _native.model_manifest_json()
    assert len(text.encode()) == 2803 and text.count("\n") == 17
    assert text.startswith("[\n  {") and text.endswith("}\n]")
    assert text.replace("\n  ", "").count(" ") == 0
    entries = json.loads(text)
    assert len(entries) == 16
    for e in entries:
        assert list(e) == ["key", "tier", "backend", "task", "artifact_version", "dependencies", "evidence_level"]
        assert e["artifact_version"] == 2
    native = [e for e in entries if e["backend"] == "native_core"]
    assert len(native) == 5
    assert all(e["tier"] == "stable" and e["evidence_level"] == "real_data" for e in native)
    assert entries[8]["dependencies"] == ["libpysal", "spreg"]
    assert entries[5] == {
        "key": "graph.dcrnn", "tier": "experimental", "backend": "python_orchestration",
        "task": "forecasting", "artifact_version": 2, "dependencies": ["torch"],
        "evidence_level": "experimental_only",
    }


def run_python(code):
    return subprocess.run([sys.executable, "-W", "error", "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)


def test_free_threaded_import_keeps_the_gil_disabled():
    if not hasattr(sys, "_is_gil_enabled") or sys._is_gil_enabled():
        pytest.skip("regular interpreter")
    r = run_python("""
        import sys, venlora
        assert not sys._is_gil_enabled()
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok" and "GIL" not in r.stderr


def test_sub_interpreter_import_is_refused():
    r = run_python("""
        import venlora
        import _interpreters as interpreters
        try:
            interp = interpreters.create("legacy")  # shares the GIL: our own check answers
        except Exception:
            interp = interpreters.create()
        try:
            err = interpreters.exec(interp, "import venlora._native")
        finally:
            interpreters.destroy(interp)
        print(err.type.__name__, err.msg)
    """)
    if "No module named '_interpreters'" in r.stderr:
        pytest.skip("no sub-interpreter support module")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("ImportError ")


# ---- the package version ----------------------------------------------------

def test_version_is_the_installed_distributions():
    import importlib.metadata
    import tomllib
    from pathlib import Path

    import venlora

    try:
        expected = importlib.metadata.version("venlora")
    except importlib.metadata.PackageNotFoundError:  # run from the source tree
        root = Path(__file__).resolve().parents[2]
        expected = tomllib.loads((root / "pyproject.toml").read_text())["project"]["version"]
    assert venlora.__version__ == expected


def test_version_comes_from_the_metadata_when_a_distribution_is_installed(tmp_path):
    # A distribution's metadata ahead of the tree on the path stands for an
    # installed wheel: the package reports its version, not the tree's.
    info = tmp_path / "venlora-9.8.7.dist-info"
    info.mkdir()
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: venlora\nVersion: 9.8.7\n")
    code = "import importlib.metadata, venlora; print(venlora.__version__, importlib.metadata.version('venlora'))"
    path = os.pathsep.join(p for p in (str(tmp_path), os.environ.get("PYTHONPATH")) if p)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": path})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["9.8.7", "9.8.7"]
