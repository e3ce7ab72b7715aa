#include "geo_st/market/records/centring.hpp"

#include <cstddef>

#include "geo_st/market/lanes/baselines.hpp"

namespace venlora::geo_st {

namespace {

// Which couplings a read file may hold: those of the present rule, or those
// of the correlation rule that files saved before it hold.
enum class StoredCouplings { present_or_correlation, correlation };

// The profile and couplings a fit about `centres` (the primary means when
// empty) stores, on the model's own history.
bool fitted_about(const MarketStructureForecaster& m, const std::vector<double>& centres, StoredCouplings rule) {
  const std::vector<double>& c = centres_or_means(centres, m.primary_means);
  const std::size_t T = m.primary_history.size(), L = m.lane_ids.size();
  ValueRows primary(T, std::vector<double>(L, 0.0));
  ValueRows secondary(T, std::vector<double>(L, 0.0));
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t l = 0; l < L; ++l) {
      if (m.primary_observed[t][l]) primary[t][l] = m.primary_history[t][l] - c[l];
      secondary[t][l] = m.secondary_history[t][l] - m.secondary_means[l];
    }
  if (fit_weekly_primary(primary, m.primary_observed, m.timestamps) != m.weekly_primary) return false;
  if (rule == StoredCouplings::present_or_correlation &&
      fit_cross_target_couplings(primary, secondary) == m.cross_target_couplings)
    return true;
  return fit_correlation_couplings(primary, secondary) == m.cross_target_couplings;
}

}  // namespace

bool has_hierarchy_groups(const std::vector<std::vector<std::string>>& hierarchy_groups) {
  for (const auto& groups : hierarchy_groups)
    if (!groups.empty()) return true;
  return false;
}

std::vector<double> market_deviation_centres(const MarketStructureForecaster& m) {
  if (m.deviation_centre == MarketDeviationCentre::primary_mean) return {};
  return primary_deviation_centres(m.primary_history, m.primary_observed, m.primary_means, m.hierarchy_groups);
}

GeoStStatus settle_deviation_centre(MarketStructureForecaster& m) {
  if (m.deviation_centre || m.lane_ids.empty() || !has_hierarchy_groups(m.hierarchy_groups)) return {};
  const std::vector<double> centres =
      primary_deviation_centres(m.primary_history, m.primary_observed, m.primary_means, m.hierarchy_groups);
  // Files fitted about their own mean come from before and after the
  // couplings took the secondary's spread; files fitted about the shrunk
  // level only from before.
  if (centres.empty() || m.primary_history.empty() ||
      fitted_about(m, centres, StoredCouplings::present_or_correlation)) {
    m.deviation_centre = MarketDeviationCentre::observed_mean;
    return {};
  }
  if (fitted_about(m, {}, StoredCouplings::correlation)) {
    m.deviation_centre = MarketDeviationCentre::primary_mean;
    return {};
  }
  return invalid_frame(
      "stored market model with hierarchy groups holds weekday profiles or couplings that neither centring of "
      "its pooled lanes gives; refit and save the model with this Venlora version");
}

}  // namespace venlora::geo_st
