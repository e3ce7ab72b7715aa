"""The interface data files and the generator that turns them into the binding tables."""

import importlib.util
import shutil

import pytest

from interface_data import INTERFACE

spec = importlib.util.spec_from_file_location("interface_generate", INTERFACE / "generate.py")
generate = importlib.util.module_from_spec(spec)
spec.loader.exec_module(generate)


def test_every_name_belongs_to_one_family_and_is_in_the_order():
    order, families, owner = generate.load(INTERFACE)
    assert sorted(order) == sorted(owner)
    for family, data in families.items():
        for cls in data.get("class", []):
            for c in cls["callables"]:
                assert c["kind"] in generate.KINDS, (cls["name"], c["name"])
                assert c["borrow"] in ("shared", "exclusive"), (cls["name"], c["name"])
                takes_params = c["kind"] in ("method", "classmethod", "staticmethod")
                assert ("params" in c) == takes_params, (cls["name"], c["name"])


def test_generated_constants_follow_the_signature():
    out = generate.generate(INTERFACE, None)
    booster = out["booster.hpp"]
    # Position and default of a constructor parameter, a None default, a required one.
    assert "static constexpr DefaultArg<std::string_view> loss{5, \"l2\"};" in booster
    assert "static constexpr NoneDefaultArg splitters{9};" in booster
    assert "struct VenloraRegressor_fit {\n  static constexpr RequiredArg x{0};" in booster


BAD = [
    # (what is wrong, file, text to append, message)
    ("a name in two families", "prob.toml", '\n[[function]]\nname = "wrmsse_value"\nparams = "x"\n',
     "wrmsse_value is declared by"),
    ("a name missing from the order", "prob.toml", '\n[[function]]\nname = "prob_new_value"\nparams = "x"\n',
     "not in registration_order.toml: ['prob_new_value']"),
    ("a default without a constant form", "prob.toml", None, "has no constant form"),
    ("a repeated parameter", "prob.toml", None, "bad or repeated parameter 'x'"),
]


@pytest.mark.parametrize("what, file, extra, message", BAD, ids=[b[0] for b in BAD])
def test_generator_refuses_inconsistent_data(tmp_path, what, file, extra, message):
    data = tmp_path / "interface"
    shutil.copytree(INTERFACE, data, ignore=shutil.ignore_patterns("*.py", "__pycache__"))
    path = data / file
    text = path.read_text()
    if extra is not None:
        path.write_text(text + extra)
    elif "constant" in what:
        path.write_text(text.replace('params = "actual, prediction, quantile, backend=None, sample_weight=None"',
                                     'params = "actual, prediction, quantile=[0.5]"'))
    else:
        path.write_text(text.replace('params = "actual, prediction, quantile, backend=None, sample_weight=None"',
                                     'params = "x, x"'))
    assert path.read_text() != text
    with pytest.raises(generate.InterfaceError) as err:
        generate.generate(data, None)
    assert message in str(err.value)
