#pragma once
// The configuration of the piecewise-linear seasonal forecaster: trend form and
// changepoints, built-in and custom Fourier seasonalities, events, extra
// regressors with their future values, trend adjustments, residual shock,
// uncertainty settings, logistic bounds and the fitting loss. A plain record:
// every list and map is owned, maps iterate in ascending key order (texts by
// bytes, steps numerically), so it can be written and read as it stands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/frequency.hpp"

namespace venlora::forecasting::local {

// Each Fourier order, and the design columns a configuration makes besides
// its changepoints: the fit solves a dense system of that width per series,
// so wider designs could neither be held nor solved.
inline constexpr std::uint64_t kMaxPiecewiseFourierOrder = 1000;
inline constexpr std::uint64_t kMaxPiecewiseColumns = 4096;

enum class PiecewiseLinearGrowth : std::uint8_t { kLinear, kFlat, kLogistic };
enum class ComponentMode : std::uint8_t { kAdditive, kMultiplicative };
enum class PiecewiseLinearFitLoss : std::uint8_t { kSquared, kHuber };
enum class RegressorStandardization : std::uint8_t { kNone, kAuto };
enum class TrendUncertaintyPolicy : std::uint8_t { kNormal, kLaplace };

// The lower-case words of the constructor, also used in the metadata.
std::string_view growth_word(PiecewiseLinearGrowth g);
std::string_view component_mode_word(ComponentMode m);
std::string_view fit_loss_word(PiecewiseLinearFitLoss l);
std::string_view standardization_word(RegressorStandardization s);
std::string_view trend_policy_word(TrendUncertaintyPolicy p);

struct PiecewiseLinearEvent {
  std::string name;
  Timestamp timestamp;
  std::int32_t lower_window = 0;
  std::int32_t upper_window = 0;

  friend bool operator==(const PiecewiseLinearEvent&, const PiecewiseLinearEvent&) = default;
};

struct PiecewiseLinearSeasonality {
  std::string name;
  double period_days = 0.0;
  std::uint64_t fourier_order = 0;
  std::optional<ComponentMode> mode;  // absent: the configuration's component_mode
  std::optional<std::string> condition_name;
  std::optional<double> l2_regularization;

  friend bool operator==(const PiecewiseLinearSeasonality&, const PiecewiseLinearSeasonality&) = default;
};

using FutureRegressorMap = std::map<std::string, std::vector<double>>;
using TrendAdjustmentMap = std::map<std::uint64_t, double>;

inline constexpr std::uint64_t kPiecewiseDefaultSeed = 14172296343723622691ull;
// The seed of a configuration built without any setting (the spatial
// forecaster's default), which differs from the constructor's on purpose.
inline constexpr std::uint64_t kPiecewiseRecordDefaultSeed = 14172834030107287843ull;

struct PiecewiseLinearSeasonalConfig {
  PiecewiseLinearGrowth growth = PiecewiseLinearGrowth::kLinear;
  ComponentMode component_mode = ComponentMode::kAdditive;
  PiecewiseLinearFitLoss fit_loss = PiecewiseLinearFitLoss::kSquared;
  double huber_delta = 1.345;
  std::uint64_t irls_iterations = 5;
  std::uint64_t changepoints = 25;
  double changepoint_range = 1.0;
  std::vector<Timestamp> changepoint_timestamps;
  std::uint64_t yearly_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 3;
  std::uint64_t daily_fourier_order = 0;
  bool auto_yearly_seasonality = true;
  bool auto_weekly_seasonality = true;
  bool auto_daily_seasonality = true;
  std::vector<PiecewiseLinearSeasonality> custom_seasonalities;
  double changepoint_l2_regularization = 0.05;
  double changepoint_l1_regularization = 0.0;
  double seasonality_l2_regularization = 0.01;
  std::optional<double> yearly_l2_regularization;
  std::optional<double> weekly_l2_regularization;
  std::optional<double> daily_l2_regularization;
  double event_l2_regularization = 0.01;
  double regressor_l2_regularization = 0.01;
  std::map<std::string, double> event_l2_regularization_by_name;
  std::map<std::string, double> regressor_l2_regularization_by_name;
  std::vector<PiecewiseLinearEvent> events;
  std::optional<ComponentMode> event_mode;
  std::vector<std::string> extra_regressors;
  std::map<std::string, ComponentMode> regressor_modes;
  std::map<std::string, std::int8_t> extra_regressor_monotonic_constraints;
  RegressorStandardization regressor_standardization = RegressorStandardization::kAuto;
  FutureRegressorMap future_regressors;
  std::map<std::string, FutureRegressorMap> future_regressors_by_series;
  TrendAdjustmentMap trend_adjustments;
  std::map<std::string, TrendAdjustmentMap> trend_adjustments_by_series;
  std::uint64_t residual_shock_window = 0;
  double residual_shock_scale = 0.0;
  double residual_shock_decay = 1.0;
  std::vector<double> interval_levels;
  std::vector<double> quantile_levels;
  std::uint64_t uncertainty_samples = 0;
  TrendUncertaintyPolicy trend_uncertainty_policy = TrendUncertaintyPolicy::kLaplace;
  double trend_uncertainty_scale = 1.0;
  double coefficient_uncertainty_scale = 1.0;
  std::uint64_t uncertainty_seed = kPiecewiseDefaultSeed;
  std::optional<double> cap;
  double floor = 0.0;
  std::optional<std::string> cap_regressor;
  std::optional<std::string> floor_regressor;

  // The configuration of a caller that gives no setting at all.
  static PiecewiseLinearSeasonalConfig record_default();

  // The first violated constraint, as an invalid-input error; names and ids
  // inside messages are quoted. Reads only.
  CoreResult<void> validate() const;

  friend bool operator==(const PiecewiseLinearSeasonalConfig&, const PiecewiseLinearSeasonalConfig&) = default;
};

// Each level finite, in (0, 1); then no two closer than 1e-12.
CoreResult<void> check_quantile_levels(const std::vector<double>& levels);
// Steps at least 1 and multipliers finite and positive; `label` names the map.
CoreResult<void> check_trend_adjustments(const TrendAdjustmentMap& adjustments, std::string_view label);
// The configured event names, ascending by bytes, each once.
std::vector<std::string> configured_event_names(const std::vector<PiecewiseLinearEvent>& events);

// The component keys that every component output writes under fixed names; a
// custom seasonality may not take one of them.
bool is_reserved_component_name(std::string_view name);

}  // namespace venlora::forecasting::local
