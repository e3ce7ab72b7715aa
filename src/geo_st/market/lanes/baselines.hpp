#pragma once
// The per-lane and per-feature statistics of a market model that need no
// training, on the series the fit derives from a validated frame:
// primary_history (log primary, 0.0 where missing), primary_observed, the
// primary residuals (history minus the lane's mean where observed, 0.0
// elsewhere) and the secondary residuals (log(secondary + 1) minus the lane's
// mean). Sums run in time order.
#include <optional>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/rows/step_means.hpp"

namespace venlora::geo_st {

// A lane observed fewer times than this has no residual spread of its own:
// its radius leans on its group's.
inline constexpr std::size_t kFewestForOwnSpread = 2;

// Levels shrunk toward the first pooled group a lane lists: (8g + S) / (n + 8).
GeoStResult<std::vector<double>> fit_primary_means(const ValueRows& primary_history, const FlagRows& primary_observed,
                                                   const MarketPanelFrame& frame);
// The centre a lane's deviations are measured about: its own observed mean
// when pooling shrank its level (an observed lane that lists a group), its
// entry of `means` otherwise. Pooling moves the level alone; measured about
// the shrunk level, the lane's distance from it would read as a lasting
// deviation, taken into its weekday profile and its one-step value and passed
// to its related lanes. Empty when no lane was pooled, the means serving as
// centres bit for bit.
std::vector<double> primary_deviation_centres(const ValueRows& primary_history, const FlagRows& primary_observed,
                                              const std::vector<double>& means,
                                              const std::vector<std::vector<std::string>>& hierarchy_groups);
// The centres of primary_deviation_centres, or the means when it gave none.
inline const std::vector<double>& centres_or_means(const std::vector<double>& centres,
                                                   const std::vector<double>& means) {
  return centres.empty() ? means : centres;
}
// RMS residual of the observed rows, or the pool's population deviation for
// a lane observed fewer than twice (refused without a pool); floored at 1e-6.
GeoStResult<std::vector<double>> fit_primary_scales(const ValueRows& primary_history, const FlagRows& primary_observed,
                                                    const std::vector<double>& primary_means,
                                                    const MarketPanelFrame& frame);
// The split-conformal 80 % rank ceil(4 (n + 1) / 5) of the absolute residuals;
// 1.28155 scales for a lane never observed, and for a lane observed once the
// larger of that and its one absolute residual.
std::vector<double> fit_interval_radii(const ValueRows& primary_residuals, const FlagRows& primary_observed,
                                       const std::vector<double>& primary_scales);
std::vector<double> fit_secondary_scales(const ValueRows& secondary_residuals);
ValueRows fit_weekly_primary(const ValueRows& primary_residuals, const FlagRows& primary_observed,
                             const std::vector<std::int64_t>& timestamps);
ValueRows fit_weekly_secondary(const ValueRows& secondary_residuals, const std::vector<std::int64_t>& timestamps);
// The residuals less the lane's weekday profile at each row's weekday, where
// `observed` marks a row (every row when it is null); other rows keep their
// value. The calendar is fitted on these, so that a feature that repeats the
// weekday adds nothing the profile already holds.
ValueRows remove_weekly_profile(const ValueRows& residuals, const ValueRows& weekly,
                                const std::vector<std::int64_t>& timestamps, const FlagRows* observed);
// Slopes of the per-row residual means on each calendar feature, in [-0.25, 0.25].
std::vector<double> fit_primary_calendar_weights(const ValueRows& primary_residuals, const FlagRows& primary_observed,
                                                 const ValueRows& calendar);
std::vector<double> fit_secondary_calendar_weights(const ValueRows& secondary_residuals, const ValueRows& calendar);
// Per calendar feature, the value its weights are read about: its mean over
// the rows, or 0 for a column that is 0 or 1 on every row (read as given);
// none when every column is 0/1.
std::optional<std::vector<double>> fitted_calendar_means(const ValueRows& calendar);
// Per lane, the least-squares slope of its residuals on its first mix feature
// over the rows where it is observed, about the feature's mean over those rows
// (kept as `means`; none without a mix). A lane never observed, or whose mix
// does not vary over its observed rows, gets 0.
struct MixEffects {
  std::vector<double> coefficients;
  std::optional<std::vector<double>> means;
};
MixEffects fit_mix_coefficients(const ValueRows& primary_residuals, const FlagRows& primary_observed,
                                const std::optional<std::vector<MarketRows>>& mix);
// Lane l's mix term for mix value x: its coefficient times x less the lane's
// mix mean, or times x itself where the model holds no means.
inline double mix_term(const std::vector<double>& coefficients, const std::optional<std::vector<double>>& means,
                       std::size_t l, double x) {
  return coefficients[l] * (means ? x - (*means)[l] : x);
}
// 0.02 times the slope of the secondary residuals on the primary ones,
// clamped to 0.02 times the ratio of their spreads: the coupling term moves
// the secondary by a fiftieth of its own spread per spread of the primary
// (times their correlation), whatever the secondary's unit. A fixed size in
// ln(1 + secondary) would swamp a secondary given in small units, whose
// logarithm is about the value itself.
std::vector<double> fit_cross_target_couplings(const ValueRows& primary_residuals,
                                               const ValueRows& secondary_residuals);
// 0.02 times the Pearson correlation of the two targets' residuals: the
// couplings that models saved before the couplings took the secondary's
// spread hold.
std::vector<double> fit_correlation_couplings(const ValueRows& primary_residuals,
                                              const ValueRows& secondary_residuals);

}  // namespace venlora::geo_st
