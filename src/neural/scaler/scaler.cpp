#include "neural/scaler/scaler.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::neural {

namespace {

struct Moments {
  double mean;
  double deviation;
};

// Sums in list order; `divisor` divides every value first (1 for the plain pass).
Moments moments(std::span<const double> values, double divisor) {
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v / divisor;
  const double mean = sum / n;
  double squares = 0.0;
  for (double v : values) {
    const double d = v / divisor - mean;
    squares += d * d;
  }
  return {mean, std::sqrt(squares / n)};
}

}  // namespace

NeuralResult<StandardScaler> StandardScaler::fit(std::span<const double> values) {
  if (values.empty()) return neural_error("scaler requires at least one value");
  for (double v : values)
    if (!std::isfinite(v)) return neural_error("scaler values must be finite");
  Moments m = moments(values, 1.0);
  if (!std::isfinite(m.mean) || !std::isfinite(m.deviation)) {
    // Sums or squares of huge values overflowed: the same on values brought
    // within [-1, 1], scaled back, keeps both finite whenever they can be.
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    const Moments unit = moments(values, largest);
    m = {unit.mean * largest, unit.deviation * largest};
  }
  StandardScaler s;
  s.mean = m.mean;
  s.scale = m.deviation > kMinScale ? m.deviation : kMinScale;
  return s;
}

}  // namespace venlora::neural
