#pragma once
// Row-level pieces shared by the global forecasters: scoring one feature row
// by walking the trees, the feature row of a future timestamp, the training
// dataset with its named schema, and the JSON values of their metadata.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/fit.hpp"
#include "core/tree/predict.hpp"
#include "core/data/matrix.hpp"
#include "forecasting/error.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

// init_prediction + the trees' outputs times the learning rate (summed from
// -0.0 in tree order), then expm1 when the model says so: the same numbers
// as a dataset prediction of the row.
double predict_single_row(const core::Model& model, std::span<const double> row);

// The same scores from the model's flat pre-order node arrays where every
// tree has one (axis splits only), else from the trees: built once per
// prediction call, used for every row of it.
class RowScorer {
 public:
  explicit RowScorer(const core::Model& model);
  double operator()(std::span<const double> row) const;

 private:
  const core::Model* model_;
  std::optional<core::FlatEnsemble> flat_;
};

// The rows a recursion must carry of a series' history: the recent window
// that decides its features and the `reference` rows its target mode looks
// back (everything when the features read the whole series).
std::size_t recursion_tail(const LagFeatureConfig& config, std::size_t reference);

// The feature row of a series at `timestamp`, later than every history row,
// from the whole history; `covariates` are the values known at that moment
// (else the last row's). The errors of the lag feature builder.
CoreResult<std::vector<double>> future_feature_row(const LagFeatureBuilder& lag, std::string_view series_id,
                                                   std::span<const ForecastRow> history, const Timestamp& timestamp,
                                                   const std::map<std::string, double>* covariates);

// The rows as a dataset carrying a schema of the lag columns, all numeric.
CoreResult<core::Dataset> named_lag_dataset(std::vector<std::vector<double>> rows, const std::vector<std::string>& names);

// The fit of one boosted model on the backend named `selected`.
CoreResult<core::Model> fit_booster_on(const core::BoosterConfig& booster, std::string_view selected, const core::Dataset& dataset,
                                 std::span<const double> targets, std::optional<std::span<const double>> weights);

// The timestamp of each series' last history row.
CoreResult<std::vector<Timestamp>> series_last_timestamps(const std::map<std::string, std::vector<ForecastRow>>& history);

// The strategies of the multi-horizon forecasters.
enum class HorizonStrategy : std::uint8_t { kDirect, kRecursive, kRectifiedRecursive };
std::string_view horizon_strategy_name(HorizonStrategy strategy);

// {available, requested, selected}.
json::Value backend_selection_value(const accelerator::BackendSelection& selection);
json::Value string_array_value(std::span<const std::string> items);
json::Value count_array_value(std::span<const std::uint64_t> items);

}  // namespace venlora::forecasting
