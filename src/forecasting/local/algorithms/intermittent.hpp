#pragma once
// The intermittent-demand methods: histories that are non-negative and mostly
// zero, each turned into a flat forecast. Pure functions over a span, safe on
// any thread; one shared Croston rate serves Croston, SBA and ADIDA.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/objective.hpp"

namespace venlora::forecasting::local {

enum class IntermittentMethod : std::uint8_t { kZero = 0, kCroston = 1, kSba = 2, kTsb = 3, kAdida = 4 };

std::string_view intermittent_method_name(IntermittentMethod method);

struct IntermittentDemandConfig {
  std::optional<std::uint64_t> validation_window;
  double alpha = 0.2;
  double beta = 0.2;
  std::uint64_t adida_bucket_size = 7;
  ForecastObjective objective{ForecastObjective::Kind::kWape};
};

// True for a finite value with 0 < value <= 1.
bool is_unit_smoothing(double value);

CoreResult<void> validate_intermittent_inputs(std::span<const double> history, std::uint64_t horizon, double alpha,
                                              bool check_beta, double beta);

// z / p of the Croston recursion; the history holds at least one positive value.
double croston_demand_rate(std::span<const double> history, double alpha);

CoreResult<std::vector<double>> croston_forecast(std::span<const double> history, std::uint64_t horizon, double alpha);
CoreResult<std::vector<double>> sba_forecast(std::span<const double> history, std::uint64_t horizon, double alpha);
CoreResult<std::vector<double>> tsb_forecast(std::span<const double> history, std::uint64_t horizon, double alpha,
                                             double beta);
CoreResult<std::vector<double>> adida_forecast(std::span<const double> history, std::uint64_t horizon,
                                               std::uint64_t bucket_size, double alpha);

CoreResult<std::vector<double>> forecast_intermittent_method(IntermittentMethod method, std::span<const double> history,
                                                             std::uint64_t horizon,
                                                             const IntermittentDemandConfig& config);

CoreResult<double> intermittent_validation_loss(std::span<const double> actual, std::span<const double> forecast,
                                                ForecastObjective objective);

// The single-series function: its own messages, beta checked for every
// method, two passes over the values, and an all-zero history refused.
// method: 0 Croston, 1 SBA, 2 TSB.
CoreResult<std::vector<double>> intermittent_demand_forecast(std::span<const double> history, std::uint64_t horizon,
                                                             double alpha, double beta, std::uint8_t method);

}  // namespace venlora::forecasting::local
