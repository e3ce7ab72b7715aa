#include "geo_core/splits/buffered_cv.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_core/features/points.hpp"
#include "geo_core/splits/block_cv.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_core {

namespace {

// The test points of one fold sorted by x, so that a training row looks only
// at those whose x lies in a window around its own. The window is wider
// than the buffer by a relative and an absolute margin that cover every
// rounding of the bounds and of the distance itself: a point outside it has
// a computed distance certainly greater than the buffer, so the folds equal
// those of comparing every pair.
struct TestStrip {
  std::vector<double> x, y;

  // Which of several points with equal x comes first does not matter: a row
  // is near when any of them is.
  TestStrip(const CoordinateMatrix& coords, const std::vector<std::uint64_t>& rows) {
    std::vector<std::pair<double, double>> points;
    points.reserve(rows.size());
    for (std::uint64_t r : rows) points.emplace_back(coords.x[r], coords.y[r]);
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    x.reserve(points.size());
    y.reserve(points.size());
    for (const auto& [px, py] : points) {
      x.push_back(px);
      y.push_back(py);
    }
  }

  // True when some test point lies within the buffer (distance <= buffer).
  bool near(double xa, double ya, double buffer) const {
    double reach = buffer * (1.0 + 1e-9) + 1e-150 + std::fabs(xa) * 1e-14;
    double lo = xa - reach, hi = xa + reach;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return near_all(xa, ya, buffer);
    auto first = std::lower_bound(x.begin(), x.end(), lo) - x.begin();
    auto last = std::upper_bound(x.begin(), x.end(), hi) - x.begin();
    for (auto i = first; i < last; ++i)
      if (!(planar_distance({xa, ya}, {x[i], y[i]}) > buffer)) return true;
    return false;
  }

  bool near_all(double xa, double ya, double buffer) const {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(planar_distance({xa, ya}, {x[i], y[i]}) > buffer)) return true;
    return false;
  }
};

// Keeps the rows of `train` (in order) for which far(row) holds, testing
// them in parallel into per-row slots.
template <class Far>
std::vector<std::uint64_t> filter_rows(const std::vector<std::uint64_t>& train, Far&& far) {
  std::vector<std::uint8_t> keep(train.size(), 0);
  parallel::parallel_for(
      0, train.size(), [&](std::size_t i) { keep[i] = far(train[i]) ? 1 : 0; }, 64);
  std::vector<std::uint64_t> out;
  out.reserve(train.size());
  for (std::size_t i = 0; i < train.size(); ++i)
    if (keep[i]) out.push_back(train[i]);
  return out;
}

// Squared distances of every pair in float32 on the accelerator. The points
// are first moved to their float64 mean: with projected coordinates in the
// millions, |a|^2 + |b|^2 - 2ab in float32 would otherwise lose every digit
// of distances in the hundreds.
// Points beyond single precision's range for their squares go scaled by one
// power of two, `exponent`, which each distance carries back; `norms` are the
// scaled rows' squared lengths, which bound the expansion's rounding.
struct BufferedSquaredDistances {
  std::vector<std::vector<float>> squared;
  std::vector<double> norms;
  int exponent = 0;
};

GeoResult<BufferedSquaredDistances> accelerated_squared_distances(const accelerator::BackendSelection& selection,
                                                                  const CoordinateMatrix& coords) {
  const std::size_t n = coords.x.size();
  double cx = 0.0, cy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    cx += coords.x[i];
    cy += coords.y[i];
  }
  cx /= static_cast<double>(n);
  cy /= static_cast<double>(n);
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    largest = std::max({largest, std::fabs(coords.x[i] - cx), std::fabs(coords.y[i] - cy)});
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
  std::vector<std::vector<float>> rows(n);
  for (std::size_t i = 0; i < n; ++i)
    rows[i] = {static_cast<float>(std::ldexp(coords.x[i] - cx, -exponent)),
               static_cast<float>(std::ldexp(coords.y[i] - cy, -exponent))};
  std::vector<double> norms(n);
  for (std::size_t i = 0; i < n; ++i)
    norms[i] = static_cast<double>(rows[i][0]) * rows[i][0] + static_cast<double>(rows[i][1]) * rows[i][1];
  auto squared = accelerator::run_pairwise_squared_distances(selection, rows, rows);
  if (!squared) return invalid_input(squared.error().message);
  return BufferedSquaredDistances{std::move(*squared), std::move(norms), exponent};
}

bool below_accelerated_threshold(std::uint64_t n) {
  // A product beyond 64 bits counts as not below.
  if (n != 0 && n > UINT64_MAX / n) return false;
  return n * n < kAcceleratedPairThreshold;
}

}  // namespace

GeoResult<accelerator::BackendSelection> select_pairwise_distance_backend(std::string_view backend) {
  auto selection =
      accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::PairwiseDistance);
  if (!selection) return invalid_input(selection.error().message);
  return std::move(*selection);
}

GeoResult<SplitManifest> buffered_spatial_cv(const CoordinateMatrix& coords, std::uint64_t n_folds,
                                             double buffer_distance, SplitMetadata metadata, std::string split_id,
                                             std::string_view backend) {
  if (!std::isfinite(buffer_distance) || !(buffer_distance >= 0.0))
    return invalid_input("buffer_distance must be finite and non-negative");
  // -0.0 acts as 0.
  const double buffer = buffer_distance + 0.0;
  auto base = VL_TRY(spatial_block_cv(coords, n_folds, metadata, split_id));
  auto selection = VL_TRY(select_pairwise_distance_backend(backend));
  const std::uint64_t n = coords.x.size();

  std::vector<SplitFold> folds = std::move(base.folds);
  if (selection.selected == "cpu" || below_accelerated_threshold(n)) {
    for (auto& fold : folds) {
      TestStrip strip(coords, fold.test_indices);
      fold.train_indices = filter_rows(fold.train_indices, [&](std::uint64_t a) {
        return !strip.near(coords.x[a], coords.y[a], buffer);
      });
    }
  } else {
    auto device = VL_TRY(accelerated_squared_distances(selection, coords));
    // The device's squared distances are expanded in single precision, whose
    // rounding follows the points' distance from their centre, not the
    // pair's: a pair whose device distance lies within that rounding of the
    // buffer is measured again in double, as the CPU measures it. A NaN
    // squared distance counts as zero, as a negative one does.
    constexpr double kExpandedRounding = 0x1p-18;
    const double scaled_buffer = std::ldexp(buffer, -device.exponent);
    const double limit = scaled_buffer * scaled_buffer;
    auto far = [&](std::uint64_t a, std::uint64_t t) {
      const float v = device.squared[a][t];
      const double squared = v > 0.0f ? static_cast<double>(v) : 0.0;
      if (squared > limit + kExpandedRounding * (device.norms[a] + device.norms[t])) return true;
      return planar_distance({coords.x[a], coords.y[a]}, {coords.x[t], coords.y[t]}) > buffer;
    };
    for (auto& fold : folds) {
      const auto& test = fold.test_indices;
      fold.train_indices = filter_rows(fold.train_indices, [&](std::uint64_t a) {
        for (std::uint64_t t : test)
          if (!far(a, t)) return false;
        return true;
      });
    }
  }
  return SplitManifest::make(std::move(split_id), "buffered_spatial_cv", n, std::move(folds), std::move(metadata));
}

}  // namespace venlora::geo_core
