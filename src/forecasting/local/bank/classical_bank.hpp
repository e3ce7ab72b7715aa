#pragma once
// The classical expert bank: scores a fixed roster of local forecasters on a
// holdout cut from the end of every series, ranks them, refits the best one
// that fits on the whole frame and forecasts with it. Experts are validated
// one after another; each expert's own fit is parallel over series.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "forecasting/local/bank/classical_expert_config.hpp"

namespace venlora::forecasting::local {

struct ClassicalValidationObjective {
  // Absent: mean squared error; present: the sMAPE and MASE average with this
  // seasonality for the MASE scale.
  std::optional<std::uint64_t> smape_mase_seasonality;
  friend bool operator==(const ClassicalValidationObjective&, const ClassicalValidationObjective&) = default;
};

struct ClassicalValidationScore {
  ClassicalExpertConfig expert;
  double mse = 0.0;
  double validation_loss = 0.0;
  std::uint64_t validation_rows = 0;
};

json::Value classical_bank_validation_score_json(const ClassicalValidationScore& score);

struct ClassicalExpertBank {
  static constexpr std::string_view kModelName = "classical_expert_bank";

  struct Fitted {
    ClassicalExpertConfig selected;
    std::vector<ClassicalValidationScore> scores;
    LocalForecaster forecaster;
  };

  std::vector<ClassicalExpertConfig> experts;
  std::optional<std::uint64_t> validation_window;
  ClassicalValidationObjective objective;
  std::optional<Fitted> fitted;

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

CoreResult<ClassicalExpertBank> validate_classical_bank_config(std::vector<ClassicalExpertConfig> experts,
                                                               std::optional<std::uint64_t> validation_window,
                                                               ClassicalValidationObjective objective);

// The roster of the automatic statistics bank: 13 experts, and 7 seasonal
// ones after them when the season length is above 1.
std::vector<ClassicalExpertConfig> autostats_roster(std::uint64_t season_length);

struct AutoStatsBank {
  static constexpr std::string_view kModelName = "autostats_bank";
  ClassicalExpertBank bank;
  std::uint64_t season_length = 0;

  static CoreResult<AutoStatsBank> create(std::uint64_t season_length, std::optional<std::uint64_t> validation_window,
                                          ClassicalValidationObjective objective);
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
