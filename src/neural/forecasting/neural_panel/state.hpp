#pragma once
// The fitted state of a neural panel forecaster: its configuration and every
// fitted member, in the order of its saved record. A never-fitted state has
// no scaler, frequency, networks or cutoff and empty lists and maps.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "forecasting/schema.hpp"
#include "neural/forecasting/neural_panel/config.hpp"
#include "neural/nn/mlp.hpp"
#include "neural/scaler/scaler.hpp"

namespace venlora::neural::panel {

struct DailyBasis {
  bool operator==(const DailyBasis&) const = default;
};
struct WeeklyBasis {
  bool operator==(const WeeklyBasis&) const = default;
};
struct YearlyBasis {
  bool operator==(const YearlyBasis&) const = default;
};
struct CustomBasis {
  double period = 0.0;  // hours
  bool operator==(const CustomBasis&) const = default;
};
using SeasonalityBasis = std::variant<DailyBasis, WeeklyBasis, YearlyBasis, CustomBasis>;

struct SeasonalitySpec {
  std::string name;
  SeasonalityBasis basis;
  std::uint64_t harmonic = 0;
  bool is_cosine = false;
  ComponentMode component_mode = ComponentMode::Additive;
  GlobalLocalMode global_local_mode = GlobalLocalMode::Global;
  std::optional<std::string> condition_name;
  bool operator==(const SeasonalitySpec&) const = default;
};
struct EventSpec {
  std::string name;
  ComponentMode component_mode = ComponentMode::Additive;
  GlobalLocalMode global_local_mode = GlobalLocalMode::Global;
  bool operator==(const EventSpec&) const = default;
};
struct RegressorSpec {
  std::string name;
  ComponentMode component_mode = ComponentMode::Additive;
  GlobalLocalMode global_local_mode = GlobalLocalMode::Global;
  bool operator==(const RegressorSpec&) const = default;
};
using FutureFeatureSpec = std::variant<SeasonalitySpec, EventSpec, RegressorSpec>;

const std::string& spec_name(const FutureFeatureSpec& spec);
ComponentMode spec_component_mode(const FutureFeatureSpec& spec);
GlobalLocalMode spec_global_local_mode(const FutureFeatureSpec& spec);

using SeriesMap = std::map<std::string, double>;

struct NeuralPanelForecaster {
  NeuralPanelConfig config;
  std::optional<StandardScaler> scaler;
  std::optional<forecasting::ForecastFrequency> frequency;
  std::map<std::string, forecasting::ForecastRow> last_rows;
  std::map<std::string, std::vector<forecasting::ForecastRow>> fitted_rows;
  std::vector<std::string> series_ids;
  double global_level = 0.0;
  double global_slope = 0.0;
  std::map<std::string, double> local_levels;
  std::map<std::string, double> local_slopes;
  std::map<std::string, std::uint64_t> series_lengths;
  std::vector<double> trend_changepoints;
  std::vector<double> global_trend_coefficients;
  std::map<std::string, std::vector<double>> local_trend_coefficients;
  std::map<std::string, std::vector<double>> target_tails;
  std::map<std::string, std::map<std::string, std::vector<double>>> lagged_covariate_tails;
  std::vector<double> ar_weights;
  std::map<std::string, double> covariate_weights;
  std::map<std::string, double> feature_weights;
  std::map<std::string, std::map<std::string, double>> local_feature_weights;
  std::optional<nn::MlpState> ar_net;
  std::optional<nn::MlpState> covar_net;
  std::vector<double> quantile_output_order;
  std::vector<double> quantile_residual_diffs;
  std::map<std::string, double> future_regressor_weights;
  std::vector<std::string> feature_schema;
  std::vector<FutureFeatureSpec> future_feature_specs;
  std::vector<double> feature_weight_values;
  std::map<std::string, std::vector<double>> local_feature_weight_values;
  std::map<std::string, std::map<std::string, double>> static_future_covariates;
  std::optional<std::string> train_cutoff;
  // The series fitted on a frame with gaps, each with its span: the steps of
  // the frequency from its first row to its last. A listed series places its
  // rows at their steps from its first row; any other (every series of a
  // regular frame, and every series of a record saved before spans were
  // kept) at its row numbers, over a span of its rows less one.
  std::map<std::string, double> series_spans;
  // Per series and feature (feature order), what a forecast takes off a feature's
  // weighted value: the weights of future regressors and events are fitted
  // about their means over the fitted rows, so a term is the weight times
  // the value less that mean. A record without it (saved before means were
  // kept, or without such a feature) takes nothing off.
  std::map<std::string, std::vector<double>> feature_offsets;
  // Per lagged regressor, the mean and deviation over the fitted rows that
  // its values are standardised by before the lagged-regressor network
  // sees them, so the network meets them in no unit. A record without an
  // entry (saved before they were kept) feeds that regressor's values raw.
  std::map<std::string, StandardScaler> lagged_regressor_scalers;
  // Set when a multiplicative term is the share of its series' own level:
  // its weighted value times the series' trend brought back to the target's
  // level (the standardised trend plus mean / scale). A record without it
  // (saved before, or without a multiplicative term) multiplies by the
  // standardised trend, as it was fitted.
  std::optional<bool> multiplicative_at_level;

  // Validates the configuration and builds the unfitted state.
  static NeuralResult<NeuralPanelForecaster> create(NeuralPanelConfig config);
  bool fitted() const { return frequency.has_value(); }
};

// Whether every number could be written and read back: the fit refuses a
// state that is not, and so does the writer.
bool all_finite(const std::vector<double>& values);
bool network_finite(const std::optional<nn::MlpState>& net);

}  // namespace venlora::neural::panel
