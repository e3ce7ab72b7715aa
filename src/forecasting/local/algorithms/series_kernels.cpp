/*
 * Stateless loops that each return a new vector, leaving their inputs untouched.
 */
#include "forecasting/local/algorithms/series_kernels.hpp"

namespace venlora::forecasting::local {

std::vector<double> deseasonalize_multiplicative(std::span<const double> y, std::span<const double> s,
                                                 std::size_t offset) {
  std::vector<double> out(y.size());
  // The index cycles through s: with four indices and offset 3, y[0] uses s[3] and y[1] uses s[0].
  for (std::size_t i = 0; i < y.size(); ++i) out[i] = y[i] / s[(offset + i) % s.size()];
  return out;
}

std::vector<double> deseasonalize_additive(std::span<const double> y, std::span<const double> s, std::size_t offset) {
  std::vector<double> out(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) out[i] = y[i] - s[(offset + i) % s.size()];
  return out;
}

std::vector<double> step_down_reduction(std::span<const double> a) {
  const std::size_t p = a.size();
  if (p < 2) return {};
  const double k = a[p - 1];
  // The last coefficient must not have magnitude 1, which would make this zero. For 0.3, 0.5 it is
  // 0.75, and the result is (0.3 + 0.15) / 0.75 = 0.6.
  const double denom = 1.0 - k * k;
  std::vector<double> out(p - 1);
  for (std::size_t i = 0; i + 1 < p; ++i) out[i] = (a[i] + k * a[p - 2 - i]) / denom;
  return out;
}

std::vector<double> first_differences(std::span<const double> x) {
  std::vector<double> out;
  // Tested before size() - 1, which would wrap for an empty input.
  if (x.size() < 2) return out;
  out.resize(x.size() - 1);
  for (std::size_t k = 0; k + 1 < x.size(); ++k) out[k] = x[k + 1] - x[k];
  return out;
}

}  // namespace venlora::forecasting::local
