#pragma once
// The settings of a neural panel forecaster, their validation and the normal
// form of the quantile levels (ascending, merged at 12 decimals, always
// holding 0.5) that every later step relies on.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::panel {

enum class NeuralPanelTrend : std::uint8_t { Off, PiecewiseLinear };
enum class ComponentMode : std::uint8_t { Additive, Multiplicative };
enum class GlobalLocalMode : std::uint8_t { Global, Local, Glocal };
enum class NeuralPanelLoss : std::uint8_t { SmoothL1, Mse, Mae, Pinball };

struct NeuralPanelConfig {
  std::uint64_t n_lags = 8;
  std::uint64_t n_forecasts = 1;
  std::vector<double> quantiles{0.5};
  NeuralPanelTrend trend = NeuralPanelTrend::PiecewiseLinear;
  std::uint64_t n_changepoints = 10;
  double changepoints_range = 0.8;
  std::uint64_t daily_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 0;
  std::uint64_t yearly_fourier_order = 0;
  std::map<std::string, std::pair<double, std::uint64_t>> custom_seasonalities;
  std::map<std::string, std::optional<std::string>> custom_seasonality_conditions;
  ComponentMode seasonality_mode = ComponentMode::Additive;
  std::map<std::string, std::vector<std::int32_t>> events;
  ComponentMode event_mode = ComponentMode::Additive;
  std::map<std::string, ComponentMode> future_regressors;
  std::map<std::string, std::uint64_t> lagged_regressors;
  std::vector<std::uint64_t> ar_layers;
  std::vector<std::uint64_t> lagged_reg_layers;
  GlobalLocalMode trend_mode = GlobalLocalMode::Global;
  GlobalLocalMode seasonality_global_local = GlobalLocalMode::Global;
  GlobalLocalMode event_global_local = GlobalLocalMode::Global;
  GlobalLocalMode regressor_global_local = GlobalLocalMode::Global;
  double local_l2 = 0.0;
  std::uint64_t seed = 0;
  NeuralPanelLoss loss = NeuralPanelLoss::SmoothL1;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.0;
  bool newer_sample_weight = false;
  accelerator::BackendSelection backend;

  bool operator==(const NeuralPanelConfig&) const = default;
};

// 2.220446049250313e-16: a level this close to 0.5 is the median.
inline constexpr double kMedianTolerance = 2.220446049250313e-16;
inline bool is_median_level(double q) { return std::abs(q - 0.5) < kMedianTolerance; }

// The largest Fourier order of a seasonality (daily, weekly, yearly or
// custom): each harmonic is two feature columns of every row and window.
inline constexpr std::uint64_t kMaxNeuralPanelFourierOrder = 1000;

// The checks in their fixed order; on success the quantiles are normalised.
NeuralStatus validate_neural_panel_config(NeuralPanelConfig& config);
// The message of the first Fourier order above the bound (daily, weekly,
// yearly, then the custom seasonalities in name order), as the validation
// gives it; the record reader refuses a stored one with it.
std::optional<std::string> fourier_order_problem(const NeuralPanelConfig& config);
NeuralResult<std::vector<double>> normalize_quantiles(const std::vector<double>& quantiles);
// 0.5 first, then every other level in order.
std::vector<double> median_first_quantile_order(const std::vector<double>& quantiles);

}  // namespace venlora::neural::panel
