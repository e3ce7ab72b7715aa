#pragma once
// Small conversions between f64 rows and the f32 buffers of the accelerator
// kernels, shared by the areas that offload row data.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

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

// A CSR graph in the 32-bit offsets and columns and single-precision weights
// that the accelerator kernels take.
struct NarrowCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> data;
};

// The graph narrowed for a kernel, or the reason it does not fit: "CSR indptr
// exceeds u32 range" or "CSR index exceeds u32 range" (offsets first).
inline Result<NarrowCsr, std::string_view> narrow_csr_to_u32(std::span<const std::uint64_t> indptr,
                                                             std::span<const std::uint64_t> indices,
                                                             std::span<const double> data) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  NarrowCsr out;
  out.indptr.reserve(indptr.size());
  for (std::uint64_t v : indptr) {
    if (v > kMax) return std::unexpected(std::string_view("CSR indptr exceeds u32 range"));
    out.indptr.push_back(static_cast<std::uint32_t>(v));
  }
  out.indices.reserve(indices.size());
  for (std::uint64_t v : indices) {
    if (v > kMax) return std::unexpected(std::string_view("CSR index exceeds u32 range"));
    out.indices.push_back(static_cast<std::uint32_t>(v));
  }
  out.data.assign(data.begin(), data.end());
  return out;
}

inline std::vector<std::vector<double>> widen_f32_rows(const std::vector<std::vector<float>>& rows) {
  std::vector<std::vector<double>> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i].assign(rows[i].begin(), rows[i].end());
  return out;
}

}  // namespace venlora::linalg
