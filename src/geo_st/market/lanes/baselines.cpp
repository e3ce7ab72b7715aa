/*
 * Computes a market model's starting statistics in closed form from series indexed [time][lane],
 * with flags marking the observed primary cells. Levels come first: the scales take the means, the
 * radii take residuals and those scales, and the calendar slopes take residuals already cleared of
 * the weekday profile. The functions keep no state between calls, and the group pools are rebuilt
 * from the history where needed. Most index rows and flags directly, so they rely on the shapes a
 * validated frame guarantees. Constant or sparse input mostly ends in a floor, a zero or a group's
 * value instead of a division by zero.
 */
#include "geo_st/market/lanes/baselines.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <string>

namespace venlora::geo_st {

namespace {

// Acts as a count of observations: the group mean weighs as much as eight values of the lane, so a
// lane with eight values of its own lands halfway between the two.
constexpr double kPriorWeight = 8.0;
// Keeps scales and ranked radii above zero for a lane whose values do not vary.
constexpr double kScaleFloor = 1e-6;
constexpr double kRadiusOfScale = 1.28155;
// Compared with sums of squares, not with means, so it is an absolute limit in the squared unit of
// the series.
constexpr double kFlat = 1e-12;
constexpr double kCalendarClamp = 0.25;
constexpr double kCouplingClamp = 0.02;
// A mix whose root mean square deviation is at most this share of its largest
// magnitude is flat.
constexpr double kMixFlat = 1e-12;

using Pools = std::map<std::string, std::vector<double>>;

// Row by row, lane by lane, each observed value into every group the lane
// lists (twice when it lists a name twice); no pool is ever empty.
Pools hierarchy_pools(const ValueRows& history, const FlagRows& observed, const MarketPanelFrame& frame) {
  Pools pools;
  for (std::size_t t = 0; t < history.size(); ++t)
    for (std::size_t k = 0; k < history[t].size(); ++k)
      if (observed[t][k])
        for (const auto& g : frame.hierarchy_groups[k]) pools[g].push_back(history[t][k]);
  return pools;
}

// Groups are tried in the order the lane lists them, and a name without observed values has no
// pool and is passed over: for groups a, b with only b observed, b's pool is used. The pointer
// leads into the caller's map and lasts only as long as that map.
const std::vector<double>* first_pool(const Pools& pools, const std::vector<std::string>& groups) {
  for (const auto& g : groups)
    if (auto it = pools.find(g); it != pools.end()) return &it->second;
  return nullptr;
}

// Needs a nonempty vector, since an empty one would give 0/0; the pools meet this.
double mean_of(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// A feature that does not vary has no slope and gets 0. Otherwise sxy = 3 and sxx = 4 give 0.75,
// which is cut to 0.25.
double slope_clamped(double sxy, double sxx) {
  if (sxx <= kFlat) return 0.0;
  return std::clamp(sxy / sxx, -kCalendarClamp, kCalendarClamp);
}

std::size_t lane_count(const ValueRows& rows) { return rows.empty() ? 0 : rows[0].size(); }

}  // namespace

// The lane's own values are part of its pool as well, so they count both in g and in its own sum.
// A lane without observations takes g unchanged.
GeoStResult<std::vector<double>> fit_primary_means(const ValueRows& history, const FlagRows& observed,
                                                   const MarketPanelFrame& frame) {
  const Pools pools = hierarchy_pools(history, observed, frame);
  const std::size_t lanes = frame.n_lanes();
  std::vector<double> means(lanes);
  for (std::size_t k = 0; k < lanes; ++k) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t t = 0; t < history.size(); ++t)
      if (observed[t][k]) {
        sum += history[t][k];
        ++n;
      }
    if (const auto* pool = first_pool(pools, frame.hierarchy_groups[k])) {
      const double g = mean_of(*pool);
      // With g = 2 and two own values of 3, the level is (8 * 2 + 6) / (2 + 8) = 2.2; more own
      // values pull it toward 3.
      means[k] = n > 0 ? (kPriorWeight * g + sum) / (static_cast<double>(n) + kPriorWeight) : g;
    } else if (n > 0) {
      means[k] = sum / static_cast<double>(n);
    } else {
      // Reached when none of the lane's groups, if it lists any, has an observed value in this
      // history; validate only asks that an unobserved lane lists some group.
      return invalid_frame("lane '" + frame.lane_ids[k] + "' has no observed primary values in any supplied hierarchy group");
    }
  }
  return means;
}

std::vector<double> primary_deviation_centres(const ValueRows& history, const FlagRows& observed,
                                              const std::vector<double>& means,
                                              const std::vector<std::vector<std::string>>& hierarchy_groups) {
  std::vector<double> centres;
  for (std::size_t k = 0; k < means.size(); ++k) {
    double sum = 0.0;
    std::size_t n = 0;
    // An observed lane that lists a group always finds a pool, since its own values fill one. This
    // test together with n > 0 therefore picks out exactly the lanes that fit_primary_means
    // shrank.
    if (k < hierarchy_groups.size() && !hierarchy_groups[k].empty())
      for (std::size_t t = 0; t < history.size() && t < observed.size(); ++t)
        if (k < history[t].size() && k < observed[t].size() && observed[t][k]) {
          sum += history[t][k];
          ++n;
        }
    if (n == 0) continue;  // not pooled, or never observed: its mean is its centre
    // The copy is made at the first pooled lane, so lanes that are skipped keep their entry of
    // means, and an empty result still says that nothing was pooled.
    if (centres.empty()) centres = means;
    centres[k] = sum / static_cast<double>(n);
  }
  return centres;
}

GeoStResult<std::vector<double>> fit_primary_scales(const ValueRows& history, const FlagRows& observed,
                                                    const std::vector<double>& means, const MarketPanelFrame& frame) {
  const Pools pools = hierarchy_pools(history, observed, frame);
  const std::size_t lanes = frame.n_lanes();
  std::vector<double> scales(lanes);
  for (std::size_t k = 0; k < lanes; ++k) {
    double squares = 0.0;
    std::size_t n = 0;
    for (std::size_t t = 0; t < history.size(); ++t)
      if (observed[t][k]) {
        const double r = history[t][k] - means[k];
        squares += r * r;
        ++n;
      }
    // With two or more values the spread is taken about means[k], the possibly shrunk level, so
    // the lane's distance from that level widens its scale.
    if (n >= kFewestForOwnSpread) {
      scales[k] = std::max(std::sqrt(squares / static_cast<double>(n)), kScaleFloor);
      continue;
    }
    // One value has no spread of its own (its residual about its own level is
    // 0): it takes its group's, as a lane never observed does.
    const auto* pool = first_pool(pools, frame.hierarchy_groups[k]);
    // A lane seen once that lists a group has at least its own value in a pool, so this case means
    // an empty group list.
    if (!pool && n == 1)
      return invalid_frame("lane '" + frame.lane_ids[k] +
                           "' has a single observed primary value and no hierarchy group to measure its spread");
    if (!pool) return invalid_frame("lane '" + frame.lane_ids[k] + "' has no hierarchy observations for uncertainty");
    // The group's spread is measured about the pool's own mean, not about means[k]. A pool of a
    // single value gives 0 and ends at the floor.
    const double m = mean_of(*pool);
    double deviations = 0.0;
    for (double v : *pool) deviations += (v - m) * (v - m);
    scales[k] = std::max(std::sqrt(deviations / static_cast<double>(pool->size())), kScaleFloor);
  }
  return scales;
}

std::vector<double> fit_interval_radii(const ValueRows& residuals, const FlagRows& observed,
                                       const std::vector<double>& scales) {
  std::vector<double> radii(scales.size());
  std::vector<double> abs_residuals;
  for (std::size_t k = 0; k < scales.size(); ++k) {
    abs_residuals.clear();
    for (std::size_t t = 0; t < residuals.size(); ++t)
      if (observed[t][k]) abs_residuals.push_back(std::fabs(residuals[t][k]));
    const std::size_t n = abs_residuals.size();
    if (n < kFewestForOwnSpread) {
      // The group's radius is the floor; a lane seen once also reaches its
      // one value, which pooling moved its level away from: about a level
      // shrunk toward lanes that sit elsewhere, the group's spread alone
      // would miss the lane's own values.
      radii[k] = kRadiusOfScale * scales[k];
      if (n == 1) radii[k] = std::max(radii[k], abs_residuals[0]);
      continue;
    }
    // strong_order ranks every double, NaN included, whereas a plain < would break the ordering
    // std::sort requires if a NaN came in.
    std::sort(abs_residuals.begin(), abs_residuals.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    // ceil(4 (n + 1) / 5) without floating point.
    const std::size_t rank = (4 * (n + 1) + 4) / 5;
    // For n = 9 the rank is (40 + 4) / 5 = 8, the eighth smallest value. For n = 2 it is 3 and for
    // n = 3 it is 4, past the end, so min falls back to the largest residual.
    radii[k] = std::max(abs_residuals[std::min(rank, n) - 1], kScaleFloor);
  }
  return radii;
}

// Takes no flags because the secondary target has no missing values. The residuals already have
// the lane's mean removed, so their squares are summed about 0. Without rows, at(0) throws.
std::vector<double> fit_secondary_scales(const ValueRows& residuals) {
  const std::size_t lanes = residuals.at(0).size();
  std::vector<double> scales(lanes);
  for (std::size_t k = 0; k < lanes; ++k) {
    double squares = 0.0;
    for (const auto& row : residuals) squares += row[k] * row[k];
    scales[k] = std::max(std::sqrt(squares / static_cast<double>(residuals.size())), kScaleFloor);
  }
  return scales;
}

// Row w of the result holds the lane means of weekday class w, the same index
// remove_weekly_profile looks up, so the seven rows must stay in this order.
ValueRows fit_weekly_primary(const ValueRows& residuals, const FlagRows& observed,
                             const std::vector<std::int64_t>& timestamps) {
  const std::size_t lanes = residuals.at(0).size();
  ValueRows rows;
  for (std::uint32_t w = 0; w < 7; ++w)
    rows.push_back(observed_weekday_lane_means(residuals, observed, timestamps, w, 0, lanes));
  return rows;
}

ValueRows fit_weekly_secondary(const ValueRows& residuals, const std::vector<std::int64_t>& timestamps) {
  const std::size_t lanes = residuals.at(0).size();
  ValueRows rows;
  for (std::uint32_t w = 0; w < 7; ++w) rows.push_back(weekday_lane_means(residuals, timestamps, w, 0, lanes));
  return rows;
}

ValueRows remove_weekly_profile(const ValueRows& residuals, const ValueRows& weekly,
                                const std::vector<std::int64_t>& timestamps, const FlagRows* observed) {
  ValueRows out = residuals;
  for (std::size_t t = 0; t < out.size() && t < timestamps.size(); ++t) {
    const auto& profile = weekly.at(weekday_class(timestamps[t]));
    // Missing primary cells hold a placeholder of 0.0; subtracting the profile there would turn it
    // into a made-up residual. An observed 0.5 with a profile of 0.2 becomes 0.3.
    for (std::size_t k = 0; k < out[t].size() && k < profile.size(); ++k)
      if (!observed || (*observed)[t][k]) out[t][k] -= profile[k];
  }
  return out;
}

// Each feature is fitted alone against the row means, not jointly with the others, so two
// identical columns both receive the full slope.
std::vector<double> fit_primary_calendar_weights(const ValueRows& residuals, const FlagRows& observed,
                                                 const ValueRows& calendar) {
  if (calendar.empty() || calendar[0].empty()) return {};
  const auto step_means = observed_step_means(residuals, observed);
  std::vector<double> weights(calendar[0].size());
  for (std::size_t f = 0; f < weights.size(); ++f) {
    double sx = 0.0, sy = 0.0;
    std::size_t m = 0;
    for (std::size_t t = 0; t < step_means.size() && t < calendar.size(); ++t)
      if (step_means[t]) {
        sx += calendar[t][f];
        sy += *step_means[t];
        ++m;
      }
    // One row cannot fix a slope; the weight keeps its initial 0.
    if (m < 2) continue;
    const double mx = sx / static_cast<double>(m), my = sy / static_cast<double>(m);
    double sxx = 0.0, sxy = 0.0;
    // The same rows as in the first pass, since mx and my are the means over just those rows.
    for (std::size_t t = 0; t < step_means.size() && t < calendar.size(); ++t)
      if (step_means[t]) {
        const double dx = calendar[t][f] - mx;
        sxx += dx * dx;
        sxy += dx * (*step_means[t] - my);
      }
    weights[f] = slope_clamped(sxy, sxx);
  }
  return weights;
}

std::optional<std::vector<double>> fitted_calendar_means(const ValueRows& calendar) {
  if (calendar.empty() || calendar[0].empty()) return std::nullopt;
  std::vector<double> means(calendar[0].size(), 0.0);
  bool any = false;
  for (std::size_t f = 0; f < means.size(); ++f) {
    bool binary = true;
    double sum = 0.0;
    for (const auto& row : calendar) {
      binary = binary && (row[f] == 0.0 || row[f] == 1.0);
      sum += row[f];
    }
    // The entry stays 0, so an indicator column is read as it stands.
    if (binary) continue;
    const double n = static_cast<double>(calendar.size());
    means[f] = sum / n;
    // Two rows of 1e308 overflow when summed, while their shares of 5e307 each add up to 1e308.
    if (!std::isfinite(means[f])) {  // a sum past the double range: average the shares
      means[f] = 0.0;
      for (const auto& row : calendar) means[f] += row[f] / n;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return means;
}

// Every row counts here, as the secondary is complete. Expects one calendar row per residual row
// and at least one lane in each, because each row mean divides by its lane count.
std::vector<double> fit_secondary_calendar_weights(const ValueRows& residuals, const ValueRows& calendar) {
  if (calendar.empty() || calendar[0].empty()) return {};
  std::vector<double> row_means(residuals.size());
  double sy = 0.0;
  for (std::size_t t = 0; t < residuals.size(); ++t) {
    double sum = 0.0;
    for (double v : residuals[t]) sum += v;
    row_means[t] = sum / static_cast<double>(residuals[t].size());
    sy += row_means[t];
  }
  const double my = sy / static_cast<double>(row_means.size());
  std::vector<double> weights(calendar[0].size());
  for (std::size_t f = 0; f < weights.size(); ++f) {
    double sx = 0.0;
    for (const auto& row : calendar) sx += row[f];
    const double mx = sx / static_cast<double>(calendar.size());
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t t = 0; t < calendar.size() && t < row_means.size(); ++t) {
      const double dx = calendar[t][f] - mx;
      sxx += dx * dx;
      sxy += dx * (row_means[t] - my);
    }
    weights[f] = slope_clamped(sxy, sxx);
  }
  return weights;
}

MixEffects fit_mix_coefficients(const ValueRows& residuals, const FlagRows& observed,
                                const std::optional<std::vector<MarketRows>>& mix) {
  const std::size_t lanes = lane_count(residuals);
  // Without a mix the means stay absent, which makes mix_term use x itself, and the zero
  // coefficients turn the term into 0.
  MixEffects out{std::vector<double>(lanes, 0.0), std::nullopt};
  if (!mix) return out;
  out.means = std::vector<double>(lanes, 0.0);
  for (std::size_t k = 0; k < lanes; ++k) {
    double sum = 0.0, largest = 0.0;
    std::size_t n = 0;
    for (std::size_t t = 0; t < residuals.size(); ++t)
      if (observed[t][k]) {
        const double m = (*mix)[t][k][0];
        sum += m;
        largest = std::max(largest, std::fabs(m));
        ++n;
      }
    if (n == 0) continue;
    const double centre = sum / static_cast<double>(n);
    double num = 0.0, den = 0.0;
    for (std::size_t t = 0; t < residuals.size(); ++t)
      if (observed[t][k]) {
        const double d = (*mix)[t][k][0] - centre;
        // The residual needs no centring of its own: the deviations d sum to zero, so a constant
        // added to the residuals cancels out.
        num += residuals[t][k] * d;
        den += d * d;
      }
    (*out.means)[k] = centre;
    // A mix in any unit and at any level has a slope; one that does not vary
    // over the rows (its deviations no more than the rounding of its level)
    // has none.
    const double flat = kMixFlat * largest;
    // The limit grows with the mix's size: for ten values around 1000, flat is 1e-9 and den must
    // exceed 1e-17.
    if (den > 0.0 && den > static_cast<double>(n) * flat * flat) out.coefficients[k] = num / den;
  }
  return out;
}

namespace {

// Per lane, the sums of squares and products of the two residual series
// about their means, handed to `coupling` unless either series is flat.
template <class Coupling>
std::vector<double> lane_couplings(const ValueRows& primary, const ValueRows& secondary, Coupling coupling) {
  // No flags are taken, so every row enters the sums, including a missing primary with the value
  // its residual holds. Without rows there are no lanes either, and the division by steps is not
  // reached.
  const std::size_t lanes = lane_count(primary);
  const double steps = static_cast<double>(primary.size());
  std::vector<double> couplings(lanes, 0.0);
  for (std::size_t k = 0; k < lanes; ++k) {
    double sp = 0.0, ss = 0.0;
    for (std::size_t t = 0; t < primary.size(); ++t) {
      sp += primary[t][k];
      ss += secondary[t][k];
    }
    const double mp = sp / steps, ms = ss / steps;
    double spp = 0.0, sss = 0.0, sps = 0.0;
    for (std::size_t t = 0; t < primary.size(); ++t) {
      const double dp = primary[t][k] - mp, ds = secondary[t][k] - ms;
      spp += dp * dp;
      sss += ds * ds;
      sps += dp * ds;
    }
    // Past this line both spreads are positive, so the callbacks may divide by them; a skipped
    // lane keeps coupling 0.
    if (spp <= kFlat || sss <= kFlat) continue;
    couplings[k] = coupling(spp, sss, sps);
  }
  return couplings;
}

}  // namespace

// With spp = 4, sss = 1 and sps = 1 the coupling is 0.02 * 1 / 4 = 0.005, within a bound of 0.02 *
// 0.5 = 0.01. By the Cauchy-Schwarz inequality the exact value cannot pass the bound, so the clamp
// only trims rounding.
std::vector<double> fit_cross_target_couplings(const ValueRows& primary, const ValueRows& secondary) {
  return lane_couplings(primary, secondary, [](double spp, double sss, double sps) {
    const double bound = kCouplingClamp * std::sqrt(sss / spp);
    return std::clamp(kCouplingClamp * sps / spp, -bound, bound);
  });
}

// The same sums give 0.02 * 1 / 2 = 0.01 here. The two fits differ by the factor sqrt(sss / spp)
// and agree when both series spread equally, so they are not interchangeable for a saved model.
std::vector<double> fit_correlation_couplings(const ValueRows& primary, const ValueRows& secondary) {
  return lane_couplings(primary, secondary, [](double spp, double sss, double sps) {
    return std::clamp(kCouplingClamp * sps / std::sqrt(sss * spp), -kCouplingClamp, kCouplingClamp);
  });
}

}  // namespace venlora::geo_st
