"""The compute backends this machine offers, read from the module.

Stored selections record the list of the process that wrote them, so tests of
messages and artifacts read it here instead of assuming a device-free process.
"""
import json
import re
from pathlib import Path

from venlora import _native


def available_backends():
    doc = json.loads(_native.accelerator_capabilities_value())
    return [e["backend"] for e in doc["backends"] if e["available"]]


def unavailable_message(name):
    return (f"requested compute backend {name} is not available in this build; "
            f"available backends: {', '.join(available_backends())}")


_PRETTY_LIST = re.compile(r'^( *)"available": \[\n((?: *"[^"\n]*",?\n)+)( *)\]', re.MULTILINE)


def golden_bytes(path):
    """A pretty golden artifact with its stored backend lists replaced by this machine's."""
    names = available_backends()

    def machine_list(m):
        item = re.match(r" *", m.group(2)).group(0)
        items = ",\n".join(f'{item}"{n}"' for n in names)
        return f'{m.group(1)}"available": [\n{items}\n{m.group(3)}]'

    text = Path(path).read_text(encoding="utf-8")
    replaced, count = _PRETTY_LIST.subn(machine_list, text)
    assert count, f"{path} holds no backend list"
    return replaced.encode("utf-8")
