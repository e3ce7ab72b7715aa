/*
 * Turns a frame into one supervised training set per forecast horizon and fits one booster on
 * each. The plain and the residual set come from the same walk over grouped series and differ in
 * the callback that supplies the target. The fit functions chain set building and fitting and
 * return the model with its row count; the fan-out runs one such job per horizon and splits the
 * fits into vectors indexed by h - 1. Failures travel up as CoreResult values, so nothing partly
 * built is returned.
 */
#include "forecasting/direct/horizon_training.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/global/model_rows.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting {

namespace {

// Walks every (series, origin) pair in grouped order; `use` decides whether
// an origin with a target contributes and with which target.
template <class Use>
CoreResult<HorizonTrainingSet> walk_origins(const ForecastFrame& frame, const LagFeatureBuilder& lag, std::uint64_t h,
                                            Use&& use) {
  const auto groups = collect_series_ids(frame.rows());
  std::vector<std::vector<double>> rows;
  std::vector<double> targets;
  // Advances in the loop header, so skipped origins count too. That keeps it equal to the row's
  // place in the grouped order, which is how a BaseForecastList is indexed.
  std::size_t position = 0;
  for (const auto& [id, series] : groups) {
    const std::size_t n = series.size();
    for (std::size_t i = 0; i < n; ++i, ++position) {
      // With n = 5 and h = 2, origins 0, 1 and 2 pass and take their targets from rows 2, 3 and 4.
      if (i + h >= n) continue;
      const std::optional<double> target = use(position, series[i + h].target);
      if (!target) continue;
      const Timestamp at = VL_TRY(frame.frequency().step_timestamp(series[i].timestamp, h));
      // The history ends at origin i inclusive while the timestamp is the target's, so the rows
      // between them cannot leak into the features.
      auto x = future_feature_row(lag, id, std::span<const ForecastRow>(series).first(i + 1), at, nullptr);
      if (!x) {
        // Origins early in a series may lack the rows their lags reach back to; they are left out,
        // while other errors end the walk.
        if (is_insufficient_history_error(x.error())) continue;
        return std::unexpected(std::move(x).error());
      }
      // Both vectors grow together, so entry j of each belongs to the same origin.
      rows.push_back(std::move(*x));
      targets.push_back(*target);
    }
  }
  return assemble_horizon_dataset(std::move(rows), std::move(targets), lag.feature_names);
}

CoreResult<HorizonFit> fit_on(const HorizonTrainingSet& set, const core::BoosterConfig& booster, std::string_view selected) {
  core::Model model = VL_TRY(fit_booster_on(booster, selected, set.dataset, set.targets, std::nullopt));
  return HorizonFit{std::move(model), static_cast<std::uint64_t>(set.targets.size())};
}

}  // namespace

CoreResult<void> check_direct_history(std::span<const ForecastRow> rows, const LagFeatureConfig& lag,
                                      std::uint64_t horizon, std::string_view model) {
  const auto groups = collect_series_ids(rows);
  std::uint64_t shortest = 0;
  bool first = true;
  for (const auto& [id, series] : groups) {
    // The first series sets the minimum; starting from 0 would hold it at 0. A frame without
    // series leaves it at 0.
    shortest = first ? series.size() : std::min<std::uint64_t>(shortest, series.size());
    first = false;
  }
  // Clamped because the subtraction is unsigned. A shortest series of 10 rows with horizon 3
  // leaves 7, enough for a lookback of 7 but not of 8.
  const std::uint64_t available = shortest < horizon ? 0 : shortest - horizon;
  const std::uint64_t required = lag.max_lookback();
  if (available < required)
    return invalid_input(fmt::format("{} lag configuration requires at least {} prior observations per training row, "
                                     "but the shortest series can provide at most {}",
                                     model, required, available));
  return {};
}

// Recognised by message text, so the lag builder's wording and this phrase must change together;
// otherwise short origins would abort the walk instead of being skipped. The kind is tested first
// because std::get throws on another alternative.
bool is_insufficient_history_error(const CoreError& error) {
  return error.is_invalid_input() &&
         std::get<InvalidInput>(error.value).message.find("does not have enough prior history") != std::string::npos;
}

CoreResult<HorizonTrainingSet> assemble_horizon_dataset(std::vector<std::vector<double>> rows,
                                                        std::vector<double> targets,
                                                        const std::vector<std::string>& names) {
  if (rows.empty()) return invalid_input("not enough history to build direct forecast training rows");
  core::Dataset dataset = VL_TRY(named_lag_dataset(std::move(rows), names));
  return HorizonTrainingSet{std::move(dataset), std::move(targets)};
}

CoreResult<HorizonTrainingSet> build_horizon_training_set(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                                          std::uint64_t h) {
  return walk_origins(frame, lag, h, [](std::size_t, double target) { return std::optional<double>(target); });
}

CoreResult<HorizonTrainingSet> build_residual_training_set(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                                           std::uint64_t h, const BaseForecastList& base) {
  return walk_origins(frame, lag, h, [&](std::size_t k, double target) -> std::optional<double> {
    // An origin without a base forecast has no residual to learn and yields no row. A target of 12
    // against a base of 10 gives 2, the amount to add to the base.
    if (k >= base.size() || !base[k]) return std::nullopt;
    return target - *base[k];
  });
}

CoreResult<HorizonFit> fit_horizon_model(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                         const core::BoosterConfig& booster, std::string_view selected, std::uint64_t h) {
  const HorizonTrainingSet set = VL_TRY(build_horizon_training_set(frame, lag, h));
  return fit_on(set, booster, selected);
}

CoreResult<HorizonFit> fit_correction_model(const ForecastFrame& frame, const LagFeatureBuilder& lag,
                                            const core::BoosterConfig& booster, std::string_view selected, std::uint64_t h,
                                            const std::vector<BaseForecastList>& base) {
  // Horizons count from 1 and lists from 0, so h = 0 would wrap the index below.
  VL_ASSERT(h >= 1 && h <= base.size(), "one base forecast list per horizon");
  const HorizonTrainingSet set = VL_TRY(build_residual_training_set(frame, lag, h, base[h - 1]));
  return fit_on(set, booster, selected);
}

CoreResult<HorizonModels> fan_out_horizons(std::uint64_t horizons, std::string_view selected,
                                           const std::function<CoreResult<HorizonFit>(std::uint64_t)>& job) {
  VL_ASSERT(horizons <= kMaxForecastHorizon, "horizon count checked before the fan-out");
  std::vector<HorizonFit> fits;
  if (selected == "cpu") {
    // Pool indices start at 0 and horizons at 1, so the fit of horizon h lands at h - 1.
    fits = VL_TRY(parallel::try_map(horizons, [&](std::size_t i) { return job(i + 1); }));
  } else {
    // A device runs one horizon at a time.
    fits.reserve(horizons);
    for (std::uint64_t i = 0; i < horizons; ++i) fits.push_back(VL_TRY(job(i + 1)));
  }
  HorizonModels out;
  out.models.reserve(horizons);
  out.training_rows_by_horizon.reserve(horizons);
  for (auto& fit : fits) {
    out.models.push_back(std::move(fit.model));
    out.training_rows_by_horizon.push_back(fit.training_rows);
  }
  return out;
}

}  // namespace venlora::forecasting
