"""The module's interface as the tests see it, read from the same data files
the binding tables are generated from (interface/*.toml)."""

import tomllib
from pathlib import Path

INTERFACE = Path(__file__).resolve().parents[2] / "interface"
_KINDS = {"method": "Method", "noargs": "NoArgsMethod", "classmethod": "ClassMethod", "staticmethod": "StaticMethod"}


def _files():
    for path in sorted(INTERFACE.glob("*.toml")):
        if path.stem != "registration_order":
            yield path.stem, tomllib.loads(path.read_text())


def _families():
    for _, family in _files():
        yield family


# The fixed order of the module's names: functions and classes interleaved.
ORDER = tomllib.loads((INTERFACE / "registration_order.toml").read_text())["order"]

# The family (interface file) declaring each function and class.
FAMILY = {item["name"]: stem for stem, family in _files() for kind in ("function", "class")
          for item in family.get(kind, [])}

# Every function with its signature's parameter list.
FUNCTIONS = {f["name"]: f.get("params", "") for family in _families() for f in family.get("function", [])}

# Every class with its constructor signature (None: no constructor), its
# methods as (name, kind, params, exclusive) and its getters, in table order.
CLASSES = {
    c["name"]: {
        "constructor": c.get("constructor"),
        "methods": [(k["name"], _KINDS[k["kind"]], k.get("params", ""), k["borrow"] == "exclusive")
                    for k in c["callables"] if k["kind"] != "getter"],
        "getters": [k["name"] for k in c["callables"] if k["kind"] == "getter"],
    }
    for family in _families() for c in family.get("class", [])
}
