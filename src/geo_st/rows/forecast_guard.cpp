#include "geo_st/rows/forecast_guard.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "forecasting/gating/guards.hpp"

namespace venlora::geo_st {

double training_magnitude(const std::vector<std::vector<double>>& history, double mean, double scale) {
  double largest = 0.0;
  for (const auto& row : history)
    for (double v : row) {
      const double x = std::fabs(v * scale + mean);
      if (x > largest) largest = x;
    }
  // A history whose values overflow in the target's units bounds nothing.
  return std::isfinite(largest) ? largest : std::numeric_limits<double>::max();
}

GeoStStatus check_forecast_step(std::string_view model, std::uint64_t step, std::span<const double> row,
                                double training_magnitude) {
  double largest = 0.0;
  bool finite = true;
  for (double v : row) {
    if (!std::isfinite(v)) finite = false;
    else if (std::fabs(v) > largest) largest = std::fabs(v);
  }
  if (finite) {
    const auto allowed = forecasting::gating::magnitude_guard_allows(largest, training_magnitude);
    if (allowed && *allowed) return {};
  }
  return invalid_frame(std::string(model) + " forecast runs away at step " + std::to_string(step) +
                       ": a value is not finite or beyond 100 times the training magnitude");
}

}  // namespace venlora::geo_st
