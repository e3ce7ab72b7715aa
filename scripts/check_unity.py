#!/usr/bin/env python3
"""Checks that each target's sources can share one translation unit.

A unity build joins the sources of one target in batches whose make-up
changes as files come and go; a library is safe for every batching when all
its sources compile together. For each target (default: every library, the
binding and the C++ test binaries of the build folder) this includes all of
its sources in one translation unit and runs the compiler's front end on it
with the target's own flags (-fsyntax-only), then prints what clashed.

    scripts/check_unity.py [--build build] [--jobs N] [target-pattern ...]

A pattern is a regular expression over target names (venlora_forecasting_local,
venlora_native_0_py, test_core_tree). Exit status 1 when any target fails.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def targets_of(build):
    ninja = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".venv", "bin", "ninja")
    out = subprocess.run([ninja if os.path.exists(ninja) else "ninja", "-C", build, "-t", "compdb"],
                         check=True, capture_output=True, text=True).stdout
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        root = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M).group(1)
    targets = {}
    for entry in json.loads(out):
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", entry.get("output", ""))
        if not m:
            continue
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if "/Unity/" in source:
            # A batch of a unity build: its sources are the files it includes.
            # (relocatable batches name sources from the source tree's root,
            # generated ones from the batch's own folder).
            with open(source) as f:
                files = [os.path.normpath(os.path.join(os.path.dirname(source) if inc.startswith("..") else root, inc))
                         for inc in re.findall(r'^#include "([^"]+)"', f.read(), re.M)]
        elif source.endswith(".cpp"):
            files = [source]
        else:
            continue
        args = shlex.split(entry["command"])
        t = targets.setdefault(m.group(1), {"dir": entry["directory"], "args": None, "files": []})
        t["files"].extend(files)
        if t["args"] is None:
            keep, skip = [], False
            for a in args:
                if skip:
                    skip = False
                    continue
                if a in ("-o", "-c", "-MT", "-MF"):
                    skip = True
                    continue
                if a in ("-MD", "-MMD") or a.endswith((".cpp", ".cxx")) or a.startswith("-fpch") or a == "ccache":
                    continue
                keep.append(a)
            t["args"] = keep
    return targets


def check(name, t):
    text = "".join(f'#include "{f}"\n' for f in sorted(t["files"]))
    r = subprocess.run(t["args"] + ["-fsyntax-only", "-fmax-errors=400", "-x", "c++", "-"], input=text,
                       cwd=t["dir"], capture_output=True, text=True)
    return name, len(t["files"]), r.returncode, r.stderr


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    p.add_argument("patterns", nargs="*")
    a = p.parse_args()
    targets = targets_of(a.build)
    chosen = {n: t for n, t in targets.items()
              if (not a.patterns or any(re.search(pat, n) for pat in a.patterns))
              and not n.startswith(("fuzz_", "bench_", "gtest", "fmt", "sanitizer"))}
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for name, n, rc, err in pool.map(lambda kv: check(*kv), sorted(chosen.items())):
            errors = [l for l in err.splitlines() if " error: " in l]
            print(f"{'ok  ' if rc == 0 else 'FAIL'} {name}: {n} sources, {len(errors)} errors", flush=True)
            if rc:
                failed += 1
                sys.stdout.write(err if len(err) < 200_000 else err[:200_000] + "\n...\n")
    print(f"{len(chosen) - failed} of {len(chosen)} targets compile as one translation unit")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
