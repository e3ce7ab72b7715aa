#pragma once
// What the direct and rectified forecasters share: the history check of a
// horizon, the training set of one horizon (plain or residual targets), the
// per-horizon fit jobs and their fan-out over the horizons.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/booster/config.hpp"
#include "core/booster/fit.hpp"
#include "core/data/matrix.hpp"
#include "forecasting/error.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting {

// One optional base forecast per frame row, in series-grouped row order.
using BaseForecastList = std::vector<std::optional<double>>;

struct HorizonTrainingSet {
  core::Dataset dataset;
  std::vector<double> targets;
};

struct HorizonFit {
  core::Model model;
  std::uint64_t training_rows = 0;
};

struct HorizonModels {
  std::vector<core::Model> models;                    // position h - 1 holds horizon h
  std::vector<std::uint64_t> training_rows_by_horizon;
};

// Every series must keep `required` prior observations with H rows after them.
CoreResult<void> check_direct_history(std::span<const ForecastRow> rows, const LagFeatureConfig& lag,
                                      std::uint64_t horizon, std::string_view model);

CoreResult<HorizonTrainingSet> build_horizon_training_set(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                                          std::uint64_t h);
CoreResult<HorizonTrainingSet> build_residual_training_set(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                                           std::uint64_t h, const BaseForecastList& base);
CoreResult<HorizonTrainingSet> assemble_horizon_dataset(std::vector<std::vector<double>> rows,
                                                        std::vector<double> targets,
                                                        const std::vector<std::string>& names);

// The lag builder's error for a history too short at that origin.
bool is_insufficient_history_error(const CoreError& error);

CoreResult<HorizonFit> fit_horizon_model(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                         const core::BoosterConfig& booster, std::string_view selected, std::uint64_t h);
CoreResult<HorizonFit> fit_correction_model(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                            const core::BoosterConfig& booster, std::string_view selected, std::uint64_t h,
                                            const std::vector<BaseForecastList>& base);

// The jobs of h = 1 ... H: parallel pool tasks on "cpu" (no new job starts
// once one has failed), else one after another, h ascending. Results are
// placed by horizon.
CoreResult<HorizonModels> fan_out_horizons(std::uint64_t horizons, std::string_view selected,
                                           const std::function<CoreResult<HorizonFit>(std::uint64_t)>& job);

}  // namespace venlora::forecasting
