/*
 * Prepares kriging points and values for the accelerator's pairwise distance operation. A caller
 * resolves a backend, asks use_accelerator whether the problem is large enough, and passes float64
 * data with a centre and an exponent. The data is shifted and scaled in double, then narrowed to
 * float32. Accelerator failures come back as invalid-input errors with their own text.
 */
#include "geostats/kriging/accelerated.hpp"

#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"

namespace venlora::geostats::kriging {

CoreResult<accelerator::BackendSelection> resolve_kriging_backend(std::string_view name) {
  auto selection = accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::PairwiseDistance);
  if (!selection) return invalid_input(selection.error().message);
  return std::move(*selection);
}

bool use_accelerator(const accelerator::BackendSelection& selection, std::uint64_t rows, std::uint64_t columns) {
  if (selection.selected == "cpu") return false;
  // Tests by division because the product itself would wrap. The zero check prevents a division by
  // zero; with no columns the product below is 0 and the answer is false.
  if (columns != 0 && rows > std::numeric_limits<std::uint64_t>::max() / columns) return true;
  // 128 x 128 is exactly 16384 and already qualifies.
  return rows * columns >= kAcceleratedEntries;
}

std::vector<Point2> transformed_points(const Anisotropy& a, std::span<const KrigingObservation> points) {
  std::vector<Point2> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(anisotropic_coordinates(a, p.x, p.y));
  return out;
}

std::vector<Point2> transformed_points(const Anisotropy& a, std::span<const KrigingTarget> points) {
  std::vector<Point2> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(anisotropic_coordinates(a, p.x, p.y));
  return out;
}

Point2 mean_point(std::span<const Point2> points) {
  // Without this an empty set would give 0/0, a NaN centre that spreads to every shifted point.
  if (points.empty()) return {0.0, 0.0};
  double sx = 0.0, sy = 0.0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
  }
  const double n = static_cast<double>(points.size());
  return {sx / n, sy / n};
}

namespace {

// The subtraction must come before the cast: float32 values near 500000 lie 1/32 apart, so
// narrowing first would lose an offset of 0.01. An exponent of 3 divides coordinates by 8.
std::vector<std::vector<float>> narrowed(std::span<const Point2> points, Point2 centre, int exponent) {
  std::vector<std::vector<float>> rows;
  rows.reserve(points.size());
  for (const auto& [x, y] : points)
    rows.push_back({static_cast<float>(std::ldexp(x - centre.first, -exponent)),
                    static_cast<float>(std::ldexp(y - centre.second, -exponent))});
  return rows;
}

}  // namespace

CoreResult<std::vector<std::vector<float>>> accelerated_squared_distances(const accelerator::BackendSelection& selection,
                                                                          std::span<const Point2> left,
                                                                          std::span<const Point2> right, Point2 centre,
                                                                          int exponent) {
  // Both sets need the same centre and exponent, or the distances between them would change. The
  // result stays scaled: with exponent 3 it is 1/64 of the true squared distance.
  auto out = accelerator::run_pairwise_squared_distances(selection, narrowed(left, centre, exponent),
                                                         narrowed(right, centre, exponent));
  if (!out) return invalid_input(out.error().message);
  return std::move(*out);
}

CoreResult<std::vector<std::vector<float>>> accelerated_squared_differences(
    const accelerator::BackendSelection& selection, std::span<const double> left, std::span<const double> right,
    double centre, int exponent) {
  // One-element rows make the squared distance between two rows the squared difference of two
  // values.
  auto rows = [centre, exponent](std::span<const double> values) {
    std::vector<std::vector<float>> out;
    out.reserve(values.size());
    for (double v : values) out.push_back({static_cast<float>(std::ldexp(v - centre, -exponent))});
    return out;
  };
  auto out = accelerator::run_pairwise_squared_distances(selection, rows(left), rows(right));
  if (!out) return invalid_input(out.error().message);
  return std::move(*out);
}

}  // namespace venlora::geostats::kriging
