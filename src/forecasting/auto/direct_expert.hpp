#pragma once
// The direct and rectified recursive forecasters behind the four expert
// operations: every fit prepares the same number of horizons, and the frame
// checks name the candidate.
#include <cstdint>
#include <string_view>
#include <variant>

#include "forecasting/error.hpp"
#include "forecasting/direct/direct_forecaster.hpp"
#include "forecasting/direct/rectified_forecaster.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

class DirectForecastExpert {
 public:
  using Inner = std::variant<VenloraDirectForecaster, RectifiedRecursiveForecaster>;

  // A fit horizon of 0 is refused (the inner forecaster is dropped).
  static CoreResult<DirectForecastExpert> create(Inner inner, std::string_view name, std::uint64_t fit_horizon);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  std::string_view model_name() const { return name_; }
  json::Value metadata_json() const;

  std::uint64_t fit_horizon() const { return fit_horizon_; }
  const Inner& inner() const { return inner_; }

 private:
  DirectForecastExpert(Inner inner, std::string_view name, std::uint64_t fit_horizon)
      : inner_(std::move(inner)), name_(name), fit_horizon_(fit_horizon) {}

  Inner inner_;
  std::string_view name_;  // a static text: the candidate name
  std::uint64_t fit_horizon_;
};

}  // namespace venlora::forecasting
