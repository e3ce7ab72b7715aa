/*
 * Builds one small valid market frame, spoils it in a small way and compares the whole text of the
 * refusal, so the wording of each message is part of what is held fixed. The frame tests start
 * from two_lanes() and go through create() or validate(). The last test leaves frames aside and
 * checks how expert priors and labels are read from JSON and written back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/market/frame/expert_json.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "market_fixtures.hpp"
#include "support/json/record.hpp"

using namespace venlora::geo_st;

namespace {

using market_fixtures::kNaN;

MarketPanelFrame two_lanes() {
  MarketPanelFrame f;
  f.lane_ids = {"ab", "ba"};
  f.timestamps = {0, 1, 2};
  f.target_names = {"rate", "volume"};
  // Rows follow timestamps and columns follow lane_ids, so {3.0, 4.0} is time 1 for ab and ba.
  // Blanking column 1 therefore hides ba alone.
  f.primary = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  f.secondary = {{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}};
  f.origin_ids = {"a", "b"};
  f.destination_ids = {"b", "a"};
  f.hierarchy_groups = {{}, {}};
  f.coordinates = {LaneCoordinates{0, 0, 1, 1}, LaneCoordinates{1, 1, 0, 0}};
  f.calendar = {{}, {}, {}};
  f.horizon = 1;
  return f;
}

// error() is asked only after validate() has failed, since a successful result holds no error to
// read.
std::string message_of(const MarketPanelFrame& f) {
  auto r = f.validate();
  return r ? "" : r.error().message();
}

}  // namespace

TEST(MarketPanelFrame, CreateMovesThePartsAndChecksThem) {
  MarketPanelFrame f = two_lanes();
  // Neighbouring arguments such as origins and destinations look alike, so their order needs care
  // when this list changes. Three rows against a horizon of 2 is the tightest fit that passes.
  auto made = MarketPanelFrame::create(f.lane_ids, f.timestamps, f.target_names, f.primary, f.secondary, f.origin_ids,
                                       f.destination_ids, f.hierarchy_groups, f.coordinates, f.calendar, f.mix,
                                       f.expert_priors, f.expert_labels, 2, "hourly");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->frequency, "hourly");
  EXPECT_EQ(made->horizon, 2u);
  // Horizon 3 against 3 rows fails, because the rows must outnumber the horizon and not merely
  // equal it.
  auto refused = MarketPanelFrame::create(f.lane_ids, f.timestamps, f.target_names, f.primary, f.secondary,
                                          f.origin_ids, f.destination_ids, f.hierarchy_groups, f.coordinates,
                                          f.calendar, f.mix, f.expert_priors, f.expert_labels, 3, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_invalid_frame());
  EXPECT_EQ(refused.error().message(),
            "invalid graph temporal frame: market frame requires lanes and more rows than a positive horizon");
}

// What Python cannot hand over: a weight that is not finite.
TEST(MarketPanelFrame, PriorWeightsMustBeFiniteAndNotNegative) {
  const std::string text =
      "invalid graph temporal frame: expert priors must reference known lanes with a nonnegative finite weight and "
      "version";
  // The tiny negative value shows that the sign is tested without any tolerance.
  for (double w : {kNaN, std::numeric_limits<double>::infinity(), -1e-300}) {
    MarketPanelFrame f = two_lanes();
    f.expert_priors = {{"v", "ab", "ba", true, w}};
    EXPECT_EQ(message_of(f), text) << w;
  }
  MarketPanelFrame f = two_lanes();
  // Negative zero passes because it compares equal to zero, and a prior from ba to itself is
  // accepted too.
  f.expert_priors = {{"v", "ab", "ba", false, -0.0}, {"v", "ba", "ba", true, 0.0}};
  EXPECT_EQ(message_of(f), "");
}

TEST(MarketPanelFrame, LabelsNeedAnObservedTimestamp) {
  MarketPanelFrame f = two_lanes();
  f.timestamps = {-5, 0, 9};
  f.expert_labels = {{"ba", -5, ExpertShiftMode::no_shift, "v"}, {"ab", 9, ExpertShiftMode::market, "v"}};
  EXPECT_EQ(message_of(f), "");
  // Time 1 lies between the observed 0 and 9 but is not one of them, so falling inside the range
  // is not enough.
  f.expert_labels.push_back({"ab", 1, ExpertShiftMode::market, "v"});
  EXPECT_EQ(message_of(f),
            "invalid graph temporal frame: expert labels must reference a known lane, observed timestamp, and version");
}

TEST(MarketPanelFrame, ANeverObservedLaneNeedsAGroup) {
  MarketPanelFrame f = two_lanes();
  for (auto& row : f.primary) row[1] = kNaN;
  EXPECT_EQ(message_of(f),
            "invalid graph temporal frame: lane 'ba' has no observed primary values and no hierarchy group for "
            "partial pooling");
  // No other lane is in north: the check asks for a named group, not for a partner to pool with.
  f.hierarchy_groups[1] = {"north"};
  EXPECT_EQ(message_of(f), "");
}

TEST(ExpertRecords, ReadBothFormsAndWriteObjects) {
  // Arrays are read by position and objects by name, so the second prior can list its members in
  // reverse and carry an unknown one. The integer 3 is read as 3.0.
  auto priors = parse_expert_priors(R"([["v", "a", "b", true, 3], {"weight": 0.5, "allowed": false,
      "target_lane_id": "b", "source_lane_id": "a", "version": "w", "extra": [1]}])");
  ASSERT_TRUE(priors.has_value());
  ASSERT_EQ(priors->size(), 2u);
  EXPECT_EQ((*priors)[0], (ExpertRelationshipPrior{"v", "a", "b", true, 3.0}));
  EXPECT_EQ((*priors)[1], (ExpertRelationshipPrior{"w", "a", "b", false, 0.5}));
  auto labels = parse_expert_labels(R"([{"lane_id":"a","timestamp":-3,"shift":{"local_or_mix":null},"version":"v"}])");
  ASSERT_TRUE(labels.has_value());
  EXPECT_EQ((*labels)[0], (ExpertEventLabel{"a", -3, ExpertShiftMode::local_or_mix, "v"}));
  // Writing settles on one form: the shift that was read as an object holding null comes back as a
  // plain string.
  EXPECT_EQ(venlora::json::to_json((*labels)[0], venlora::json::Layout::compact),
            R"({"lane_id":"a","timestamp":-3,"shift":"local_or_mix","version":"v"})");
  EXPECT_EQ(venlora::json::to_json((*priors)[0], venlora::json::Layout::compact),
            R"({"version":"v","source_lane_id":"a","target_lane_id":"b","allowed":true,"weight":3.0})");
}
