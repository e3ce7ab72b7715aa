#pragma once
// The per-fit record of a fit's presorted oblique lists and column copies.
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/value_order.hpp"

namespace venlora::core {

// The oblique projections do not depend on the node: each (pair, direction)
// list of every dataset row is sorted once per fit, and a node's sorted list is
// that list filtered by the node's rows, the same sequence a sort would give.
//
// The same per-fit record keeps column-major copies of the columns the disc,
// periodic and identifier searches read row by row, and the sparse lists laid
// out flat: the dense block is row-major, so reading one column of a node's
// rows touches a cache line of the whole row for every row.
struct DiagonalOrders {
  std::uint64_t n_rows = 0;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> keys;  // (x, y, direction), ascending
  std::vector<std::vector<ValueRow>> lists;
  std::vector<std::vector<double>> columns;  // by column; empty where not copied
  struct FlatLists {
    std::vector<std::uint64_t> offsets;  // n_rows + 1 entries
    std::vector<std::uint64_t> ids;
    bool one_each = false;  // every row lists exactly one identifier: row r's is ids[r]
  };
  std::vector<FlatLists> sparse_lists;  // by sparse column; empty where not copied
  // A column of a schema's Periodic kind as each row's value reduced into the
  // cycle, coded by the value's rank among the column's distinct reduced
  // values; built where there are at most kMaxCycleCodes of them.
  static constexpr std::uint8_t kNoCycleCode = 255;  // a non-finite value
  static constexpr std::size_t kMaxCycleCodes = 255;
  struct CycleCodes {
    double period = 0.0;
    std::vector<std::uint8_t> code;  // by row
    std::vector<double> values;      // by code, ascending in the total order
  };
  std::vector<CycleCodes> cycle_codes;  // by column; empty where not built
  // A disc pair's coordinates by row, side by side; pairs beyond the budget are not here.
  struct PairPoints {
    std::uint64_t x_feature = 0, y_feature = 0;
    std::vector<std::pair<double, double>> xy;
  };
  std::vector<PairPoints> pair_points;
  const std::vector<std::pair<double, double>>* points_of(std::uint64_t x_feature, std::uint64_t y_feature) const {
    for (const PairPoints& p : pair_points)
      if (p.x_feature == x_feature && p.y_feature == y_feature) return &p.xy;
    return nullptr;
  }
  const std::vector<ValueRow>* find(std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction) const;
};
// None when the splitters hold no oblique, disc, periodic or identifier
// splitter; pairs and columns beyond a memory budget are left out and read
// from the dataset (or sorted per node) instead.
std::shared_ptr<const DiagonalOrders> presort_diagonal_projections(const Dataset& dataset,
                                                                   std::span<const SplitterKind> splitters);

// Column c of a row, from the per-fit copy when there is one.
class ColumnReader {
 public:
  ColumnReader(const Dataset& d, const DiagonalOrders* orders, std::uint64_t c)
      : values_(d.values().data()), stride_(d.n_cols()), c_(c) {
    if (orders && orders->n_rows == d.n_rows() && c < orders->columns.size() && !orders->columns[c].empty())
      copy_ = orders->columns[c].data();
  }
  double operator()(std::uint64_t r) const { return copy_ ? copy_[r] : values_[r * stride_ + c_]; }

 private:
  const double* values_;
  const double* copy_ = nullptr;
  std::uint64_t stride_, c_;
};

}  // namespace venlora::core
