#pragma once
// Prediction rows as the score operations read them: nested lists (rows may
// differ in length until they are checked) or one flat row-major buffer of
// equal rows, which a two-dimensional array arrives as without a copy per row.
#include <cstddef>
#include <span>
#include <vector>

namespace venlora::prob {

class RowsView {
 public:
  RowsView(const std::vector<std::vector<double>>& rows) : nested_(&rows), count_(rows.size()) {}
  RowsView(const double* flat, std::size_t rows, std::size_t width) : flat_(flat), count_(rows), width_(width) {}

  std::size_t size() const { return count_; }
  std::span<const double> operator[](std::size_t i) const {
    if (nested_) return (*nested_)[i];
    return {flat_ + i * width_, width_};
  }

 private:
  const std::vector<std::vector<double>>* nested_ = nullptr;
  const double* flat_ = nullptr;
  std::size_t count_ = 0;
  std::size_t width_ = 0;
};

}  // namespace venlora::prob
