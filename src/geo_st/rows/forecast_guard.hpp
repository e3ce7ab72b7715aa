#pragma once
// The bound a recursive forecast of the graph models stays inside: every
// value of every step finite and within the forecast magnitude guard of the
// candidate rules (100 times the training magnitude, at least 1,000), so a
// recursion that runs away is refused where it leaves the bound instead of
// being handed on as huge or infinite numbers.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"

namespace venlora::geo_st {

// The largest |v * scale + mean| over a standardised history: what the
// model was trained on, in the target's units.
double training_magnitude(const std::vector<std::vector<double>>& history, double mean, double scale);

// Nothing while every value of step `step` (1-based, in the target's units)
// is finite and inside the bound; else InvalidFrame "<model> forecast runs
// away at step <step>: a value is not finite or beyond 100 times the
// training magnitude".
GeoStStatus check_forecast_step(std::string_view model, std::uint64_t step, std::span<const double> row,
                                double training_magnitude);

}  // namespace venlora::geo_st
