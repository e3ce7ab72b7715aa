#include "geostats/variogram/semivariogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/range.hpp"
#include "geostats/common/accelerated_rows.hpp"
#include "geostats/neighbors/search.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats {

namespace {

// The pair list is never stored: the rows are cut into this many blocks of
// about equal pair counts (a function of n only), each block bins its pairs
// in (i, j) order into its own sums, and the blocks are added in block order.
// The result is therefore the same for every thread count.
constexpr std::size_t kBlocks = 64;
// Up to this many lag classes each block keeps dense sums; beyond it (a lag
// count far above the pairs a block sees) only the occupied classes.
constexpr std::uint64_t kDenseBinLimit = 4096;

std::vector<std::size_t> row_blocks(std::size_t n) {
  // Rows 0 .. n - 2 have pairs; row i has n - 1 - i of them.
  const double total = static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
  const double target = std::max(1.0, total / static_cast<double>(kBlocks));
  std::vector<std::size_t> starts{0};
  double acc = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    acc += static_cast<double>(n - 1 - i);
    if (acc >= target && i + 2 < n) {
      starts.push_back(i + 1);
      acc = 0.0;
    }
  }
  starts.push_back(n - 1);
  return starts;
}

// floor(x) as an unsigned count with saturation: NaN and negatives give 0.
// For x >= 0 the conversion's truncation is the floor.
std::uint64_t saturating_floor(double x) {
  if (!(x >= 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Differences whose squares would leave double's range go scaled by 2^-e
// (exact) and their lengths come back by 2^e; e = 0 forms them as written.
struct CpuPairs {
  const double* u;
  const double* v;
  const double* z;
  int exponent = 0;
  double distance(std::size_t i, std::size_t j) const {
    const double du = u[i] - u[j];
    const double dv = v[i] - v[j];
    if (exponent == 0) return std::sqrt(du * du + dv * dv);
    const double su = std::ldexp(du, -exponent);
    const double sv = std::ldexp(dv, -exponent);
    return std::ldexp(std::sqrt(su * su + sv * sv), exponent);
  }
  double semivariance(std::size_t i, std::size_t j) const {
    const double dz = z[i] - z[j];
    return (dz * 0.5) * dz;
  }
};

// The device's squares of rows narrowed at 2^-e. Their root comes back by
// 2^e, which is the root of the square brought back by 2^(2e) wherever that
// stays normal, and holds where it would not (an exponent of 0 leaves them as
// they are).
struct AcceleratedPairs {
  const std::vector<std::vector<float>>* d;
  const std::vector<std::vector<float>>* v;
  int coordinate_exponent = 0;
  int value_exponent = 0;
  double distance(std::size_t i, std::size_t j) const {
    return std::ldexp(std::sqrt(static_cast<double>((*d)[i][j])), coordinate_exponent);
  }
  double semivariance(std::size_t i, std::size_t j) const {
    return std::ldexp(0.5 * static_cast<double>((*v)[i][j]), 2 * value_exponent);
  }
};

// The exponent that keeps the centred values and their squares inside single
// precision's normal range.
int squares_exponent(std::span<const double> centred) {
  return accelerator::narrowing_exponent(centred, accelerator::NarrowedUse::product);
}

std::unexpected<GeostatsError> distance_error(std::size_t i, std::size_t j) {
  return invalid_input("variogram distance is not finite for rows " + std::to_string(i) + " and " + std::to_string(j));
}
std::unexpected<GeostatsError> semivariance_error(std::size_t i, std::size_t j) {
  return invalid_input("variogram semivariance is not finite for rows " + std::to_string(i) + " and " +
                       std::to_string(j));
}

// Without a maximum distance: checks every pair and finds the largest
// distance.
template <class Pairs>
GeostatsResult<double> largest_distance(const Pairs& pairs, std::size_t n,
                                                const std::vector<std::size_t>& starts) {
  const std::size_t blocks = starts.size() - 1;
  std::vector<double> block_max(blocks, 0.0);
  VL_CHECK(parallel::try_for_each(blocks, [&](std::size_t b) -> GeostatsStatus {
    double m = 0.0;
    for (std::size_t i = starts[b]; i < starts[b + 1]; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        const double d = pairs.distance(i, j);
        if (!std::isfinite(d)) return distance_error(i, j);
        if (!std::isfinite(pairs.semivariance(i, j))) return semivariance_error(i, j);
        m = d > m ? d : m;
      }
    block_max[b] = m;
    return {};
  }));
  double m = 0.0;
  for (double q : block_max) m = q > m ? q : m;
  return m;
}

// Pairs of a block go to kLanes interleaved sets of sums by j, so that
// consecutive pairs of one bin do not wait on each other; the sets are added
// in set order when the block ends.
constexpr std::size_t kLanes = 4;

struct DenseSums {
  std::uint64_t bins;
  std::vector<double> sums;
  std::vector<std::uint64_t> counts;
  explicit DenseSums(std::uint64_t b) : bins(b), sums(kLanes * b, 0.0), counts(kLanes * b, 0) {}
  void add(std::size_t lane, std::uint64_t k, double s) {
    sums[lane * bins + k] += s;
    ++counts[lane * bins + k];
  }
  // Folds the lanes into lane 0.
  void finish() {
    for (std::size_t lane = 1; lane < kLanes; ++lane)
      for (std::uint64_t k = 0; k < bins; ++k) {
        sums[k] += sums[lane * bins + k];
        counts[k] += counts[lane * bins + k];
      }
  }
};

struct SparseSums {
  struct Entry {
    double sum = 0.0;
    std::uint64_t count = 0;
  };
  std::unordered_map<std::uint64_t, Entry> entries;
  explicit SparseSums(std::uint64_t) {}
  void finish() {}
  void add(std::size_t, std::uint64_t k, double s) {
    Entry& e = entries[k];
    e.sum += s;
    ++e.count;
  }
};

struct Binning {
  std::uint64_t bins;
  double width;
  std::optional<double> max_distance;
};

template <class Sums, class Pairs>
GeostatsStatus bin_block(const Pairs& pairs, std::size_t n, std::size_t row_begin, std::size_t row_end,
                         const Binning& binning, Sums& sums) {
  const std::uint64_t last = binning.bins - 1;
  const double w = binning.width;
  const bool limited = binning.max_distance.has_value();
  const double limit = binning.max_distance.value_or(0.0);
  for (std::size_t i = row_begin; i < row_end; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = pairs.distance(i, j);
      if (!std::isfinite(d)) return distance_error(i, j);
      if (limited && d > limit) continue;
      const double s = pairs.semivariance(i, j);
      if (!std::isfinite(s)) return semivariance_error(i, j);
      sums.add(j % kLanes, std::min(saturating_floor(d / w), last), s);
    }
  sums.finish();
  return {};
}

VariogramBin make_bin(std::uint64_t k, double width, double sum, std::uint64_t count) {
  VariogramBin bin;
  bin.lag_start = static_cast<double>(k) * width;
  bin.lag_end = width + bin.lag_start;
  bin.lag_center = (bin.lag_start + bin.lag_end) * 0.5;
  bin.semivariance = sum / static_cast<double>(count);
  bin.pair_count = count;
  return bin;
}

template <class Sums, class Pairs>
GeostatsResult<std::vector<VariogramBin>> bin_pairs(const Pairs& pairs, std::size_t n,
                                                   const std::vector<std::size_t>& starts, const Binning& binning) {
  const std::size_t blocks = starts.size() - 1;
  std::vector<Sums> block_sums;
  block_sums.reserve(blocks);
  for (std::size_t b = 0; b < blocks; ++b) block_sums.emplace_back(binning.bins);
  VL_CHECK(parallel::try_for_each(blocks, [&](std::size_t b) -> GeostatsStatus {
    return bin_block(pairs, n, starts[b], starts[b + 1], binning, block_sums[b]);
  }));

  std::vector<VariogramBin> out;
  std::uint64_t kept = 0;
  if constexpr (std::is_same_v<Sums, DenseSums>) {
    DenseSums total(binning.bins);
    for (const DenseSums& s : block_sums)
      for (std::uint64_t k = 0; k < binning.bins; ++k) {
        total.sums[k] += s.sums[k];
        total.counts[k] += s.counts[k];
      }
    for (std::uint64_t k = 0; k < binning.bins; ++k) {
      kept += total.counts[k];
      if (total.counts[k] > 0) out.push_back(make_bin(k, binning.width, total.sums[k], total.counts[k]));
    }
  } else {
    std::unordered_map<std::uint64_t, SparseSums::Entry> total;
    for (const SparseSums& s : block_sums)
      for (const auto& [k, e] : s.entries) {
        auto& t = total[k];
        t.sum += e.sum;
        t.count += e.count;
      }
    std::vector<std::uint64_t> keys;
    keys.reserve(total.size());
    for (const auto& [k, e] : total) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (std::uint64_t k : keys) {
      const auto& e = total[k];
      kept += e.count;
      out.push_back(make_bin(k, binning.width, e.sum, e.count));
    }
  }
  if (kept == 0) return invalid_input("no coordinate pairs are available for variogram bins");
  return out;
}

template <class Pairs>
GeostatsResult<std::vector<VariogramBin>> semivariogram_of_pairs(const Pairs& pairs, std::size_t n,
                                                                std::uint64_t bin_count,
                                                                std::optional<double> max_distance) {
  const auto starts = row_blocks(n);
  const double bins = static_cast<double>(bin_count);
  Binning binning{bin_count, 0.0, max_distance};
  if (max_distance) {
    binning.width = *max_distance / bins;
  } else {
    const double largest = VL_TRY(largest_distance(pairs, n, starts));
    // Every pair is kept, so the pair list is not empty here.
    if (!(std::isfinite(largest) && largest > 0.0)) return invalid_input("max variogram distance must be positive");
    binning.width = largest / bins;
    if (binning.width == 0.0 || std::isinf(binning.width))
      return invalid_input("variogram bin width must be finite and positive");
  }
  auto out = bin_count <= kDenseBinLimit ? bin_pairs<DenseSums>(pairs, n, starts, binning)
                                         : bin_pairs<SparseSums>(pairs, n, starts, binning);
  if (!out) return out;
  if (binning.width == 0.0 || std::isinf(binning.width))
    return invalid_input("variogram bin width must be finite and positive");
  return out;
}

}  // namespace

GeostatsResult<std::vector<VariogramBin>> empirical_semivariogram(std::span<const Point> coordinates,
                                                                  std::span<const double> values,
                                                                  std::uint64_t bin_count,
                                                                  std::optional<double> max_distance,
                                                                  double anisotropy_angle_degrees,
                                                                  double anisotropy_scaling,
                                                                  std::optional<std::string_view> backend) {
  auto selection = accelerator::select_backend_for_operation(backend.value_or("cpu"),
                                                             accelerator::AcceleratorOperation::PairwiseDistance);
  if (!selection) return invalid_input(selection.error().display());
  const std::size_t n = coordinates.size();
  if (n != values.size()) return invalid_input("coords and values must have the same row count");
  if (bin_count == 0 || n < 2) return invalid_input("at least two observations and one bin are required");
  if (max_distance && !(std::isfinite(*max_distance) && *max_distance > 0.0))
    return invalid_input("max variogram distance must be finite and positive");
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(coordinates[i].x) || !std::isfinite(coordinates[i].y))
      return invalid_input("variogram coordinates must be finite at row " + std::to_string(i));
    if (!std::isfinite(values[i])) return invalid_input("variogram value must be finite at row " + std::to_string(i));
  }
  NearestNeighborGpConfig config;
  config.anisotropy_angle_degrees = anisotropy_angle_degrees;
  config.anisotropy_scaling = anisotropy_scaling;
  VL_TRY(validate_gp_config(config));

  const auto transform = AnisotropicTransform::of(config);
  std::vector<Point> transformed(n);
  for (std::size_t i = 0; i < n; ++i) transformed[i] = transform.apply(coordinates[i]);

  if (takes_accelerated_path(*selection, saturating_product(n, n))) {
    const Point centre = mean_point(transformed);
    const double value_centre = mean_value(values);
    std::vector<double> us(n), vs(n), value_offsets(n);
    for (std::size_t i = 0; i < n; ++i) {
      us[i] = transformed[i].x - centre.x;
      vs[i] = transformed[i].y - centre.y;
      value_offsets[i] = values[i] - value_centre;
    }
    // A few rows far from the rest, in place or in value, drag the shared
    // centre after them: the device's squares would then round with that
    // distance, so such inputs take the CPU's pairs below.
    if (!offsets_at_level(us) && !offsets_at_level(vs) && !offsets_at_level(value_offsets)) {
      // Coordinates and values beyond single precision's range, or whose
      // squares leave it, go scaled by a power of two, exact in double.
      std::vector<double> offsets(2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        offsets[2 * i] = us[i];
        offsets[2 * i + 1] = vs[i];
      }
      const int ce = squares_exponent(offsets);
      const int ve = squares_exponent(value_offsets);
      std::vector<Point> scaled(n);
      std::vector<double> scaled_values(n);
      for (std::size_t i = 0; i < n; ++i) {
        scaled[i] = {std::ldexp(us[i], -ce), std::ldexp(vs[i], -ce)};
        scaled_values[i] = std::ldexp(value_offsets[i], -ve);
      }
      const auto rows = centred_f32_rows(scaled, Point{});
      const auto value_rows = value_f32_rows(scaled_values, 0.0);
      const auto d = VL_TRY(accelerated_squared_distances(*selection, rows, rows));
      const auto v = VL_TRY(accelerated_squared_distances(*selection, value_rows, value_rows));
      return semivariogram_of_pairs(AcceleratedPairs{&d, &v, ce, ve}, n, bin_count, max_distance);
    }
  }
  std::vector<double> u(n), w(n);
  for (std::size_t i = 0; i < n; ++i) {
    u[i] = transformed[i].x;
    w[i] = transformed[i].y;
  }
  return semivariogram_of_pairs(CpuPairs{u.data(), w.data(), values.data(), key_squares_exponent(transformed)}, n, bin_count,
                                max_distance);
}

}  // namespace venlora::geostats
