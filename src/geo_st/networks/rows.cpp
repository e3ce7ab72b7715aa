/*
 * Turns a frame's target into the standardised rows the network fits train on, and reshapes weight
 * and history rows. Mean and scale come from the observed cells, are then applied to the whole
 * target, and the result can be checked before training; fitted values have a finiteness check of
 * their own. No function here keeps state between calls. Numbers out of range come back as a
 * refusal, while misshapen rows in the two reshaping helpers trip assertions.
 */
#include "geo_st/networks/rows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "geo_st/rows/target_scale.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

Standardisation target_standardisation(const GraphTemporalFrame& f) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < f.target.size(); ++t)
    for (std::size_t i = 0; i < f.target[t].size(); ++i)
      if (f.is_active(t, i)) {
        sum += f.target[t][i];
        ++count;
      }
  // Without an observed cell the default mean 0 and scale 1 come back, which also keeps the
  // divisions by n below from being 0 / 0.
  if (count == 0) return {};
  const double n = static_cast<double>(count);
  // Where a plain sum overflows, its terms are divided by the largest
  // magnitude first; every sum that does not overflow keeps its bits.
  double largest = 0.0;
  auto find_largest = [&] {
    for (std::size_t t = 0; t < f.target.size(); ++t)
      for (std::size_t i = 0; i < f.target[t].size(); ++i)
        if (f.is_active(t, i)) largest = std::max(largest, std::fabs(f.target[t][i]));
  };
  double mean = sum / n;
  // For two cells of 1e308 the plain sum is infinite; largest is then 1e308, scaled is 2, and the
  // mean is 2 / 2 * 1e308 = 1e308.
  if (!std::isfinite(mean)) {
    find_largest();
    double scaled = 0.0;
    for (std::size_t t = 0; t < f.target.size(); ++t)
      for (std::size_t i = 0; i < f.target[t].size(); ++i)
        if (f.is_active(t, i)) scaled += f.target[t][i] / largest;
    mean = scaled / n * largest;
  }
  double sq = 0.0;
  for (std::size_t t = 0; t < f.target.size(); ++t)
    for (std::size_t i = 0; i < f.target[t].size(); ++i)
      if (f.is_active(t, i)) {
        const double d = f.target[t][i] - mean;
        sq += d * d;
      }
  double deviation = std::sqrt(sq / n);
  if (!std::isfinite(deviation)) {
    // largest is still 0 when the mean needed no second pass, so the scan runs at most once. Cells
    // 1e200 and -1e200 have mean 0 but infinite squares; divided by 1e200 they give e = 1 and -1,
    // and a deviation of 1e200.
    if (largest == 0.0) find_largest();
    // Each difference over the largest magnitude lies in [-2, 2].
    const double m = mean / largest;
    double scaled = 0.0;
    for (std::size_t t = 0; t < f.target.size(); ++t)
      for (std::size_t i = 0; i < f.target[t].size(); ++i)
        if (f.is_active(t, i)) {
          const double e = f.target[t][i] / largest - m;
          scaled += e * e;
        }
    deviation = std::sqrt(scaled / n) * largest;
  }
  return {mean, floored_target_scale(deviation, mean)};
}

GeoStStatus check_standardised_target(std::string_view model, Standardisation s, const Rows& z) {
  bool finite = std::isfinite(s.mean) && std::isfinite(s.scale);
  for (std::size_t t = 0; finite && t < z.size(); ++t)
    for (double v : z[t])
      if (!std::isfinite(v)) {
        finite = false;
        break;
      }
  if (finite) return {};
  return invalid_frame(std::string(model) +
                       " cannot hold this target in finite numbers: its spread is beyond the double range");
}

Rows standardize_rows(const Rows& rows, double mean, double scale) {
  Rows out(rows.size());
  for (std::size_t t = 0; t < rows.size(); ++t) {
    out[t].reserve(rows[t].size());
    for (double x : rows[t]) out[t].push_back((x - mean) / scale);
  }
  return out;
}

Rows standardized_target(const GraphTemporalFrame& f, Standardisation s) {
  Rows z = standardize_rows(f.target, s.mean, s.scale);
  // Overwriting comes after scaling, so whatever sat in an unobserved cell, even NaN, is gone
  // before a finiteness check sees the rows.
  if (f.target_mask)
    for (std::size_t t = 0; t < z.size(); ++t)
      for (std::size_t i = 0; i < z[t].size(); ++i)
        if (!f.is_active(t, i)) z[t][i] = 0.0;
  return z;
}

GeoStStatus check_fitted_values(std::string_view model, const Rows& values) {
  for (const auto& row : values)
    for (double v : row)
      if (!std::isfinite(v))
        return invalid_frame(std::string(model) +
                             " fit produced non-finite values; the target or the graph weights are too large for it");
  return {};
}

std::vector<double> flatten_transposed_weights(const Rows& rows, std::uint64_t count, std::uint64_t width) {
  VL_ASSERT(rows.size() >= count, "fewer weight rows than outputs");
  for (std::uint64_t k = 0; k < count; ++k) VL_ASSERT(rows[k].size() >= width, "weight row shorter than its inputs");
  std::vector<double> out;
  out.reserve(count * width);
  // Inputs run outermost: with count 2 and width 3, rows[1][2] lands at 2 * 2 + 1 = 5. Surplus
  // rows or values are left out.
  for (std::uint64_t t = 0; t < width; ++t)
    for (std::uint64_t k = 0; k < count; ++k) out.push_back(rows[k][t]);
  return out;
}

std::vector<double> node_series_of_rows(const Rows& rows, std::uint64_t node) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    VL_ASSERT(node < row.size(), "row shorter than the node index");
    out.push_back(row[node]);
  }
  return out;
}

}  // namespace venlora::geo_st
