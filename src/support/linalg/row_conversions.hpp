#pragma once
// Small conversions between f64 rows and the f32 buffers of the accelerator
// kernels, shared by the areas that offload row data.
#include <cstddef>
#include <utility>
#include <vector>

namespace venlora::linalg {

// The rows concatenated, each value rounded to the nearest f32 (a magnitude
// beyond the f32 range becomes an infinity).
inline std::vector<float> flatten_rows_to_f32(const std::vector<std::vector<double>>& rows) {
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  std::vector<float> out;
  out.reserve(total);
  for (const auto& r : rows)
    for (double v : r) out.push_back(static_cast<float>(v));
  return out;
}

// n rows equal to `row`; the given row itself fills the last slot.
inline std::vector<std::vector<double>> repeat_f64_row(std::vector<double> row, std::size_t n) {
  std::vector<std::vector<double>> out;
  if (n == 0) return out;
  out.reserve(n);
  for (std::size_t i = 0; i + 1 < n; ++i) out.push_back(row);
  out.push_back(std::move(row));
  return out;
}

inline std::vector<std::vector<double>> widen_f32_rows(const std::vector<std::vector<float>>& rows) {
  std::vector<std::vector<double>> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i].assign(rows[i].begin(), rows[i].end());
  return out;
}

}  // namespace venlora::linalg
