#pragma once
// Sparse sets of cell ids: per row, ascending unsigned ids without repeats.
// The expansions and assemblies run on the current pool and join their parts
// in input order; a sorted set does not depend on how it was cut, so results
// never depend on the thread count.
#include <cstdint>
#include <span>
#include <vector>

#include "geo_core/cells/error.hpp"

namespace venlora::geo_core::cells {

using SparseRow = std::vector<std::uint64_t>;

// Every value and its scaffold parent at each parent resolution, as one
// sorted set. Every parent must be below `resolution` (checked first).
CoreResult<SparseRow> expand_sparse_cell_set(std::span<const std::uint64_t> values, std::uint8_t resolution,
                                             std::span<const std::uint8_t> parent_resolutions);

// The child and its parents as one sorted set; never fails.
SparseRow assemble_sparse_row(std::uint64_t child, std::span<const std::uint64_t> parents);

// Row i: children[i] with entry i of every parent column. Each column must
// have one entry per child: "parent cell column has <n> rows, expected <m>"
// for the first that does not.
CoreResult<std::vector<SparseRow>> assemble_sparse_column(std::span<const std::uint64_t> children,
                                                          std::span<const std::vector<std::uint64_t>> parent_columns);

// Each route row as a sorted set; an empty row fails the call with "route
// cell row <i> must contain at least one cell", the lowest such i.
CoreResult<std::vector<SparseRow>> assemble_route_sparse_rows(std::span<const std::vector<std::uint64_t>> rows);

// Sorts ascending and drops repeats: a radix sort on one thread, else fixed
// chunks radix-sorted in parallel and merged pairwise (the set is the same).
void sort_unique_parallel(std::vector<std::uint64_t>& ids);

}  // namespace venlora::geo_core::cells
