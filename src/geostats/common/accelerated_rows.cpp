/*
 * Prepares double-precision points and values for single-precision distance kernels and guards the
 * size of the matrix they return. A caller takes a centre and a scaling exponent, builds rows from
 * them, and passes the rows to accelerated_squared_distances. Rows to be compared must share both
 * centre and exponent, or their distances mean nothing.
 */
#include "geostats/common/accelerated_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "support/memory.hpp"

namespace venlora::geostats {

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  // Tested by division, so the check itself cannot overflow; a = 0 is excluded first and yields 0.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

Point mean_point(std::span<const Point> points) {
  // No points would otherwise mean 0 / 0, a NaN centre that spreads to each offset.
  if (points.empty()) return {};
  double sx = 0.0, sy = 0.0;
  for (const Point& p : points) {
    sx += p.x;
    sy += p.y;
  }
  const double n = static_cast<double>(points.size());
  return {sx / n, sy / n};
}

double mean_value(std::span<const double> values) {
  if (values.empty()) return 0.0;
  double s = 0.0;
  for (double v : values) s += v;
  return s / static_cast<double>(values.size());
}

int centred_squares_exponent(std::span<const Point> a, std::span<const Point> b, Point centre) {
  // One maximum over both sets and both axes, so a single exponent fits them all.
  double largest = 0.0;
  for (auto points : {a, b})
    for (const Point& p : points) largest = std::max({largest, std::abs(p.x - centre.x), std::abs(p.y - centre.y)});
  return accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
}

bool offsets_at_level(std::span<const double> offsets) {
  if (offsets.empty()) return false;
  // nth_element reorders its input, so it works on a copy. Offsets 1, 5, 7, 9 give index 2, the
  // value 7.
  std::vector<double> sorted(offsets.begin(), offsets.end());
  // The upper middle one, as the spread rule takes it.
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  return accelerator::level_costs_precision(offsets, *middle, accelerator::NarrowedUse::product);
}

// The subtraction is done in double and narrowed last. With centre 10000000 and exponent 0, x =
// 10000000.25 gives 0.25; narrowed first, x would round to 10000000 and the offset to 0.
std::vector<std::vector<float>> centred_f32_rows(std::span<const Point> points, Point centre, int exponent) {
  std::vector<std::vector<float>> rows;
  rows.reserve(points.size());
  // 2^0 leaves every offset as it is.
  for (const Point& p : points)
    rows.push_back({static_cast<float>(std::ldexp(p.x - centre.x, -exponent)),
                    static_cast<float>(std::ldexp(p.y - centre.y, -exponent))});
  return rows;
}

std::vector<std::vector<float>> anisotropic_f32_rows(std::span<const Point> points,
                                                     const NearestNeighborGpConfig& config, Point centre,
                                                     int exponent) {
  const auto t = AnisotropicTransform::of(config);
  std::vector<std::vector<float>> rows;
  rows.reserve(points.size());
  for (const Point& p : points) {
    // The centre is subtracted after the transform, so it must be given in transformed
    // coordinates.
    const Point q = t.apply(p);
    rows.push_back({static_cast<float>(std::ldexp(q.x - centre.x, -exponent)),
                    static_cast<float>(std::ldexp(q.y - centre.y, -exponent))});
  }
  return rows;
}

std::vector<std::vector<float>> value_f32_rows(std::span<const double> values, double centre) {
  std::vector<std::vector<float>> rows;
  rows.reserve(values.size());
  for (double v : values) rows.push_back({static_cast<float>(v - centre)});
  return rows;
}

GeostatsStatus check_matrix_allocation(std::uint64_t rows, std::uint64_t cols, std::uint64_t entry_bytes,
                                       std::string_view what) {
  // Each row is its own vector: count its header beside the entries.
  const std::uint64_t row_bytes = saturating_product(cols, entry_bytes);
  // The 64 bytes stand for a row's overhead, added only where the sum cannot wrap: 1000 by 1000
  // floats count 4064 bytes a row, 4064000 in all.
  const std::uint64_t per_row = row_bytes > std::numeric_limits<std::uint64_t>::max() - 64 ? row_bytes : row_bytes + 64;
  const std::uint64_t total = saturating_product(rows, per_row);
  if (total > memory::physical_memory_bytes())
    return invalid_input(std::string(what) + " of " + std::to_string(rows) + " by " + std::to_string(cols) +
                         " entries cannot be allocated");
  return {};
}

GeostatsResult<std::vector<std::vector<float>>> accelerated_squared_distances(
    const accelerator::BackendSelection& selection, const std::vector<std::vector<float>>& left,
    const std::vector<std::vector<float>>& right) {
  constexpr std::string_view kWhat = "pairwise distance matrix";
  // Compares the result's size with physical memory, not with what is free, so an allocation can
  // still fail below; the catch turns that into the same refusal.
  VL_CHECK(check_matrix_allocation(left.size(), right.size(), sizeof(float), kWhat));
  try {
    auto out = accelerator::run_pairwise_squared_distances(selection, left, right);
    if (!out) return invalid_input(out.error().display());
    return std::move(*out);
  } catch (const std::bad_alloc&) {
    return invalid_input(std::string(kWhat) + " of " + std::to_string(left.size()) + " by " +
                         std::to_string(right.size()) + " entries cannot be allocated");
  }
}

}  // namespace venlora::geostats
