/*
 * Assembles a market panel from its parts and refuses it unless its shapes, values and references
 * agree. create moves the parts in and hands the result to validate, which stops at the first
 * broken rule. The rules run from sizes to contents to cross references, and later ones index rows
 * and lanes without further checks because earlier ones proved the sizes.
 */
#include "geo_st/market/frame/frame.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace venlora::geo_st {

GeoStResult<MarketPanelFrame> MarketPanelFrame::create(
    std::vector<std::string> lane_ids, std::vector<std::int64_t> timestamps, std::vector<std::string> target_names,
    MarketRows primary, MarketRows secondary, std::vector<std::string> origin_ids,
    std::vector<std::string> destination_ids, std::vector<std::vector<std::string>> hierarchy_groups,
    std::vector<LaneCoordinates> coordinates, MarketRows calendar, std::optional<std::vector<MarketRows>> mix,
    std::vector<ExpertRelationshipPrior> expert_priors, std::vector<ExpertEventLabel> expert_labels,
    std::uint64_t horizon, std::string frequency) {
  MarketPanelFrame f;
  f.lane_ids = std::move(lane_ids);
  f.timestamps = std::move(timestamps);
  f.target_names = std::move(target_names);
  f.primary = std::move(primary);
  f.secondary = std::move(secondary);
  f.origin_ids = std::move(origin_ids);
  f.destination_ids = std::move(destination_ids);
  f.hierarchy_groups = std::move(hierarchy_groups);
  f.coordinates = std::move(coordinates);
  f.calendar = std::move(calendar);
  f.mix = std::move(mix);
  f.expert_priors = std::move(expert_priors);
  f.expert_labels = std::move(expert_labels);
  f.horizon = horizon;
  f.frequency = std::move(frequency);
  VL_TRY(f.validate());
  return f;
}

namespace {

// NaN is the one mark for a missing value. Zero and infinity are refused because the model works
// on the logarithm, which is finite for neither.
bool primary_ok(double v) { return std::isnan(v) || (std::isfinite(v) && v > 0.0); }
// -0.0 is not below zero; NaN fails the comparison.
bool secondary_ok(double v) { return std::isfinite(v) && v >= 0.0; }

GeoStStatus check_mix(const std::vector<MarketRows>& mix, std::size_t n_time, std::size_t n_lanes) {
  bool shaped = mix.size() == n_time;
  for (std::size_t t = 0; shaped && t < mix.size(); ++t) shaped = mix[t].size() == n_lanes;
  if (!shaped) return invalid_frame("mix must have shape [time, lane, feature]");
  // The first entry fixes the width (rule 1 guarantees a time row and a lane).
  const std::size_t width = mix[0][0].size();
  // A width of 0 is refused because fit_mix_coefficients reads feature 0 of each observed entry.
  bool ok = width >= 1;
  for (std::size_t t = 0; ok && t < mix.size(); ++t)
    for (const auto& entry : mix[t]) {
      // The break leaves the lane loop only; the outer loop stops because its condition tests ok.
      if (entry.size() != width || !std::all_of(entry.begin(), entry.end(), [](double v) { return std::isfinite(v); })) {
        ok = false;
        break;
      }
    }
  if (!ok) return invalid_frame("mix features must be nonempty, finite, and rectangular");
  return {};
}

}  // namespace

GeoStStatus MarketPanelFrame::validate() const {
  const std::size_t n = n_lanes();
  const std::size_t t = n_time();
  // A horizon of at least 1 that is below t also proves two or more rows: horizon 1 needs t = 2.
  // The reads of row 0 further down rest on this.
  if (n == 0 || horizon < 1 || horizon >= t)
    return invalid_frame("market frame requires lanes and more rows than a positive horizon");
  if (target_names.size() != 2 || target_names[0].empty() || target_names[1].empty() ||
      target_names[0] == target_names[1])
    return invalid_frame("market frame requires two distinct nonempty target names");
  if (primary.size() != t || secondary.size() != t || calendar.size() != t || origin_ids.size() != n ||
      destination_ids.size() != n || hierarchy_groups.size() != n || coordinates.size() != n)
    return invalid_frame("market frame dimensions do not agree");
  // Equal neighbours are refused too. The binary search for label timestamps at the end needs this
  // order.
  for (std::size_t i = 1; i < t; ++i)
    if (!(timestamps[i - 1] < timestamps[i])) return invalid_frame("market timestamps must be strictly increasing");
  // Any common width passes, 0 included: a calendar without features still needs one empty row per
  // timestamp, and the calendar fits then return no weights.
  const std::size_t width = calendar[0].size();
  for (const auto& row : calendar)
    if (row.size() != width || !std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); }))
      return invalid_frame("calendar features must be finite and rectangular");
  for (std::size_t i = 0; i < t; ++i) {
    const auto& p = primary[i];
    const auto& s = secondary[i];
    if (p.size() != n || s.size() != n || !std::all_of(p.begin(), p.end(), primary_ok) ||
        !std::all_of(s.begin(), s.end(), secondary_ok))
      return invalid_frame(
          "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]");
  }
  // A lane that is NaN on every row passes if it lists a group. Whether that group has an observed
  // value is not asked here; fit_primary_means refuses the lane if none has.
  for (std::size_t j = 0; j < n; ++j) {
    bool observed = false;
    for (std::size_t i = 0; i < t && !observed; ++i) observed = !std::isnan(primary[i][j]);
    if (!observed && hierarchy_groups[j].empty())
      return invalid_frame("lane '" + lane_ids[j] +
                           "' has no observed primary values and no hierarchy group for partial pooling");
  }
  for (const auto& c : coordinates)
    if (!std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); }))
      return invalid_frame("lane coordinates must be finite");
  if (mix) VL_TRY(check_mix(*mix, t, n));
  // The views point into lane_ids, which outlives the set and does not change during the call.
  // Repeated lane ids collapse into one entry, so a prior or label naming one matches all the
  // same.
  const std::set<std::string_view> known(lane_ids.begin(), lane_ids.end());
  for (const auto& p : expert_priors)
    if (!known.contains(p.source_lane_id) || !known.contains(p.target_lane_id) || !std::isfinite(p.weight) ||
        p.weight < 0.0 || p.version.empty())
      return invalid_frame("expert priors must reference known lanes with a nonnegative finite weight and version");
  // A label must hit a timestamp of the panel exactly; one that falls between two rows is refused,
  // not moved to the nearest.
  for (const auto& l : expert_labels)
    if (!known.contains(l.lane_id) || !std::binary_search(timestamps.begin(), timestamps.end(), l.timestamp) ||
        l.version.empty())
      return invalid_frame("expert labels must reference a known lane, observed timestamp, and version");
  return {};
}

}  // namespace venlora::geo_st
