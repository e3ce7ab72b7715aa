"""docs/adding-a-family.md shows real files whole, so its examples are the code that compiles."""

from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SHOWN = [
    "src/py/geostats/nearest_neighbor_gp_regressor.cpp",
    "src/geostats/model/config_json.hpp",
    "src/geostats/model/config_json.cpp",
]


def cpp_blocks(text):
    blocks, inside, current = [], False, []
    for line in text.splitlines(keepends=True):
        if not inside and line.startswith("```cpp"):
            inside, current = True, []
        elif inside and line.startswith("```"):
            blocks.append("".join(current))
            inside = False
        elif inside:
            current.append(line)
    return blocks


@pytest.mark.parametrize("path", SHOWN)
def test_the_guide_shows_the_file_as_it_is(path):
    blocks = cpp_blocks((ROOT / "docs" / "adding-a-family.md").read_text())
    assert (ROOT / path).read_text() in blocks, f"{path} differs from its copy in docs/adding-a-family.md"
