#include "geo_st/market/fit/calibration.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <string_view>

#include "geo_st/market/fit/driver.hpp"
#include "geo_st/market/lanes/baselines.hpp"
#include "geo_st/market/views/forecast.hpp"
#include "support/cancel.hpp"

namespace venlora::geo_st {

CalibrationPlan interval_calibration_plan(std::uint64_t rows, std::uint64_t horizon) {
  CalibrationPlan plan;
  plan.step = std::max<std::uint64_t>(std::min(rows / 4, horizon), 1);
  const std::uint64_t h = plan.step;
  if (rows <= 2 * h + 1) return plan;
  for (std::uint64_t m = 1; m <= 3; ++m) {
    if (rows < m * h) break;
    const std::uint64_t c = rows - m * h;
    if (c >= h + 1) plan.origins.push_back(c);
  }
  std::sort(plan.origins.begin(), plan.origins.end());
  plan.origins.erase(std::unique(plan.origins.begin(), plan.origins.end()), plan.origins.end());
  return plan;
}

double interval_multiplier_from_ratios(std::vector<double> ratios) {
  const std::size_t n = ratios.size();
  if (n < 8) return 1.0;
  std::sort(ratios.begin(), ratios.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t k = (9 * (n + 1) + 9) / 10;
  const double q = k > n ? ratios[n - 1] : ratios[k - 1];
  return q > 1.0 ? q : 1.0;  // a NaN rank gives 1.0
}

MarketPanelFrame cut_market_frame(const MarketPanelFrame& frame, std::size_t c, std::uint64_t h) {
  MarketPanelFrame cut;
  auto first = [c](const auto& rows) { return std::decay_t<decltype(rows)>(rows.begin(), rows.begin() + c); };
  cut.lane_ids = frame.lane_ids;
  cut.timestamps = first(frame.timestamps);
  cut.target_names = frame.target_names;
  cut.primary = first(frame.primary);
  cut.secondary = first(frame.secondary);
  cut.origin_ids = frame.origin_ids;
  cut.destination_ids = frame.destination_ids;
  cut.hierarchy_groups = frame.hierarchy_groups;
  cut.coordinates = frame.coordinates;
  cut.calendar = first(frame.calendar);
  if (frame.mix) cut.mix = first(*frame.mix);
  cut.expert_priors = frame.expert_priors;
  for (const auto& label : frame.expert_labels)
    if (std::binary_search(cut.timestamps.begin(), cut.timestamps.end(), label.timestamp))
      cut.expert_labels.push_back(label);
  cut.horizon = h;
  cut.frequency = frame.frequency;
  return cut;
}

namespace {

constexpr double kFlatLane = 1e-12;
// A lane is judged against the others on at least this many errors of its own,
// and set apart when its median error ratio is more than this many times both
// 1 and what the others' errors would widen a band to: a steady lane's errors
// are tens of its radii, while lanes on one footing, over a few days of
// correlated errors, differ in their medians by less.
constexpr std::size_t kFewestToJudge = 3;
constexpr double kApart = 2.0;
// A lane whose radius is below this share of the (lower) median radius of
// the other lanes is steadier than they are: the errors the forecast carries
// into it from its related lanes and heads are of their size, not of its
// radius. Radii of lanes on one footing, even from a few rows each, differ
// by less.
constexpr double kSteadier = 1.0 / 3.0;
// Where the pooled radii fall apart at a ratio this wide between neighbours,
// the lanes below the gap are measured against the lanes above it alone: the
// steady lanes may be as many as the noisy ones, and the median of all the
// others is then a steady lane's radius. Radii on one footing come nowhere
// near such a gap.
constexpr double kRadiusGap = 3.0;
constexpr std::size_t kFewestForRank = 8;

void sort_total(std::vector<double>& v) {
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
}

// The ceil(9 (n + 1) / 10)-th smallest, the largest past n; n > 0, sorted.
double upper_rank_of_sorted(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  const std::size_t k = (9 * (n + 1) + 9) / 10;
  return k > n ? sorted[n - 1] : sorted[k - 1];
}

// The multiplier of interval_multiplier_from_ratios: the ceil(9 (n + 1) /
// 10)-th smallest ratio (the largest past n) of `sorted`, ascending, at least
// 1; 1 below eight ratios.
double multiplier_of_sorted(const std::vector<double>& sorted) {
  if (sorted.size() < kFewestForRank) return 1.0;
  const double q = upper_rank_of_sorted(sorted);
  return q > 1.0 ? q : 1.0;  // a NaN rank gives 1.0
}

bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

// The place in `sorted` (ascending, positive radii) of the first radius above
// the widest ratio between neighbours when that ratio is at least kRadiusGap,
// else 0 (no gap). The first of equally wide gaps is taken.
std::size_t radius_gap_of_sorted(const std::vector<double>& sorted) {
  std::size_t gap = 0;
  double widest = 0.0;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const double ratio = sorted[i] / sorted[i - 1];
    if (ratio > widest) {
      widest = ratio;
      gap = i;
    }
  }
  return widest >= kRadiusGap ? gap : 0;
}

// Sets apart each pooled lane steadier than the others (its radius below
// kSteadier times the lower median of the other pooled lanes', or, for a lane
// below a gap in the pooled radii, of the lanes above the gap) whose ratios
// lift the rank of the lanes that are not: its ratios would set the others'
// multiplier by its radius rather than by the forecast's reach. Judged
// against that rest only when it holds a rank of its own. One sort of the
// radii and one of the rest's ratios serve every lane.
void set_apart_steadier_lanes(const std::vector<std::vector<double>>& ratios, const std::vector<double>& radii,
                              std::vector<bool>& own) {
  const std::size_t L = ratios.size();
  if (radii.size() != L) return;
  std::vector<double> pooled_radii;
  for (std::size_t l = 0; l < L; ++l)
    if (!own[l] && !ratios[l].empty()) pooled_radii.push_back(radii[l]);
  if (pooled_radii.size() < 2) return;
  sort_total(pooled_radii);
  // Of the n - 1 others, the lower median is the ((n - 1) + 1) / 2-th; the
  // lane's own radius, left out, shifts it by one place when it lies below.
  const std::size_t n = pooled_radii.size(), m = n / 2 - 1;
  // Above a gap, the lower median of the n - gap radii there. It is never
  // below the others' median of a lane under the gap, so the gap only adds
  // lanes to those the others' median finds.
  const std::size_t gap = radius_gap_of_sorted(pooled_radii);
  const double above_median = gap > 0 ? pooled_radii[gap + (n - gap + 1) / 2 - 1] : 0.0;
  std::vector<bool> steadier(L, false);
  bool any = false;
  for (std::size_t l = 0; l < L; ++l) {
    if (own[l] || ratios[l].size() < kFewestToJudge) continue;
    const auto place = static_cast<std::size_t>(
        std::lower_bound(pooled_radii.begin(), pooled_radii.end(), radii[l], total_less) - pooled_radii.begin());
    const double median = place < gap ? above_median : pooled_radii[place <= m ? m + 1 : m];
    steadier[l] = radii[l] < kSteadier * median;
    any = any || steadier[l];
  }
  if (!any) return;
  std::vector<double> rest;
  for (std::size_t l = 0; l < L; ++l)
    if (!own[l] && !steadier[l]) rest.insert(rest.end(), ratios[l].begin(), ratios[l].end());
  if (rest.size() < kFewestForRank) return;
  sort_total(rest);
  const double rank = multiplier_of_sorted(rest);
  // With the lane's ratios the rank exceeds `rank` (at least 1) exactly when
  // fewer than the rank's count of the joined ratios lie at or below it.
  const auto at_most = [rank](double x) { return !total_less(rank, x); };
  const std::size_t rest_at_most =
      static_cast<std::size_t>(std::upper_bound(rest.begin(), rest.end(), rank, total_less) - rest.begin());
  for (std::size_t l = 0; l < L; ++l) {
    if (!steadier[l]) continue;
    const std::size_t joined = rest.size() + ratios[l].size();
    const std::size_t k = std::min((9 * (joined + 1) + 9) / 10, joined);
    const auto own_at_most = static_cast<std::size_t>(std::count_if(ratios[l].begin(), ratios[l].end(), at_most));
    own[l] = rest_at_most + own_at_most < k;
  }
}

}  // namespace

std::vector<bool> flat_primary_lanes(const MarketPanelFrame& frame) {
  const std::size_t L = frame.n_lanes();
  std::vector<bool> flat(L);
  for (std::size_t l = 0; l < L; ++l) {
    double sum = 0.0;
    std::size_t n = 0;
    for (const auto& row : frame.primary)
      if (!std::isnan(row[l])) {
        sum += std::log(row[l]);
        ++n;
      }
    double squares = 0.0;
    if (n > 0) {
      const double mean = sum / static_cast<double>(n);
      for (const auto& row : frame.primary)
        if (!std::isnan(row[l])) {
          const double d = std::log(row[l]) - mean;
          squares += d * d;
        }
    }
    flat[l] = squares <= kFlatLane;
  }
  return flat;
}

IntervalCalibration interval_calibration_from_lane_ratios(const std::vector<std::vector<double>>& ratios,
                                                          const std::vector<bool>& flat,
                                                          const std::vector<double>& radii) {
  const std::size_t L = ratios.size();
  std::size_t total = 0;
  for (const auto& r : ratios) total += r.size();
  IntervalCalibration out;
  if (total < 8) return out;
  std::vector<std::vector<double>> sorted = ratios;
  for (auto& r : sorted) sort_total(r);
  // A lane is off the pool's footing when it is flat (its radius is the
  // floor, so any error is thousands of radii) or when its typical error lies
  // far beyond what the other lanes' errors would widen it to.
  std::vector<bool> own(L, false);
  for (std::size_t l = 0; l < L; ++l) {
    if (sorted[l].empty()) continue;
    if (flat[l]) {
      own[l] = true;
      continue;
    }
    std::vector<double> others;
    for (std::size_t j = 0; j < L; ++j)
      if (j != l && !flat[j]) others.insert(others.end(), ratios[j].begin(), ratios[j].end());
    if (others.empty() || sorted[l].size() < kFewestToJudge) continue;
    sort_total(others);
    const double median = sorted[l][(sorted[l].size() + 1) / 2 - 1];
    own[l] = median > kApart * std::max(upper_rank_of_sorted(others), 1.0);
  }
  set_apart_steadier_lanes(ratios, radii, own);
  std::vector<double> pool;
  bool any_own = false;
  for (std::size_t l = 0; l < L; ++l) {
    if (own[l]) any_own = true;
    else pool.insert(pool.end(), ratios[l].begin(), ratios[l].end());
  }
  out.multiplier = interval_multiplier_from_ratios(std::move(pool));
  if (!any_own) return out;
  std::vector<double> lanes(L, out.multiplier);
  for (std::size_t l = 0; l < L; ++l)
    if (own[l]) {
      const double q = upper_rank_of_sorted(sorted[l]);
      lanes[l] = q > 1.0 ? q : 1.0;  // a NaN rank gives 1.0
    }
  out.lane_multipliers = std::move(lanes);
  return out;
}

GeoStResult<IntervalCalibration> calibrate_interval_multiplier(const MarketPanelFrame& frame,
                                                               const MarketStructureConfig& config) {
  const CalibrationPlan plan = interval_calibration_plan(frame.n_time(), frame.horizon);
  if (plan.origins.empty()) return IntervalCalibration{};
  const std::uint64_t h = plan.step;
  MarketStructureConfig refit_config = config;
  refit_config.calibrate_intervals = false;

  const std::size_t L = frame.n_lanes();
  std::vector<std::vector<double>> ratios(L);
  std::vector<std::size_t> seen(L);
  std::vector<double> latest_radii;
  for (std::uint64_t c : plan.origins) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    const MarketPanelFrame cut = cut_market_frame(frame, c, h);
    // A lane the cut shows fewer than twice is forecast at a level pooling
    // drew toward its group, against a radius partly its group's: its errors
    // measure the group, not the forecast's reach, and are left out.
    std::fill(seen.begin(), seen.end(), 0);
    for (const auto& row : cut.primary)
      for (std::size_t l = 0; l < L; ++l) seen[l] += !std::isnan(row[l]);
    VL_TRY(cut.validate());
    auto model = VL_TRY(MarketStructureForecaster::create(refit_config));
    auto fitted = VL_TRY(fit_market_model(model.config, cut));
    const MarketRows future(frame.calendar.begin() + c, frame.calendar.begin() + c + h);
    auto rows = VL_TRY(market_forecast(fitted, h, future));
    latest_radii = fitted.primary_interval_radii;  // the cuts come in ascending order
    // The rows come step by step, each step's in lane order: a row belongs to
    // the lane at its position, whatever ids the lanes share.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      const std::size_t l = i % L;
      const double actual = frame.primary[c - 1 + row.horizon][l];
      if (std::isnan(actual) || seen[l] < kFewestForOwnSpread) continue;
      const double radius = std::max(fitted.primary_interval_radii[l], 1e-6);
      ratios[l].push_back(std::abs(std::log(actual) - std::log(row.primary)) / radius);
    }
  }
  return interval_calibration_from_lane_ratios(ratios, flat_primary_lanes(frame), latest_radii);
}

std::optional<ExpertShiftCalibration> fit_expert_shift_calibration(const MarketPanelFrame& frame,
                                                                   const ShiftCalibrationInputs& in) {
  std::map<std::string_view, std::size_t> first_lane;
  for (std::size_t l = 0; l < frame.n_lanes(); ++l) first_lane.emplace(frame.lane_ids[l], l);
  std::array<std::vector<ShiftMagnitudes>, 3> samples;
  std::vector<double> row_values;
  for (const auto& label : frame.expert_labels) {
    const auto lane = first_lane.find(label.lane_id);
    const auto row = std::lower_bound(frame.timestamps.begin(), frame.timestamps.end(), label.timestamp);
    if (lane == first_lane.end() || row == frame.timestamps.end() || *row != label.timestamp) continue;
    const std::size_t i = lane->second;
    const std::size_t k = static_cast<std::size_t>(row - frame.timestamps.begin());
    if (!in.primary_observed[k][i]) continue;
    const std::uint32_t d = weekday_class(label.timestamp);
    primary_row_at_means(in.primary_history[k], in.primary_observed[k], in.primary_centres, row_values);
    const double s =
        relationship_message(i, row_values, in.primary_centres, in.relationships, in.targets, label.timestamp);
    const double w = calendar_term(in.primary_calendar_weights, frame.calendar[k], in.calendar_centres);
    const double expected = in.graph_strength * s + (in.primary_means[i] + in.weekly_primary[d][i] + w);
    const double m =
        frame.mix ? std::abs(mix_term(in.mix_coefficients, in.mix_means, i, (*frame.mix)[k][i][0])) : 0.0;
    const double F = std::max(in.primary_scales[i], 1e-8);
    samples[static_cast<std::size_t>(label.shift)].push_back(
        {std::abs(s) / F, std::abs(in.primary_history[k][i] - expected) / F, m / F});
  }
  ExpertShiftCalibration out;
  std::array<std::optional<ShiftMagnitudes>*, 3> members{&out.market, &out.local_or_mix, &out.no_shift};
  int present = 0;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    const auto& list = samples[kind];
    if (list.size() < 2) continue;
    ShiftMagnitudes mean{0.0, 0.0, 0.0};
    for (std::size_t c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (const auto& sample : list) sum += sample[c];
      mean[c] = sum / static_cast<double>(list.size());
    }
    *members[kind] = mean;
    ++present;
  }
  if (present < 2) return std::nullopt;
  return out;
}

}  // namespace venlora::geo_st
