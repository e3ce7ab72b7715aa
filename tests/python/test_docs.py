"""The README and the family pages stay true to the module: every family has a
page linked from the README, every registered name appears on its family's
page, every link resolves, and every Python block runs as printed."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

from interface_data import FAMILY
from venlora import _native

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
README = (ROOT / "README.md").read_text()
FAMILIES = sorted(set(FAMILY.values()))
# Pages beside the family pages that a user reads for every family.
SHARED_PAGES = [DOCS / "inputs.md", DOCS / "errors.md"]
PAGES = [ROOT / "README.md"] + [DOCS / f"{family}.md" for family in FAMILIES] + SHARED_PAGES


def test_every_family_has_a_page_linked_from_the_readme():
    for family in FAMILIES:
        assert (DOCS / f"{family}.md").is_file(), family
        assert f"(docs/{family}.md)" in README, family
    for example in (ROOT / "examples").glob("*.py"):
        if example.stem != "families":
            assert f"(examples/{example.name})" in README, example.name


def test_every_registered_name_is_on_its_family_page():
    assert set(FAMILY) == set(_native.__all__)
    missing = {}
    for name, family in FAMILY.items():
        if f"`{name}" not in (DOCS / f"{family}.md").read_text():
            missing.setdefault(family, []).append(name)
    assert missing == {}


@pytest.mark.parametrize("page", PAGES + [DOCS / "development.md"], ids=lambda p: p.name)
def test_links_resolve(page):
    for target in re.findall(r"\]\(([^)#]+)\)", page.read_text()):
        if not target.startswith("http"):
            assert (page.parent / target).exists(), target


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_python_blocks_run(page, tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", page.read_text(), re.S)
    for block in blocks:
        done = subprocess.run([sys.executable, "-c", block], capture_output=True, text=True, timeout=120,
                              cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        assert done.stderr == ""
