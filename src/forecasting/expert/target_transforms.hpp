#pragma once
// Target transforms around any forecaster: the inner expert learns on
// standardised (per series) or log1p targets and every record it returns is
// mapped back to the units of the target it was given, carrying the wrapper's
// name as its model and the inner model and metadata in its own metadata.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

struct LocalScaleStats {
  double mean = 0.0;
  double scale = 1.0;
  friend bool operator==(const LocalScaleStats&, const LocalScaleStats&) = default;
};

struct LocalStandardScaler {
  double min_scale = 1e-6;
  std::map<std::string, LocalScaleStats> stats;  // byte order of series ids
};

// The statistics of every series of `frame` (population standard deviation,
// never below min_scale) and the frame with standardised targets.
struct StandardisedFrame {
  std::map<std::string, LocalScaleStats> stats;
  ForecastFrame frame;
};
CoreResult<StandardisedFrame> standardise_frame(double min_scale, const ForecastFrame& frame);

// Maps an inner result back through `stats`, naming every record `name`.
CoreResult<ForecastResult> invert_local_standard_scaler(const std::map<std::string, LocalScaleStats>& stats,
                                                        const ForecastResult& inner, std::string_view name);
json::Value local_standard_scaler_metadata(const LocalStandardScaler& scaler);

// The row with target log1p(target); a negative target is refused.
CoreResult<ForecastRow> log1p_transform_row(const ForecastRow& row);
CoreResult<ForecastResult> invert_log1p_result(const ForecastResult& inner, std::string_view name);

// {"scale": "inner_transformed_target", "target_transform": ..., "value": v}.
std::optional<json::Value> wrap_transformed_components(const std::optional<json::Value>& components,
                                                       std::string_view transform);

class ScaledTargetExpert {
 public:
  ScaledTargetExpert(ForecastExpert inner, std::string name, double min_scale)
      : inner_(std::move(inner)), name_(std::move(name)), scaler_{min_scale, {}} {}

  // The statistics are installed together with the inner fit: a failed inner
  // fit keeps the inner expert's previous state, and the statistics it was
  // fitted under must stay with it.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  std::string_view model_name() const { return name_; }
  json::Value metadata_json() const;

  const LocalStandardScaler& scaler() const { return scaler_; }

 private:
  ForecastExpert inner_;
  std::string name_;
  LocalStandardScaler scaler_;
};

class Log1pTargetExpert {
 public:
  Log1pTargetExpert(ForecastExpert inner, std::string name) : inner_(std::move(inner)), name_(std::move(name)) {}

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  std::string_view model_name() const { return name_; }
  json::Value metadata_json() const;

 private:
  ForecastExpert inner_;
  std::string name_;
};

}  // namespace venlora::forecasting
