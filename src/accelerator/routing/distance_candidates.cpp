#include "accelerator/routing/distance_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace venlora::accelerator {

double squared_norm(std::span<const double> row) {
  double s = 0.0;
  for (double v : row) s += v * v;
  return s;
}

double narrowed_squared_distance_bound(double left_norm, double right_norm, std::size_t width) {
  // Rounding the inputs moves the squared distance by at most about
  // 2^-22 (|a|^2 + |b|^2), each of the width + 2 additions and products about
  // 2^-23 of it; 2^-24 x (8 width + 64) holds all of them with room to spare.
  constexpr double kUnit = 0x1p-24;
  const double relative = kUnit * (8.0 * static_cast<double>(width) + 64.0);
  const double absolute = 64.0 * static_cast<double>(std::numeric_limits<float>::min());
  return relative * (left_norm + right_norm) + absolute;
}

std::vector<std::size_t> nearest_candidates(std::span<const float> row, double left_norm,
                                            std::span<const double> right_norms, std::size_t width, std::size_t k) {
  const std::size_t n = row.size();
  std::vector<std::size_t> out;
  if (k == 0 || n == 0) return out;
  if (k >= n) {
    out.resize(n);
    for (std::size_t j = 0; j < n; ++j) out[j] = j;
    return out;
  }
  std::vector<double> upper(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double d = static_cast<double>(row[j]);
    upper[j] = std::isfinite(d) ? d + narrowed_squared_distance_bound(left_norm, right_norms[j], width)
                                : std::numeric_limits<double>::infinity();
  }
  // The k-th smallest upper bound caps the k-th smallest exact distance.
  std::nth_element(upper.begin(), upper.begin() + static_cast<std::ptrdiff_t>(k - 1), upper.end());
  const double cap = upper[k - 1];
  for (std::size_t j = 0; j < n; ++j) {
    const double d = static_cast<double>(row[j]);
    if (!std::isfinite(d) || d - narrowed_squared_distance_bound(left_norm, right_norms[j], width) <= cap)
      out.push_back(j);
  }
  return out;
}

}  // namespace venlora::accelerator
