#!/usr/bin/env python3
"""Damaged saved files, one member at a time, for every class that saves.

Each class of tests/python/model_cases.py with savers or a text form (to_json
and from_json, dumps and loads) is fitted and saved; each saved JSON file is
then edited one member at a time (numbers set to 0, -1, 2**63, 1e308 and null;
integers one past themselves and integer ids one past the largest of their
array; arrays shortened by one and lengthened by one with their last element
again), and each edited file is loaded and, when it loads, used as a user
would: the case's predict (predict, encode, transform), then saved again.

A file that loads is a model that works: the tally counts, per class and per
message (numbers shown as N), the edited files that load and are then refused
by their first use, apart from the refusals of a model that rightly says it is
not fitted. A crash, a hang or an internal failure is a fault of its own.

The cases run in child processes, a chunk at a time, so that a crash ends only
its child: the case it was running is counted and the chunk goes on after it.

    .venv/bin/python fuzz/sweep_damaged_files.py                 # every class
    .venv/bin/python fuzz/sweep_damaged_files.py --classes DCRNNForecaster,STAEformerForecaster --table
    .venv/bin/python fuzz/sweep_damaged_files.py --limit 200 --list 3 --json tally.json

The exit status is 1 when a case crashed, hung or failed internally, or a file
as saved did not load and work, or with
--strict when any file loaded and was then refused; else 0.
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time
from collections import Counter, defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests" / "python"

# What an edit sets a number to; null stands for NaN, which is how NaN is saved.
NUMBER_EDITS = (("0", 0), ("-1", -1), ("2**63", 2**63), ("1e308", 1e308), ("null", None))
# The elements of an array that are edited: its first, middle and last.
def _sampled(items):
    return sorted({0, len(items) // 2, len(items) - 1}) if items else []


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _describe(path):
    return "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in path) or "."


def edits(value, path=()):
    """(path, edit name, new value) for every one-member edit of `value`."""
    if isinstance(value, dict):
        for key in value:
            yield from edits(value[key], path + (key,))
    elif isinstance(value, list):
        if value:
            yield path, "shortened", value[:-1]
            yield path, "lengthened", value + [value[-1]]
        ints = [v for v in value if isinstance(v, int) and not isinstance(v, bool)]
        for i in _sampled(value):
            element = value[i]
            if ints and isinstance(element, int) and not isinstance(element, bool):
                # An id past every id of its array.
                past = max(ints) + 1
                if past != element + 1:
                    yield path + (i,), "past the largest id", past
            yield from edits(element, path + (i,))
    elif _is_number(value):
        for name, new in NUMBER_EDITS:
            if new is None and isinstance(value, float) and math.isnan(value):
                continue
            if new is not None and type(new) is type(value) and new == value:
                continue
            yield path, name, new
        if isinstance(value, int):
            yield path, "one past", value + 1


def edited(document, path, new):
    """A copy of `document` with the member at `path` replaced by `new`."""
    if not path:
        return new
    head, rest = path[0], path[1:]
    if isinstance(document, dict):
        out = dict(document)
    else:
        out = list(document)
    out[head] = edited(document[head], rest, new)
    return out


def _json_text(document):
    return json.dumps(document, allow_nan=False, separators=(",", ":"))


# --- the child's side --------------------------------------------------------

def _child_setup():
    sys.path.insert(0, str(TESTS))
    import model_cases  # noqa: E402  (needs tests/python on the path)
    return {c.name: c for c in model_cases.CASES}


def child_prepare(out_dir, names):
    """Fits and saves each named class; prints one JSON line per saved file."""
    cases = _child_setup()
    for name in names:
        case = cases[name]
        try:
            model = case.fitted()
        except Exception as exc:  # a fit that fails is reported, not swept
            print(json.dumps({"class": name, "error": f"fit: {type(exc).__name__}: {exc}"}), flush=True)
            continue
        for saver, loader in zip(case.savers, case.loaders):
            target = Path(out_dir) / f"{name}.{saver}.json"
            try:
                getattr(model, saver)(case.path(str(target)))
                json.loads(target.read_text())
            except Exception as exc:
                print(json.dumps({"class": name, "saver": saver, "error": f"{type(exc).__name__}: {exc}"}),
                      flush=True)
                continue
            print(json.dumps({"class": name, "saver": saver, "loader": loader, "file": str(target)}), flush=True)
        # A text form (to_json and from_json, dumps and loads) is a saved file too.
        for writer, reader in case.text_pairs:
            target = Path(out_dir) / f"{name}.{writer}.json"
            try:
                target.write_text(getattr(model, writer)())
                json.loads(target.read_text())
            except Exception as exc:
                print(json.dumps({"class": name, "saver": writer, "error": f"{type(exc).__name__}: {exc}"}),
                      flush=True)
                continue
            print(json.dumps({"class": name, "saver": writer, "loader": reader, "form": "text",
                              "file": str(target)}), flush=True)


def _outcome(case, exc):
    kind = type(exc).__name__
    text = str(exc)
    if kind == "NativeInternalError":
        return "internal", f"{kind}: {text}"
    unfitted_kind, unfitted_text = case.unfitted
    if text == unfitted_text or (text.endswith("is not fitted") and kind == "RuntimeError"):
        return "unfitted", f"{kind}: {text}"
    return None, f"{kind}: {text}"


def child_run(spec_file, results_file):
    """Runs the cases of `spec_file` in order, one result line each, flushed
    before the next begins so that the parent sees how far a crash got."""
    cases = _child_setup()
    from venlora import _native
    specs = [json.loads(line) for line in Path(spec_file).read_text().splitlines()]
    work = Path(tempfile.mkdtemp(prefix="sweep-child-"))
    with open(results_file, "a") as out:
        for spec in specs:
            case = cases[spec["class"]]
            klass = getattr(_native, case.name)
            damaged = work / "damaged.json"
            damaged.write_text(spec["text"])
            result = {"id": spec["id"]}
            text_form = spec.get("form") == "text"
            try:
                loader = getattr(klass, spec["loader"])
                model = loader(spec["text"]) if text_form else loader(case.path(str(damaged)))
            except Exception as exc:
                kind, message = _outcome(case, exc)
                result.update(outcome="internal" if kind == "internal" else "refused at load", message=message)
            else:
                step = "predict"
                try:
                    case.predict(model)
                    step = "save"
                    saver = getattr(model, spec["saver"])
                    saver() if text_form else saver(case.path(str(work / "again.json")))
                    result.update(outcome="works")
                except Exception as exc:
                    kind, message = _outcome(case, exc)
                    result.update(outcome=kind or "loads, then refused", step=step, message=message)
            out.write(json.dumps(result) + "\n")
            out.flush()


# --- the parent's side -------------------------------------------------------

def _child_env(threads):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTS), env.get("PYTHONPATH", "")])
    env["VENLORA_NUM_THREADS"] = str(threads)
    return env


def prepare(python, work, names, threads):
    out = subprocess.run([python, __file__, "--child-prepare", str(work), *names], env=_child_env(threads),
                         capture_output=True, text=True)
    files = []
    for line in out.stdout.splitlines():
        record = json.loads(line)
        if "error" in record:
            print(f"skipped {record['class']}.{record.get('saver', 'fit')}: {record['error']}", file=sys.stderr)
        else:
            files.append(record)
    if out.returncode != 0:
        sys.exit(f"the fits failed:\n{out.stderr}")
    return files


def run_chunk(python, work, chunk, index, threads, hang_seconds):
    """Runs `chunk` in children until every case has a result; a case a child
    died or hung on gets a result here and its successors a new child."""
    results = {}
    pending = list(chunk)
    attempt = 0
    while pending:
        spec_file = work / f"chunk-{index}-{attempt}.jsonl"
        results_file = work / f"chunk-{index}-{attempt}.results"
        spec_file.write_text("".join(json.dumps(s) + "\n" for s in pending))
        results_file.write_text("")
        child = subprocess.Popen([python, __file__, "--child-run", str(spec_file), str(results_file)],
                                 env=_child_env(threads), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen, last_change = 0, time.monotonic()
        hung = False
        while child.poll() is None:
            time.sleep(0.2)
            now_seen = results_file.read_text().count("\n")
            if now_seen != seen:
                seen, last_change = now_seen, time.monotonic()
            elif time.monotonic() - last_change > hang_seconds:
                child.kill()
                hung = True
                break
        stderr = child.communicate()[1].decode(errors="replace")
        done = [json.loads(line) for line in results_file.read_text().splitlines()]
        for r in done:
            results[r["id"]] = r
        pending = pending[len(done):]
        if pending and (hung or child.returncode != 0):
            failed = pending.pop(0)
            tail = stderr.strip().splitlines()[-1:] or [f"exit status {child.returncode}"]
            results[failed["id"]] = {"id": failed["id"], "outcome": "hang" if hung else "crash",
                                     "message": f"no result within {hang_seconds} s" if hung else tail[0]}
        elif pending:
            sys.exit(f"a child stopped early without failing:\n{stderr}")
        attempt += 1
    return results


def _grouped(message):
    return re.sub(r"-?\d+(\.\d+)?(e[+-]?\d+)?", "N", message)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--classes", help="comma-separated class names (default: every class that saves)")
    parser.add_argument("--limit", type=int, help="at most this many edited files per class")
    parser.add_argument("--chunk", type=int, default=200, help="cases per child process (default 200)")
    parser.add_argument("--jobs", type=int, default=2, help="children at once (default 2)")
    parser.add_argument("--threads", type=int, default=1, help="VENLORA_NUM_THREADS of the children (default 1)")
    parser.add_argument("--hang-seconds", type=float, default=60.0, help="a case without a result this long hangs")
    parser.add_argument("--table", action="store_true", help="print a table by class and first-use message")
    parser.add_argument("--list", type=int, default=0, metavar="N",
                        help="print up to N edits for each class and message")
    parser.add_argument("--json", help="write every case's result to this file")
    parser.add_argument("--strict", action="store_true", help="exit 1 when any damaged file loads and is refused")
    parser.add_argument("--python", default=sys.executable, help="the interpreter that runs the children")
    parser.add_argument("--child-prepare", nargs="+", help=argparse.SUPPRESS)
    parser.add_argument("--child-run", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child_prepare:
        return child_prepare(args.child_prepare[0], args.child_prepare[1:])
    if args.child_run:
        return child_run(*args.child_run)

    sys.path.insert(0, str(TESTS))
    import model_cases
    names = [c.name for c in model_cases.CASES if c.savers or c.text_pairs]
    if args.classes:
        wanted = [n.strip() for n in args.classes.split(",") if n.strip()]
        unknown = sorted(set(wanted) - set(names))
        if unknown:
            sys.exit(f"no saving class named {', '.join(unknown)}")
        names = [n for n in names if n in wanted]

    work = Path(tempfile.mkdtemp(prefix="sweep-damaged-"))
    files = prepare(args.python, work, names, args.threads)
    specs = []
    for record in files:
        document = json.loads(Path(record["file"]).read_text())
        # The file as saved comes first: it must load and work, or the edits say nothing.
        form = {"form": record["form"]} if "form" in record else {}
        specs.append({"id": len(specs), "class": record["class"], "saver": record["saver"],
                      "loader": record["loader"], "member": ".", "edit": "unedited", "text": _json_text(document),
                      **form})
        count = 0
        for path, name, new in edits(document):
            if args.limit is not None and count >= args.limit:
                break
            specs.append({"id": len(specs), "class": record["class"], "saver": record["saver"],
                          "loader": record["loader"], "member": _describe(path), "edit": name,
                          "text": _json_text(edited(document, path, new)), **form})
            count += 1
    chunks = [specs[i:i + args.chunk] for i in range(0, len(specs), args.chunk)]
    print(f"{len(specs)} edited files of {len(files)} saved files, {len(chunks)} chunks", file=sys.stderr)

    from concurrent.futures import ThreadPoolExecutor
    results = {}
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for part in pool.map(lambda ic: run_chunk(args.python, work, ic[1], ic[0], args.threads, args.hang_seconds),
                             enumerate(chunks)):
            results.update(part)

    by_class = defaultdict(Counter)
    late = defaultdict(Counter)
    examples = defaultdict(list)
    broken = []
    for spec in specs:
        r = results[spec["id"]]
        r.update(member=spec["member"], edit=spec["edit"], **{"class": spec["class"], "saver": spec["saver"]})
        if spec["edit"] == "unedited":
            if r["outcome"] != "works":
                broken.append(f"{spec['class']}.{spec['saver']}: {r['outcome']}: {r.get('message', '')}")
            continue
        by_class[spec["class"]][r["outcome"]] += 1
        if r["outcome"] in ("loads, then refused", "crash", "hang", "internal"):
            key = (spec["class"], f"{r.get('step', 'load')}: {_grouped(r['message'])}", r["outcome"])
            late[spec["class"]][key] += 1
            examples[key].append(f"{spec['member']} {spec['edit']}")

    outcomes = ("refused at load", "works", "unfitted", "loads, then refused", "internal", "crash", "hang")
    widths = [max(len(n) for n in names + ["class"])] + [len(o) for o in outcomes]
    print("  ".join(h.ljust(w) for h, w in zip(("class",) + outcomes, widths)))
    for name in names:
        if name in by_class:
            print("  ".join([name.ljust(widths[0])] + [str(by_class[name][o]).rjust(w)
                                                       for o, w in zip(outcomes, widths[1:])]))
    totals = Counter()
    for counter in by_class.values():
        totals.update(counter)
    print("  ".join(["total".ljust(widths[0])] + [str(totals[o]).rjust(w) for o, w in zip(outcomes, widths[1:])]))

    if args.table or args.list:
        print()
        for name in names:
            for (klass, message, outcome), count in late[name].most_common():
                print(f"{klass}  {count:5d}  [{outcome}] {message}")
                for line in examples[(klass, message, outcome)][:args.list]:
                    print(f"        {line}")
    if args.json:
        Path(args.json).write_text(json.dumps([results[s["id"]] for s in specs], indent=1))
    for line in broken:
        print(f"the file as saved does not work: {line}")
    faults = totals["crash"] + totals["hang"] + totals["internal"] + len(broken)
    if faults or (args.strict and totals["loads, then refused"]):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
