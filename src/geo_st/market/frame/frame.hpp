#pragma once
// The input of the market-structure model: lanes (origin -> destination
// routes) observed at common day-unit time stamps, with a positive or missing
// primary target and a non-negative secondary target per time and lane,
// lane ids, coordinates and hierarchy groups, calendar and optional mix
// features, expert priors and labels. Built once by create, which checks it,
// then only read (the fit checks it again).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/expert.hpp"

namespace venlora::geo_st {

using MarketRows = std::vector<std::vector<double>>;
// origin_x, origin_y, destination_x, destination_y
using LaneCoordinates = std::array<double, 4>;

struct MarketPanelFrame {
  std::vector<std::string> lane_ids;  // not required to be distinct
  std::vector<std::int64_t> timestamps;
  std::vector<std::string> target_names;  // primary, then secondary
  MarketRows primary;                     // [time][lane]; NaN where missing
  MarketRows secondary;                   // [time][lane]
  std::vector<std::string> origin_ids;
  std::vector<std::string> destination_ids;
  std::vector<std::vector<std::string>> hierarchy_groups;
  std::vector<LaneCoordinates> coordinates;
  MarketRows calendar;                            // [time][feature]
  std::optional<std::vector<MarketRows>> mix;     // [time][lane][feature]
  std::vector<ExpertRelationshipPrior> expert_priors;
  std::vector<ExpertEventLabel> expert_labels;
  std::uint64_t horizon = 0;
  std::string frequency;  // kept as given, never interpreted

  // Moves the parts into a frame and validates it.
  static GeoStResult<MarketPanelFrame> create(
      std::vector<std::string> lane_ids, std::vector<std::int64_t> timestamps, std::vector<std::string> target_names,
      MarketRows primary, MarketRows secondary, std::vector<std::string> origin_ids,
      std::vector<std::string> destination_ids, std::vector<std::vector<std::string>> hierarchy_groups,
      std::vector<LaneCoordinates> coordinates, MarketRows calendar, std::optional<std::vector<MarketRows>> mix,
      std::vector<ExpertRelationshipPrior> expert_priors, std::vector<ExpertEventLabel> expert_labels,
      std::uint64_t horizon, std::string frequency);

  // The first violated rule, in the documented order; reads only.
  GeoStStatus validate() const;

  std::size_t n_lanes() const { return lane_ids.size(); }
  std::size_t n_time() const { return timestamps.size(); }
};

}  // namespace venlora::geo_st
