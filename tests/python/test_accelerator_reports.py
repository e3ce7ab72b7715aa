"""The capability document, the dispatch report and the workload decision."""
import json

import pytest

OPERATIONS = ["vector_dispatch", "affine", "dense", "pair_scoring", "pairwise_distance", "csr_diffusion",
              "csr_diffusion_backward", "csr_row_softmax", "csr_row_softmax_backward", "adamw", "layer_norm",
              "scalar_graph", "scalar_graph_training", "tanh_mlp_training"]


def available(native):
    doc = json.loads(native.accelerator_capabilities_value())
    return [e["backend"] for e in doc["backends"] if e["available"]]


def test_capability_document_is_byte_exact(native):
    ops = ",".join(f'"{o}"' for o in OPERATIONS)
    # The machine's adapter decides "webgpu"; DirectML needs Direct3D 12.
    webgpu = json.loads(native.accelerator_dispatch_report_value("cpu", 1))["len"] == 1 and "webgpu" in available(native)
    entries = [f'{{"available":{"true" if name == "cpu" or (name == "webgpu" and webgpu) else "false"},'
               f'"backend":"{name}","operations":[{ops}]}}'
               for name in ["cpu", "cuda", "rocm", "metal", "directml", "webgpu"]]
    assert native.accelerator_capabilities_value() == '{"backends":[' + ",".join(entries) + "]}"
    with pytest.raises(TypeError):
        native.accelerator_capabilities_value(None)


@pytest.mark.parametrize("kwargs, length, checksum", [
    ({}, 4096, 16773120.0),
    ({"len": 0}, 1, 0.0),
    ({"backend": "CPU", "len": 3}, 3, 6.0),
])
def test_dispatch_report_fields_in_order(native, kwargs, length, checksum):
    text = native.accelerator_dispatch_report_value(**kwargs)
    report = json.loads(text)
    assert list(report) == ["requested", "selected", "operation", "len", "checksum", "expected_checksum",
                            "elapsed_ms", "accelerated"]
    requested = "cpu" if "backend" in kwargs else "auto"
    prefix = (f'{{"requested":"{requested}","selected":"cpu","operation":"vector_add_f32","len":{length},'
              f'"checksum":{checksum!r},"expected_checksum":{float((length - 1) * length)!r},"elapsed_ms":')
    assert text.startswith(prefix) and text.endswith(',"accelerated":false}')
    assert report["checksum"] == checksum and report["elapsed_ms"] >= 0.0


def test_dispatch_report_shows_single_precision_rounding_beyond_two_to_the_24(native):
    report = json.loads(native.accelerator_dispatch_report_value("cpu", 2**25 + 3))
    n = 2**25 + 3
    assert report["len"] == n and report["expected_checksum"] == float((n - 1) * n)
    assert report["checksum"] != report["expected_checksum"]


PROBE_BOUND = 2**26


def test_dispatch_report_runs_up_to_its_bound_and_refuses_beyond(native):
    report = json.loads(native.accelerator_dispatch_report_value("cpu", PROBE_BOUND))
    assert report["len"] == PROBE_BOUND and report["expected_checksum"] == float((PROBE_BOUND - 1) * PROBE_BOUND)
    for length in (PROBE_BOUND + 1, 2**40, 2**64 - 1):
        with pytest.raises(ValueError) as info:
            native.accelerator_dispatch_report_value("cpu", length)
        assert str(info.value) == f"invalid argument: dispatch probe len must be at most {PROBE_BOUND}, got {length}"
    # The backend is resolved first.
    with pytest.raises(ValueError, match="^invalid argument: unknown compute backend nope"):
        native.accelerator_dispatch_report_value("nope", 2**40)


@pytest.mark.parametrize("call, exc, text", [
    (dict(len=None), TypeError, "argument 'len': "),
    (dict(len=-1), OverflowError, None),
    (dict(backend=3), TypeError, "argument 'backend': "),
    (dict(backend="cuda"), ValueError,
     "invalid argument: requested compute backend cuda is not available in this build; available backends: "),
    (dict(backend=" cpu"), ValueError,
     "invalid argument: unknown compute backend  cpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"),
])
def test_dispatch_report_refusals(native, call, exc, text):
    with pytest.raises(exc) as info:
        native.accelerator_dispatch_report_value(**call)
    if text is not None:
        assert str(info.value).startswith(text)


def test_workload_decision_text_keeps_a_null_reason(native):
    assert native.accelerator_workload_decision_value(None, "dense", 20000, 16384) == (
        '{"requested":"auto","selected":"cpu","executed":"cpu","operation":"dense","workload_size":20000,'
        '"minimum_accelerated_size":16384,"accelerated":false,"fallback_reason":null}')
    assert native.accelerator_workload_decision_value("Cpu", "tanh_mlp_training", 0, 0) == (
        '{"requested":"cpu","selected":"cpu","executed":"cpu","operation":"tanh_mlp_training","workload_size":0,'
        '"minimum_accelerated_size":0,"accelerated":false,"fallback_reason":null}')


EXPECTED_LIST = ", ".join(OPERATIONS)


@pytest.mark.parametrize("args, exc, text", [
    (("cpu", "Dense", 1, 1), ValueError, f'unknown accelerator operation "Dense"; expected one of {EXPECTED_LIST}'),
    # The operation is checked before the backend name.
    (("nope", 'a"b\\c\nd\te\x01', 1, 1), ValueError,
     f'unknown accelerator operation "a\\"b\\\\c\\nd\\te\\u0001"; expected one of {EXPECTED_LIST}'),
    (("metal", "dense", 1, 1), ValueError,
     "invalid argument: requested compute backend metal is not available in this build; available backends: "),
    (("cpu", 7, 1, 1), TypeError, "argument 'operation': "),
    ((1, "dense", 1, 1), TypeError, "argument 'backend': "),
    (("cpu", "dense", -1, 1), OverflowError, None),
    (("cpu", "dense", 1.5, 1), TypeError, "argument 'workload_size': "),
])
def test_workload_decision_refusals(native, args, exc, text):
    with pytest.raises(exc) as info:
        native.accelerator_workload_decision_value(*args)
    if text is not None:
        assert str(info.value).startswith(text)
    if exc is ValueError:
        # A refusal of an unavailable backend ends with the machine's list.
        listed = ", ".join(available(native)) if text.endswith("available backends: ") else ""
        assert str(info.value) == text + listed
    with pytest.raises(TypeError):
        native.accelerator_workload_decision_value(operation="dense", workload_size=1, minimum_accelerated_size=1)
