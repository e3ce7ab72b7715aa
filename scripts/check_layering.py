#!/usr/bin/env python3
"""Fails when a source includes a header of a library it does not depend on.

Usage: check_layering.py <source root> <layers file>

The layers file, written by CMake, holds one line per folder of sources:
"<library> <folder> <direct deps, comma-separated>". A file belongs to the
deepest folder that holds it; it may include headers of its own library and of
every library its library reaches through declared dependencies. A header
under an internal/ folder may be included by its own library alone. oneTBB is
included by support/parallel.cpp alone, and the CPython and NumPy headers only
under src/py. A library under src/ is named after its folder
(src/forecasting/local/piecewise is venlora_forecasting_local_piecewise).
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def main(root: pathlib.Path, layers_file: pathlib.Path) -> int:
    layers = {}  # folder -> (library, deps)
    deps_of = {}
    for line in layers_file.read_text().splitlines():
        parts = line.split()
        if not parts:
            continue
        name, folder = parts[0], parts[1]
        deps = [d for d in (parts[2].split(",") if len(parts) > 2 else []) if d]
        layers[folder] = name
        deps_of.setdefault(name, set()).update(deps)

    reach = {}

    def reachable(name, seen=()):
        if name not in reach:
            out = {name}
            for d in deps_of.get(name, ()):
                if d in seen:
                    raise SystemExit(f"dependency cycle through {d}")
                out |= reachable(d, seen + (name,))
            reach[name] = out
        return reach[name]

    folders = sorted(layers, key=len, reverse=True)

    def owner(rel: str):
        for f in folders:
            if rel.startswith(f + "/"):
                return layers[f]
        return None

    faults = []
    for folder, name in sorted(layers.items()):
        if folder.startswith("src/") and folder != "src/py" and name.startswith("venlora_"):
            expected = "venlora_" + folder[len("src/"):].replace("/", "_")
            if name != expected:
                faults.append(f"{folder}: library {name} should be named {expected} after its folder")
    for folder in sorted(layers):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".hpp"):
                continue
            rel = path.relative_to(root).as_posix()
            me = owner(rel)
            if me != layers[folder]:
                continue  # a nested library's file, checked as its own
            allowed = reachable(me)
            for kind, target in INCLUDE.findall(path.read_text()):
                if kind == "<":
                    if target.startswith("tbb/") or target.startswith("oneapi/"):
                        if rel != "src/support/parallel.cpp":
                            faults.append(f"{rel}: includes <{target}>; oneTBB stays behind support/parallel.cpp")
                    elif target in ("Python.h",) or target.startswith("numpy/"):
                        if not rel.startswith("src/py/"):
                            faults.append(f"{rel}: includes <{target}> outside src/py")
                    continue
                resolved = None
                for base in (path.parent, root / "src"):
                    candidate = (base / target).resolve()
                    if candidate.is_file():
                        resolved = candidate
                        break
                if resolved is None:
                    continue  # generated or test-local helpers outside the layers
                try:
                    target_rel = resolved.relative_to(root.resolve()).as_posix()
                except ValueError:
                    continue
                theirs = owner(target_rel)
                if theirs is not None and theirs not in allowed:
                    faults.append(f"{rel}: includes {target} of {theirs}, which {me} does not depend on")
                elif "/internal/" in target_rel and theirs != me:
                    faults.append(f"{rel}: includes {target}, internal to {theirs}")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) cross the declared library dependencies")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_layering.py <source root> <layers file>")
    sys.exit(main(pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2])))
