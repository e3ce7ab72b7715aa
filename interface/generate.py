"""Writes the binding's interface tables from the data files beside it.

    generate.py <interface dir> <output dir>

Outputs (each rewritten only when its text changes, so editing one family's
file recompiles only the bodies of that family):
  tables.cpp          the function, class and callable rows and the registration order
  <family>.hpp        per family: the callable identifiers bodies register under
                      (ids::<Class>::<callable>, ids::<function>) and, per callable
                      with parameters, the named argument positions with their
                      defaults as typed constants (args::<Class>_<callable>, args::<function>),
                      which each class's identifiers also name (ids::<Class>::<callable>_args,
                      ::new_args) beside its thread_bound flag

    generate.py --stub <interface dir> <stub file>
    generate.py --summaries <interface dir>

The first writes python/venlora/_native.pyi, the typed stub editors and type
checkers read (tests/python/test_stubs.py holds it to the module and to the
data); the second prints each family's classes and functions with their
one-line descriptions. The keys only these read (`summary`, `returns`, `types`
and a family's `[parameters]`) never reach the C++ tables: the module's
`__doc__` and `__text_signature__` texts stay those of `doc` and `params`.
Standard library only (tomllib: Python 3.11+).
"""

import keyword
import pathlib
import re
import sys
import tomllib

KINDS = {"method": "Method", "noargs": "NoArgsMethod", "classmethod": "ClassMethod",
         "staticmethod": "StaticMethod", "getter": "Getter"}
ID_TYPES = {"method": "MethodId", "classmethod": "MethodId", "staticmethod": "MethodId",
            "noargs": "NoArgsMethodId", "getter": "GetterId"}
CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template this
thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor
xor_eq""".split())


class InterfaceError(Exception):
    pass


def split_params(text):
    """The parameters of a signature line, split at top-level commas."""
    out, cur, quote = [], "", None
    for ch in text:
        if quote:
            cur += ch
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
            cur += ch
        elif ch == ",":
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def cpp_name(name):
    return name + "_" if name in CPP_KEYWORDS else name


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def cpp_default(default, where):
    """The typed constant of one default, as C++ (type, value)."""
    if default == "None":
        return None
    if default in ("True", "False"):
        return "bool", default.lower()
    if len(default) >= 2 and default[0] == default[-1] == '"':
        return "std::string_view", default
    if re.fullmatch(r"-?\d+", default):
        value = int(default)
        if value < 0:
            return "std::int64_t", f"{default}"
        return "std::uint64_t", f"{default}u"
    if re.fullmatch(r"-?(\d+\.\d*|\d*\.\d+|\d+)([eE][-+]?\d+)?", default):
        return "double", default
    raise InterfaceError(f"{where}: default {default!r} has no constant form")


def args_struct(struct_name, params, where):
    lines = [f"struct {struct_name} {{"]
    seen = set()
    for i, p in enumerate(split_params(params)):
        name, _, default = p.partition("=")
        name = name.strip()
        if not re.fullmatch(r"[A-Za-z_]\w*", name) or name in seen:
            raise InterfaceError(f"{where}: bad or repeated parameter {name!r}")
        seen.add(name)
        if not _:
            lines.append(f"  static constexpr RequiredArg {cpp_name(name)}{{{i}}};")
            continue
        typed = cpp_default(default.strip(), f"{where}({name})")
        if typed is None:
            lines.append(f"  static constexpr NoneDefaultArg {cpp_name(name)}{{{i}}};")
        else:
            lines.append(f"  static constexpr DefaultArg<{typed[0]}> {cpp_name(name)}{{{i}, {typed[1]}}};")
    lines.append("};")
    return lines


def load(interface_dir):
    order_file = interface_dir / "registration_order.toml"
    order = tomllib.loads(order_file.read_text())["order"]
    if len(set(order)) != len(order):
        raise InterfaceError("registration_order.toml names a name twice")
    families = {}
    owner = {}
    for path in sorted(interface_dir.glob("*.toml")):
        if path == order_file:
            continue
        data = tomllib.loads(path.read_text())
        unknown = set(data) - {"function", "class", "parameters"}
        if unknown:
            raise InterfaceError(f"{path.name}: unknown tables {sorted(unknown)}")
        family = path.stem
        families[family] = data
        for entry in data.get("function", []) + data.get("class", []):
            if entry["name"] in owner:
                raise InterfaceError(f"{entry['name']} is declared by {owner[entry['name']]} and {family}")
            owner[entry["name"]] = family
    missing = set(owner) - set(order)
    if missing:
        raise InterfaceError(f"not in registration_order.toml: {sorted(missing)}")
    undeclared = set(order) - set(owner)
    if undeclared:
        raise InterfaceError(f"in registration_order.toml but declared by no family: {sorted(undeclared)}")
    return order, families, owner


def generate(interface_dir, out_dir):
    order, families, owner = load(interface_dir)
    functions = {f["name"]: f for fam in families.values() for f in fam.get("function", [])}
    classes = {c["name"]: c for fam in families.values() for c in fam.get("class", [])}
    function_index = {n: i for i, n in enumerate(n for n in order if n in functions)}
    class_index = {n: i for i, n in enumerate(n for n in order if n in classes)}

    outputs = {}
    # The tables.
    t = ["// Generated from interface/*.toml by interface/generate.py: edit the data, not this file.",
         '#include "py/runtime/interface.hpp"', "", "namespace venlora::py {", ""]
    t.append(f"const std::array<ModuleFunctionRow, kFunctionCount> kModuleFunctions = {{{{")
    for name in sorted(function_index, key=function_index.get):
        f = functions[name]
        doc = cpp_string(f["doc"]) if "doc" in f else "nullptr"
        t.append(f"    {{{cpp_string(name)}, {cpp_string(f.get('params', ''))}, {doc}}},")
    t.append("}};")
    t.append("")
    rows, callables = [], []
    for name in sorted(class_index, key=class_index.get):
        c = classes[name]
        ci = class_index[name]
        first = len(callables)
        names = set()
        for k in c.get("callables", []):
            if k["name"] in names or k["name"] in ("klass", "constructor"):
                raise InterfaceError(f"{name}.{k['name']}: repeated or reserved callable name")
            names.add(k["name"])
            if k["kind"] not in KINDS or k.get("borrow", "shared") not in ("shared", "exclusive"):
                raise InterfaceError(f"{name}.{k['name']}: unknown kind or borrow mode")
            prose = cpp_string(k["doc"]) if "doc" in k else "nullptr"
            exclusive = "true" if k.get("borrow") == "exclusive" else "false"
            callables.append(f"    {{{ci}, CallableKind::{KINDS[k['kind']]}, {exclusive}, {cpp_string(k['name'])}, "
                             f"{cpp_string(k.get('params', ''))}, {prose}}},")
        ctor = cpp_string(c["constructor"]) if "constructor" in c else "nullptr"
        path = cpp_string(c["native_type_path"]) if "native_type_path" in c else "nullptr"
        rows.append(f"    {{{cpp_string(name)}, {ctor}, {path}, {first}, {len(callables) - first}}},")
    t.append(f"const std::array<ClassRow, kClassCount> kClassRows = {{{{")
    t += rows
    t.append("}};")
    t.append("")
    t.append("const std::array<ClassCallableRow, kClassCallableCount> kClassCallables = {{")
    t += callables
    t.append("}};")
    t.append("")
    t.append("const std::array<Registration, kRegistrationCount> kRegistrationOrder = {{")
    for n in order:
        if n in functions:
            t.append(f"    {{false, {function_index[n]}}},  // {n}")
        else:
            t.append(f"    {{true, {class_index[n]}}},  // {n}")
    t.append("}};")
    t.append("")
    t.append("}  // namespace venlora::py")
    outputs["tables.cpp"] = "\n".join(t) + "\n"

    callable_total = len(callables)
    counts = ["// Generated from interface/*.toml by interface/generate.py.", "#pragma once",
              "#include <cstddef>", "", "namespace venlora::py {", "",
              f"inline constexpr std::size_t kFunctionCount = {len(function_index)};",
              f"inline constexpr std::size_t kClassCount = {len(class_index)};",
              "inline constexpr std::size_t kRegistrationCount = kFunctionCount + kClassCount;",
              f"inline constexpr std::size_t kClassCallableCount = {callable_total};", "",
              "}  // namespace venlora::py"]
    outputs["counts.hpp"] = "\n".join(counts) + "\n"

    # One header per family.
    for family, data in families.items():
        h = [f"// Generated from interface/{family}.toml by interface/generate.py: edit the data, not this file.",
             "#pragma once", '#include "py/runtime/interface_ids.hpp"', "", "namespace venlora::py {", "",
             "namespace ids {"]
        a = ["namespace args {"]
        for f in data.get("function", []):
            name = f["name"]
            kind = "VectorFunctionId" if f.get("params") else "NoArgsFunctionId"
            h.append(f"inline constexpr {kind} {name}{{{function_index[name]}, {cpp_string(name)}}};")
            if f.get("params"):
                a += args_struct(name, f["params"], name)
        for c in data.get("class", []):
            name = c["name"]
            ci = class_index[name]
            h.append(f"struct {name} {{")
            h.append(f"  static constexpr ClassId klass{{{ci}, {cpp_string(name)}}};")
            bound = "true" if "native_type_path" in c else "false"
            h.append(f"  static constexpr bool thread_bound = {bound};")
            if "constructor" in c:
                h.append(f"  static constexpr ConstructorId constructor{{{ci}}};")
                h.append(f"  using new_args = args::{name}_new;")
                a += args_struct(f"{name}_new", c["constructor"], f"{name}.__new__")
            for local, k in enumerate(c.get("callables", [])):
                h.append(f"  static constexpr {ID_TYPES[k['kind']]} {cpp_name(k['name'])}{{{ci}, {local}}};")
                if k.get("params"):
                    h.append(f"  using {k['name']}_args = args::{name}_{k['name']};")
                    a += args_struct(f"{name}_{k['name']}", k["params"], f"{name}.{k['name']}")
            h.append("};")
        h.append("}  // namespace ids")
        a.append("}  // namespace args")
        a.append("")
        # The argument structs first: each class's identifiers name its callables' structs.
        head, ids_part = h[:6], h[6:]
        outputs[f"{family}.hpp"] = "\n".join(head + a + ids_part + ["", "}  // namespace venlora::py"]) + "\n"
    return outputs


STUB_HEADER = """\
# Generated from interface/*.toml by interface/generate.py --stub: edit the data, not this file.
import os
from typing import Any, Self, final

import numpy as np
from numpy.typing import NDArray

# The annotations the interface files use.
_FloatArray = NDArray[np.float64]
_IntArray = NDArray[np.int64]
_UIntArray = NDArray[np.uint64]
_FilePath = str | os.PathLike[str]
"""


def summary_of(entry, where):
    text = entry.get("summary")
    if text is None:
        return None
    if not isinstance(text, str) or not text.strip() or "\n" in text or '"""' in text or "\\" in text:
        raise InterfaceError(f"{where}: a summary is one line of plain text")
    return text.strip()


def default_type(default, where):
    """The annotation a literal default gives an unannotated parameter: the type of its constant."""
    typed = cpp_default(default, where)
    if typed is None:
        return None
    return {"bool": "bool", "std::string_view": "str", "std::int64_t": "int", "std::uint64_t": "int",
            "double": "float"}[typed[0]]


def stub_params(params, receiver, types, where):
    """The parameter list of one stub signature: the runtime's names and defaults, annotated where known."""
    out = [receiver] if receiver else []
    names = []
    for p in split_params(params):
        name, eq, default = p.partition("=")
        name, default = name.strip(), default.strip()
        if keyword.iskeyword(name):
            raise InterfaceError(f"{where}: parameter {name!r} is a Python keyword")
        names.append(name)
        annotation = types.get(name) or (default_type(default, f"{where}({name})") if eq else None)
        if annotation and default == "None" and not re.search(r"\bNone\b", annotation):
            # A parameter that defaults to None takes None.
            annotation += " | None"
        text = f"{name}: {annotation}" if annotation else name
        if eq:
            text += f" = {default}" if annotation else f"={default}"
        out.append(text)
    unknown = set(types) - set(names) - {"return"}
    if unknown:
        raise InterfaceError(f"{where}: types for parameters it does not have: {sorted(unknown)}")
    return ", ".join(out)


def entry_types(entry, family_types, params, where):
    """The annotations of one callable: the family's by parameter name, then the entry's own."""
    own = entry.get("types", {})
    if not isinstance(own, dict) or not all(isinstance(v, str) for v in own.values()):
        raise InterfaceError(f"{where}: types maps parameter names to annotations")
    names = {p.partition("=")[0].strip() for p in split_params(params)}
    merged = {k: v for k, v in family_types.items() if k in names}
    merged.update(own)
    return merged


def stub_def(lines, indent, name, params, returns, summary, decorator=None):
    if decorator:
        lines.append(f"{indent}@{decorator}")
    head = f"{indent}def {name}({params})" + (f" -> {returns}" if returns else "") + ":"
    if summary:
        lines.append(head)
        # A closing quote of the text would run into the docstring's own.
        text = summary[:-1] + '\\"' if summary.endswith('"') else summary
        lines.append(f'{indent}    """{text}"""')
    else:
        lines.append(head + " ...")


RECEIVERS = {"method": "self", "noargs": "self", "getter": "self", "classmethod": "cls", "staticmethod": None}


def generate_stub(interface_dir):
    """The text of python/venlora/_native.pyi: every registered name in registration order."""
    order, families, owner = load(interface_dir)
    entries = {}
    for family, data in families.items():
        family_types = data.get("parameters", {})
        if not isinstance(family_types, dict) or not all(isinstance(v, str) for v in family_types.values()):
            raise InterfaceError(f"{family}.toml: [parameters] maps parameter names to annotations")
        for f in data.get("function", []):
            entries[f["name"]] = ("function", f, family_types)
        for c in data.get("class", []):
            entries[c["name"]] = ("class", c, family_types)
    lines = [STUB_HEADER, "__all__ = ["] + [f'    "{n}",' for n in order] + ["]", ""]
    for name in order:
        what, entry, family_types = entries[name]
        lines.append("")
        if what == "function":
            params = entry.get("params", "")
            types = entry_types(entry, family_types, params, name)
            stub_def(lines, "", name, stub_params(params, None, types, name), entry.get("returns") or types.get("return"),
                     summary_of(entry, name))
            continue
        lines.append("@final")
        lines.append(f"class {name}:")
        summary = summary_of(entry, name)
        if summary:
            lines.append(f'    """{summary}"""')
        body = len(lines)
        if "constructor" in entry:
            types = entry_types({"types": entry.get("constructor_types", {})}, family_types, entry["constructor"],
                                f"{name}.__new__")
            stub_def(lines, "    ", "__new__", stub_params(entry["constructor"], "cls", types, f"{name}.__new__"),
                     "Self", None)
        for k in entry.get("callables", []):
            where = f"{name}.{k['name']}"
            params = k.get("params", "")
            if k["kind"] in ("noargs", "getter") and params:
                raise InterfaceError(f"{where}: a {k['kind']} takes no parameters")
            types = entry_types(k, family_types, params, where)
            decorator = {"getter": "property", "classmethod": "classmethod",
                         "staticmethod": "staticmethod"}.get(k["kind"])
            # A callable's own documentation serves where it is one line: it is written once.
            doc = k.get("doc") if "\n" not in k.get("doc", "\n") and '"""' not in k["doc"] else None
            stub_def(lines, "    ", k["name"], stub_params(params, RECEIVERS[k["kind"]], types, where),
                     k.get("returns"), summary_of(k, where) or doc, decorator)
        if len(lines) == body and not summary:
            lines.append("    ...")
    return "\n".join(lines) + "\n"


def summaries(interface_dir):
    """Each family's classes and functions with their one-line descriptions, in registration order."""
    order, families, owner = load(interface_dir)
    position = {n: i for i, n in enumerate(order)}
    out = []
    for family, data in families.items():
        out.append(f"[{family}]")
        items = [(position[e["name"]], kind, e) for kind in ("class", "function") for e in data.get(kind, [])]
        for _, kind, e in sorted(items, key=lambda item: item[0]):
            out.append(f"{kind} {e['name']}: {summary_of(e, e['name']) or ''}".rstrip())
            for k in e.get("callables", []) if kind == "class" else []:
                text = summary_of(k, f"{e['name']}.{k['name']}")
                if text:
                    out.append(f"  {k['name']}: {text}")
        out.append("")
    return "\n".join(out)


def main():
    try:
        if sys.argv[1:2] == ["--stub"]:
            interface_dir, stub_path = pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
            text = generate_stub(interface_dir)
            if not stub_path.exists() or stub_path.read_text() != text:
                stub_path.write_text(text)
            return
        if sys.argv[1:2] == ["--summaries"]:
            sys.stdout.write(summaries(pathlib.Path(sys.argv[2])))
            return
        interface_dir, out_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
        outputs = generate(interface_dir, out_dir)
    except (InterfaceError, KeyError, tomllib.TOMLDecodeError) as e:
        sys.exit(f"interface/generate.py: {e}")
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, text in outputs.items():
        path = out_dir / name
        if not path.exists() or path.read_text() != text:
            path.write_text(text)


if __name__ == "__main__":
    main()
