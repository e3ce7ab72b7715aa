"""H3 and S2 cell ids read from text, resolution and level checks, scaffold parents and sparse sets."""

import pytest

from venlora import _native

# Cells of real places and their integers, computed once with the h3 package
# (h3.latlng_to_cell and h3.str_to_int).
H3_CELLS = [
    ("8928308280fffff", 617700169958293503),  # resolution 9, San Francisco
    ("89194ad14d7ffff", 617438095026421759),  # resolution 9, London
    ("87be0e35cffffff", 611329441561313279),  # resolution 7, Sydney
    ("8075fffffffffff", 578536630256664575),  # resolution 0
    ("8f1fb466249a72d", 644572501405968173),  # resolution 15, Paris
]


def scaffold(cell, resolution, parent):
    """The cell without its digits parent + 1 ... 15, the parent in the top byte, bit 63 set."""
    return (cell >> (3 * (15 - parent))) | (parent << 56) | (1 << 63)


def h3_cell(base_cell, digits):
    """An H3 cell index (mode 1) of resolution len(digits); unused digits are 7."""
    r = len(digits)
    value = (1 << 59) | (r << 52) | (base_cell << 45)
    for i in range(15):
        value |= (digits[i] if i < r else 7) << (3 * (14 - i))
    return value


@pytest.mark.parametrize("text, value", H3_CELLS)
def test_real_h3_ids_in_every_spelling(text, value):
    for spelling in (text, text.upper(), "0x" + text, "0X" + text.upper(), f" \t{text}\n", str(value)):
        assert _native.h3_normalize_id_text(spelling) == value


DIGITS_H3 = "invalid input: H3 IDs must be decimal or hexadecimal integer strings"
DIGITS_S2 = "invalid input: S2 IDs must be decimal or 0x-prefixed integer strings"

# (function, text, value or error message)
ID_CASES = [
    ("h3", "  abc123  ", 0xABC123),
    ("h3", "\u3000123\u00a0", 123),
    ("h3", "123", 123),
    ("h3", "0X1F", 31),
    ("s2", "0X1F", 31),
    ("h3", "+12", 18),
    ("s2", "+12", 12),
    ("h3", "ff", 255),
    ("s2", "ff", DIGITS_S2),
    ("h3", "12g", DIGITS_H3),
    ("h3", "+", DIGITS_H3),
    ("s2", "+", DIGITS_S2),
    ("h3", "-0", "invalid input: H3 IDs must be non-negative"),
    ("s2", "-0", "invalid input: S2 IDs must be non-negative"),
    ("h3", "0x", DIGITS_H3),
    ("s2", "0x", DIGITS_S2),
    ("h3", "0x-5", DIGITS_H3),
    ("s2", "0x-5", DIGITS_S2),
    ("h3", str(2**64 - 1), 2**64 - 1),
    ("s2", str(2**64 - 1), 2**64 - 1),
    ("h3", str(2**64), DIGITS_H3),
    ("s2", str(2**64), DIGITS_S2),
    ("h3", "0x" + "f" * 16, 2**64 - 1),
    ("s2", "0x" + "f" * 16, 2**64 - 1),
    ("h3", "0x" + "1" * 17, DIGITS_H3),
    ("s2", "0x" + "1" * 17, DIGITS_S2),
    ("h3", "0" * 20 + "1", 1),
    ("s2", "0" * 20 + "1", 1),
    ("h3", "1 2", DIGITS_H3),
    ("h3", " \n\t ", "invalid input: H3 IDs must not be empty"),
    ("s2", "\u2003", "invalid input: S2 IDs must not be empty"),
]


@pytest.mark.parametrize("kind, text, expected", ID_CASES)
def test_id_text_radix_table(kind, text, expected):
    fn = _native.h3_normalize_id_text if kind == "h3" else _native.s2_normalize_id_text
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            fn(text)
        assert str(info.value) == expected
    else:
        assert fn(text) == expected


def test_id_text_takes_only_str():
    for bad in (None, 12, b"12"):
        with pytest.raises(TypeError, match="^argument 'value': "):
            _native.h3_normalize_id_text(bad)


@pytest.mark.parametrize("fn, bound", [(_native.h3_normalize_resolution_value, 15),
                                       (_native.s2_normalize_level_value, 30)])
def test_resolution_and_level_bounds(fn, bound):
    assert fn(bound, "res") == bound
    assert fn(0, "res") == 0
    for bad in (bound + 1, -1, -(2**63)):
        with pytest.raises(ValueError) as info:
            fn(bad, "res")
        assert str(info.value) == f"invalid input: res must be between 0 and {bound}"
    with pytest.raises(OverflowError):
        fn(2**63, "res")


def test_parent_checks():
    assert _native.h3_validate_parent_resolutions_value(9, [5, 7]) is None
    assert _native.h3_validate_parent_resolutions_value(9, []) is None
    assert _native.h3_validate_parent_resolutions_value(200, (5, 199)) is None
    with pytest.raises(ValueError) as info:
        _native.h3_validate_parent_resolutions_value(9, [5, 9])
    assert str(info.value) == "invalid input: parent_resolutions must be less than resolution"
    assert _native.s2_validate_parent_levels_value(12, [0, 11]) is None
    with pytest.raises(ValueError) as info:
        _native.s2_validate_parent_levels_value(12, [13])
    assert str(info.value) == "invalid input: parent_levels must be less than level"
    with pytest.raises(OverflowError):
        _native.h3_validate_parent_resolutions_value(256, [])
    with pytest.raises(OverflowError):
        _native.s2_validate_parent_levels_value(10, [-1])
    with pytest.raises(TypeError, match="^argument 'parent_resolutions': "):
        _native.h3_validate_parent_resolutions_value(9, "57")


@pytest.mark.parametrize("text, value", H3_CELLS[:3])
def test_scaffold_parent_ids(text, value):
    res = _native.h3_normalize_id_text(text) >> 52 & 0xF
    for parent in range(res):
        assert _native.h3_scaffold_parent_id_value(value, res, parent) == scaffold(value, res, parent)
    with pytest.raises(ValueError) as info:
        _native.h3_scaffold_parent_id_value(value, res, res)
    assert str(info.value) == "invalid input: parent_resolutions must be less than resolution"
    with pytest.raises(OverflowError):
        _native.h3_scaffold_parent_id_value(2**64, 9, 5)


def test_siblings_share_their_scaffold_parent():
    # The seven children of one resolution-8 cell, at resolution 9.
    parent_digits = [1, 2, 3, 4, 5, 6, 0, 1]
    children = [h3_cell(20, parent_digits + [d]) for d in range(7)]
    assert {_native.h3_scaffold_parent_id_value(c, 9, 8) for c in children} == {scaffold(children[0], 9, 8)}
    # Grandchildren group by their resolution-8 parent, not by the child.
    cousins = [h3_cell(20, parent_digits[:-1] + [d, 0]) for d in range(7)]
    assert len({_native.h3_scaffold_parent_id_value(c, 9, 8) for c in cousins}) == 7
    assert len({_native.h3_scaffold_parent_id_value(c, 9, 7) for c in cousins}) == 1
    # Cells of different base cells never share one.
    assert (_native.h3_scaffold_parent_id_value(h3_cell(20, [0] * 9), 9, 0)
            != _native.h3_scaffold_parent_id_value(h3_cell(21, [0] * 9), 9, 0))


@pytest.mark.parametrize("resolution,parent", [(9, 5), (12, 7), (15, 11)])
def test_scaffold_groups_equal_h3_parents(resolution, parent):
    h3 = pytest.importorskip("h3")
    import random
    rng = random.Random(resolution)
    # A few thousand points around Paris, dense enough for many siblings.
    cells = [int(h3.latlng_to_cell(48.85 + rng.uniform(-0.05, 0.05), 2.35 + rng.uniform(-0.08, 0.08), resolution), 16)
             for _ in range(3000)]
    ours = [_native.h3_scaffold_parent_id_value(c, resolution, parent) for c in cells]
    theirs = [int(h3.cell_to_parent(format(c, "x"), parent), 16) for c in cells]
    groups = set(zip(ours, theirs))
    assert len(groups) == len(set(ours)) == len(set(theirs)) < len(set(cells))


def test_expanded_sets_are_sorted_and_unique():
    v = H3_CELLS[0][1]
    london = H3_CELLS[1][1]
    assert _native.h3_expand_sparse_set_value([v], 9, [5, 7]) == [v, scaffold(v, 9, 5), scaffold(v, 9, 7)]
    got = _native.h3_expand_sparse_set_value([london, v, v, v ^ 1], 9, [7])
    assert got == sorted({london, v, v ^ 1, scaffold(v, 9, 7), scaffold(london, 9, 7)})
    assert _native.h3_expand_sparse_set_value([], 9, [5]) == []
    assert _native.h3_expand_sparse_set_value([3, 1, 3], 9, []) == [1, 3]
    with pytest.raises(ValueError) as info:
        _native.h3_expand_sparse_set_value([v], 9, [5, 9])
    assert str(info.value) == "invalid input: parent_resolutions must be less than resolution"
    with pytest.raises(OverflowError):
        _native.h3_expand_sparse_set_value([-1], 9, [5])


def test_sparse_rows_columns_and_routes():
    assert _native.geo_assemble_sparse_row_value(5, [9, 5, 1]) == [1, 5, 9]
    assert _native.geo_assemble_sparse_column_value([3, 4], [[1, 2], [3, 3]]) == [[1, 3], [2, 3, 4]]
    assert _native.geo_assemble_sparse_column_value([3, 4], []) == [[3], [4]]
    assert _native.geo_assemble_sparse_column_value([], []) == []
    for columns, message in [([[1, 2, 3]], "parent cell column has 3 rows, expected 2"),
                             ([[1, 2], [1]], "parent cell column has 1 rows, expected 2")]:
        with pytest.raises(ValueError) as info:
            _native.geo_assemble_sparse_column_value([3, 4], columns)
        assert str(info.value) == "invalid input: " + message
    assert _native.geo_assemble_route_sparse_rows_value([[7, 7, 2], [5]]) == [[2, 7], [5]]
    assert _native.geo_assemble_route_sparse_rows_value([]) == []
    for rows, position in [([[1], []], 1), ([[], [2], []], 0), ([[1]] * 3000 + [[]] + [[1]] + [[]], 3000)]:
        with pytest.raises(ValueError) as info:
            _native.geo_assemble_route_sparse_rows_value(rows)
        assert str(info.value) == f"invalid input: route cell row {position} must contain at least one cell"
    with pytest.raises(TypeError, match="^argument 'route_cells': "):
        _native.geo_assemble_route_sparse_rows_value("12")
