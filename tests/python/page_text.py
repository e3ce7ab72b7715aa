"""A page of docs/ as the page tests read it: on one line, each run of white
space one space, so that a quoted phrase may span the page's line breaks."""

from pathlib import Path

DOCS = Path(__file__).resolve().parents[2] / "docs"


def page_text(name):
    return " ".join((DOCS / name).read_text(encoding="utf-8").split())
