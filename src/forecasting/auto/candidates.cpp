/*
 * Turns candidate names into unfitted forecast experts and trims the lag settings that some of
 * them need. The usual path is to pick the names to try, give each name its own copy of the
 * configuration, and build the expert from that copy. The trimming has to come before the build,
 * because the builder does not shorten the lag features itself. Most names share one lag model and
 * differ only in target mode, recency weighting or a wrapper around the target. Construction
 * errors travel back as values through every wrapping step, and nothing is kept between calls.
 */
#include "forecasting/auto/candidates.hpp"

#include <algorithm>
#include <limits>

#include "forecasting/auto/direct_expert.hpp"
#include "forecasting/expert/target_transforms.hpp"
#include "forecasting/global/restrict_lag_features.hpp"
#include "forecasting/lag_features/builder.hpp"
#include "forecasting/lag_plus/lag_plus.hpp"
#include "forecasting/local/bank/classical_bank.hpp"
#include "forecasting/local/forecasters/intermittent.hpp"

namespace venlora::forecasting {

namespace {

constexpr double kScalerMinScale = 1e-6;

// a / 5 capped at 28, or 1 for fewer than five rows.
std::uint64_t fifth_capped(std::uint64_t a) { return a < 5 ? 1 : std::min<std::uint64_t>(a / 5, 28); }

// Takes the lag features by value so that a caller can pass a changed set while everything else
// still comes from c; the ewm_lag candidate relies on this.
CoreResult<VenloraLagForecaster> lag_model(const AutoForecastConfig& c, LagTargetMode mode, RecencyWeighting weighting,
                                           LagFeatureConfig lag) {
  return validate_lag_model_config(std::move(lag), c.booster, mode, weighting, c.backend);
}

CoreResult<VenloraLagForecaster> lag_model(const AutoForecastConfig& c, LagTargetMode mode,
                                           RecencyWeighting weighting = RecencyWeighting::none()) {
  return lag_model(c, mode, weighting, c.lag);
}

// Accepts the still unchecked result of lag_model so that calls can be nested. A failed inner
// model returns its error before anything is dereferenced. The name is the one the wrapper
// carries, while the wrapped forecaster keeps its own.
CoreResult<ForecastExpert> scaled(CoreResult<VenloraLagForecaster> inner, std::string name) {
  if (!inner) return std::unexpected(std::move(inner.error()));
  return ForecastExpert(ScaledTargetExpert(ForecastExpert(std::move(*inner)), std::move(name), kScalerMinScale));
}

CoreResult<ForecastExpert> plain(CoreResult<VenloraLagForecaster> inner) {
  if (!inner) return std::unexpected(std::move(inner.error()));
  return ForecastExpert(std::move(*inner));
}

// The bank's roster for the automatic forecaster: that of the automatic
// statistics bank with alpha 0.3 for its first theta expert.
std::vector<local::ClassicalExpertConfig> default_classical_roster(std::uint64_t season_length) {
  std::vector<local::ClassicalExpertConfig> roster = local::autostats_roster(season_length);
  // Stops at the first Theta entry, so later ones keep the alpha they came with; a roster without
  // Theta passes through unchanged.
  for (auto& expert : roster)
    if (auto* theta = std::get_if<local::experts::Theta>(&expert)) {
      theta->alpha = 0.3;
      break;
    }
  return roster;
}

}  // namespace

// A cap above the roster size has no effect, which also keeps first(n) within bounds. The cap cuts
// from the end: with 11, lag_plus and intermittent_demand drop out.
std::span<const std::string_view> auto_candidate_roster(const AutoForecastConfig& config) {
  std::size_t n = kAutoCandidateRoster.size();
  if (config.max_candidate_count && *config.max_candidate_count < n) n = *config.max_candidate_count;
  return std::span<const std::string_view>(kAutoCandidateRoster).first(n);
}

std::uint64_t shortest_series_length(std::span<const ForecastRow> rows) {
  const auto series = collect_series_ids(rows);
  std::uint64_t out = 0;
  // The flag lets the first series set the minimum; starting from out = 0 without it would make
  // every answer 0.
  bool first = true;
  for (const auto& [id, r] : series) {
    out = first ? r.size() : std::min<std::uint64_t>(out, r.size());
    first = false;
  }
  return out;
}

std::uint64_t longest_series_length(std::span<const ForecastRow> rows) {
  const auto series = collect_series_ids(rows);
  if (series.empty()) return 1;
  std::uint64_t out = 0;
  for (const auto& [id, r] : series) out = std::max<std::uint64_t>(out, r.size());
  return out;
}

AutoForecastConfig candidate_config_for(std::string_view name, const AutoForecastConfig& config,
                                        std::span<const ForecastRow> rows) {
  AutoForecastConfig out = config;
  const bool direct = name == "venlora_direct";
  const bool rectified = name == "venlora_rectified_recursive";
  // Compared by exact name, so a renamed candidate would silently fall through here and keep its
  // untrimmed lags.
  if (!direct && !rectified) return out;
  const std::uint64_t l = shortest_series_length(rows);
  const std::uint64_t o = config.validation_window.value_or(1);
  const std::uint64_t k = config.validation_origin_count;
  // The held-out row count is window times origins, saturated at the largest value instead of
  // wrapping. A wrapped product would look small and let through lags longer than the earliest
  // training part.
  const std::uint64_t m = (k != 0 && o > std::numeric_limits<std::uint64_t>::max() / k)
                              ? std::numeric_limits<std::uint64_t>::max()
                              : o * k;
  // Rows of the shortest series left before the earliest holdout; 0 when the holdouts would use
  // them all up.
  const std::uint64_t u = floored_difference(l, m);
  std::uint64_t limit = 0;
  if (direct) {
    // Two fits must both have enough rows: the final one on all l rows with max_direct_horizon,
    // and the earliest validation one on u rows with window o. With l = 100, o = 14, k = 2 and a
    // maximum horizon of 28, u is 72 and the limit is min(72, 58) = 58.
    limit = std::min(floored_difference(l, config.max_direct_horizon), floored_difference(u, o));
  } else {
    // The rectified candidate sets aside the larger of the horizon and a fifth of the rows, plus
    // one more row. For the same numbers h = max(28, 20) = 28 and a = max(14, 14) = 14, so the
    // limit is min(71, 57) = 57.
    const std::uint64_t h = std::max(config.max_direct_horizon, fifth_capped(l));
    const std::uint64_t a = std::max(o, fifth_capped(u));
    limit = std::min(floored_difference(floored_difference(l, h), 1), floored_difference(floored_difference(u, a), 1));
  }
  out.lag = restrict_lag_features(config.lag, limit);
  return out;
}

CoreResult<ForecastExpert> build_forecast_expert(std::string_view name, const AutoForecastConfig& c,
                                                 std::uint64_t fit_horizon) {
  const LagTargetMode seasonal_delta = LagTargetMode::seasonal_delta(c.season_length);
  if (name == "venlora_lag") return plain(lag_model(c, c.target_mode));
  if (name == "recency_weighted_lag") {
    // The longest of the season, the window and 2 wins, so the half-life never falls below 2.
    // Season 7 with window 14 gives 14.
    const std::uint64_t half_life = std::max<std::uint64_t>({2, c.season_length, c.validation_window.value_or(1)});
    return plain(lag_model(c, c.target_mode, RecencyWeighting::exponential(half_life)));
  }
  if (name == "delta_lag") return plain(lag_model(c, LagTargetMode::delta()));
  if (name == "seasonal_delta_lag") return plain(lag_model(c, seasonal_delta));
  if (name == "ewm_lag") {
    LagFeatureConfig lag = c.lag;
    lag.ewm_alpha_percents.push_back(90);
    // Sorting first is needed because unique only removes neighbouring duplicates; a configuration
    // that already holds 90 ends up with it once.
    std::sort(lag.ewm_alpha_percents.begin(), lag.ewm_alpha_percents.end());
    lag.ewm_alpha_percents.erase(std::unique(lag.ewm_alpha_percents.begin(), lag.ewm_alpha_percents.end()),
                                 lag.ewm_alpha_percents.end());
    return plain(lag_model(c, c.target_mode, RecencyWeighting::none(), std::move(lag)));
  }
  if (name == "scaled_lag") return scaled(lag_model(c, c.target_mode), "scaled_lag");
  if (name == "scaled_delta_lag") return scaled(lag_model(c, LagTargetMode::delta()), "scaled_delta_lag");
  if (name == "scaled_seasonal_delta_lag") return scaled(lag_model(c, seasonal_delta), "scaled_seasonal_delta_lag");
  if (name == "log1p_scaled_lag") {
    // The scaling expert is built first and becomes the inner expert of the log1p wrapper, under a
    // name of its own that tells the two layers apart.
    ForecastExpert inner = VL_TRY(scaled(lag_model(c, c.target_mode), "log1p_scaled_lag_transformed"));
    return ForecastExpert(Log1pTargetExpert(std::move(inner), "log1p_scaled_lag"));
  }
  if (name == "venlora_direct") {
    VenloraDirectForecaster inner = VL_TRY(build_direct_forecaster(c.lag, c.booster, c.backend));
    return ForecastExpert(VL_TRY(DirectForecastExpert::create(std::move(inner), "venlora_direct", fit_horizon)));
  }
  if (name == "venlora_rectified_recursive") {
    RectifiedRecursiveForecaster inner = VL_TRY(build_rectified_recursive_forecaster(c.lag, c.booster, c.backend));
    return ForecastExpert(
        VL_TRY(DirectForecastExpert::create(std::move(inner), "venlora_rectified_recursive", fit_horizon)));
  }
  if (name == "lag_plus") {
    LagPlusConfig lp;
    lp.validation_window = c.validation_window;
    lp.seasonal_bucket_period = c.season_length;
    lp.target_mode = c.target_mode;
    lp.booster = c.booster;
    lp.lag = c.lag;
    lp.backend = c.backend;
    lp.shrinkage_strength = 4.0;
    lp.objective = c.objective;
    return ForecastExpert(VL_TRY(LagPlus::create(std::move(lp))));
  }
  if (name == "intermittent_demand") {
    local::IntermittentDemandConfig ic;
    ic.validation_window = c.validation_window;
    ic.alpha = 0.2;
    ic.beta = 0.2;
    ic.adida_bucket_size = 7;
    ic.objective = c.objective;
    return ForecastExpert(VL_TRY(local::IntermittentDemandExpert::create(std::move(ic))));
  }
  if (name == "classical_expert_bank") {
    // An absent window counts as 1, and a stored 0 is raised to 1 as well.
    const std::uint64_t window = std::max<std::uint64_t>(c.validation_window.value_or(1), 1);
    return ForecastExpert(VL_TRY(local::validate_classical_bank_config(default_classical_roster(c.season_length), window,
                                                                       local::ClassicalValidationObjective{})));
  }
  // Names are matched exactly, so a name added to the roster also needs a branch above, or its
  // build ends here.
  return invalid_input("unknown auto forecast candidate '" + std::string(name) + "'");
}

}  // namespace venlora::forecasting
