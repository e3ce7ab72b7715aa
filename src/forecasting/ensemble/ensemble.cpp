/*
 * Checks a list of named, weighted forecasters, turns it into an ensemble, and fits and queries
 * its members in parallel. Validation comes first and rescales the weights; fit and predict then
 * pass over members whose weight is 0. Predict hands the member results with their weights to
 * combine_member_forecasts. The free functions at the end work on plain numbers and rows and share
 * no state with the ensemble.
 */
#include "forecasting/ensemble/ensemble.hpp"

#include <fmt/format.h>

#include <cmath>

#include "forecasting/ensemble/combine.hpp"
#include "support/parallel.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::ensemble {

CoreResult<WeightedEnsembleForecaster> validate_weighted_ensemble_members(std::vector<WeightedEnsembleMember> members,
                                                                          std::string_view backend) {
  // Selected before the members are looked at, so an unusable backend is the error reported even
  // when the members are invalid too.
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  if (members.empty()) return invalid_input("weighted ensemble requires at least one member");
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    if (text::is_blank(m.name)) return invalid_input("weighted ensemble member names must be non-empty");
    // Names are compared exactly, so "a" and "a " count as different members. They must be
    // distinct because metadata_json uses them as object keys.
    for (std::size_t j = 0; j < i; ++j)
      if (members[j].name == m.name)
        return invalid_input(fmt::format("duplicate weighted ensemble member name '{}'", m.name));
    if (!std::isfinite(m.weight) || m.weight < 0.0)
      return invalid_input("weighted ensemble weights must be finite and non-negative");
  }
  double largest = 0.0;
  for (const auto& m : members)
    if (m.weight > largest) largest = m.weight;
  if (!(largest > 0.0)) return invalid_input("weighted ensemble requires at least one positive weight");
  // Scaling by the largest weight first keeps weights near the top of the
  // range from overflowing the sum.
  double total = 0.0;
  for (const auto& m : members) total += m.weight / largest;
  if (!std::isfinite(total) || !(total > 0.0)) return invalid_input("weighted ensemble weights could not be normalized");
  // Weights 2, 6 and 0 have largest 6 and total 4/3, and become 0.25, 0.75 and 0.
  for (auto& m : members) m.weight = (m.weight / largest) / total;
  return WeightedEnsembleForecaster{std::move(members), std::move(*selection)};
}

CoreResult<void> WeightedEnsembleForecaster::fit(const ForecastFrame& frame) {
  // Maps the task index k to a member position: with weights 0.25, 0 and 0.75 it holds 0 and 2, so
  // fitted[1] goes back to members[2].
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].weight > 0.0) active.push_back(i);
  auto fitted = VL_TRY(parallel::try_map<ForecastExpert>(active.size(), [&](std::size_t k) -> CoreResult<ForecastExpert> {
    ForecastExpert copy = members[active[k]].forecaster;
    VL_TRY(copy.fit(frame));
    return copy;
  }));
  for (std::size_t k = 0; k < active.size(); ++k) members[active[k]].forecaster = std::move(fitted[k]);
  return {};
}

CoreResult<ForecastResult> WeightedEnsembleForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  // Must select as fit does, since fit leaves members of weight 0 unfitted. Dropping them does not
  // change the sum of the weights.
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].weight > 0.0) active.push_back(i);
  auto results = VL_TRY(parallel::try_map<MemberResult>(active.size(), [&](std::size_t k) -> CoreResult<MemberResult> {
    const auto& m = members[active[k]];
    auto r = VL_TRY(m.forecaster.predict(horizon));
    return MemberResult{m.name, m.weight, std::move(r)};
  }));
  return combine_member_forecasts(results, kModelName, backend);
}

// Each span must reach at least end, as indexes are not checked; an empty range returns running
// unchanged. From (0, 0), a single row with x 3, y 1 and w 0.5 gives (2, 0.5).
std::pair<double, double> weighted_squared_error_sums(std::pair<double, double> running, std::span<const double> x,
                                                      std::span<const double> y, std::span<const double> w,
                                                      std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const double d = x[i] - y[i];
    running.first += w[i] * d * d;
    running.second += w[i];
  }
  return running;
}

CoreResult<double> weighted_blend_value(double primary, double secondary, double w) {
  if (!std::isfinite(primary) || !std::isfinite(secondary))
    return invalid_input("weighted blend forecast values must be finite");
  // With primary 10, secondary 20 and w 0.25 this is 2.5 + 15 = 17.5.
  return primary * w + secondary * (1.0 - w);
}

std::vector<EnsemblePredictionRecord> ensemble_prediction_records(std::vector<ForecastPrediction> predictions,
                                                                  std::vector<ForecastPredictionDetail> details) {
  // Rows are paired by position without comparing keys, so both lists must already be in the same
  // order.
  const std::size_t n = std::min(predictions.size(), details.size());
  std::vector<EnsemblePredictionRecord> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({std::move(predictions[i]), std::move(details[i])});
  return out;
}

}  // namespace venlora::forecasting::ensemble
