/*
 * Checks distances between directed lanes, each given as four numbers: origin latitude and
 * longitude, then destination latitude and longitude. Mode names are parsed first, then single
 * distances are compared with values worked out by hand. The matrix tests recompute entries from
 * the formula and go through the inputs that must be refused. Results are compared exactly,
 * without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geostats/lanes/lane_distance.hpp"
#include "geostats_test_util.hpp"

namespace gs = venlora::geostats;
using gs::DirectionalLaneMode;
using gs::Lane;
using gs::testing::error_text;

TEST(LaneModes, ParseFoldsAsciiCaseOnly) {
  struct Case {
    const char* text;
    std::optional<DirectionalLaneMode> mode;
  };
  // Each mode has an alias: "endpoint" for forward, "reverse" for crossed and "min" for minimum.
  // Surrounding blanks are not trimmed, so " forward" is refused, and the error text is the same
  // whatever was passed in.
  const Case cases[] = {{"forward", DirectionalLaneMode::Forward}, {"Forward", DirectionalLaneMode::Forward},
                        {"ENDPOINT", DirectionalLaneMode::Forward}, {"crossed", DirectionalLaneMode::Crossed},
                        {"REVERSE", DirectionalLaneMode::Crossed},  {"Min", DirectionalLaneMode::Minimum},
                        {"minimum", DirectionalLaneMode::Minimum},  {" forward", std::nullopt},
                        {"backward", std::nullopt},                  {"", std::nullopt}};
  for (const auto& c : cases) {
    auto r = gs::parse_directional_lane_mode(c.text);
    if (c.mode)
      EXPECT_EQ(*r, *c.mode) << c.text;
    else
      EXPECT_EQ(error_text(r), "invalid input: directional lane distance mode must be forward, crossed, or minimum");
  }
}

TEST(LaneDistances, ModesAndWeights) {
  // The second lane is the first one reversed. Forward compares like ends, 1 + 1 = 2, or 2 * 1 + 1
  // * 1 = 3 with weights 2 and 1, while crossed compares opposite ends, which coincide. A weight
  // of negative zero is accepted and drops its term.
  const Lane a{0, 0, 0, 1}, b{0, 1, 0, 0};
  struct Case {
    DirectionalLaneMode mode;
    double wo, wd, expected;
  };
  const Case cases[] = {{DirectionalLaneMode::Forward, 1, 1, 2}, {DirectionalLaneMode::Crossed, 1, 1, 0},
                        {DirectionalLaneMode::Minimum, 1, 1, 0}, {DirectionalLaneMode::Forward, 2, 1, 3},
                        {DirectionalLaneMode::Crossed, 2, 1, 0}, {DirectionalLaneMode::Forward, 1, -0.0, 1}};
  for (const auto& c : cases) EXPECT_EQ(*gs::directional_lane_distance(a, b, c.mode, c.wo, c.wd), c.expected);

  // Endpoints are plane points: (lat, lng) differences combined by hypot.
  const Lane p{10, 3, 40, 7}, q{70, 4, 41, 8};
  // The zero weight removes the destinations, leaving differences of 60 and 1. No cosine of the
  // latitude and no earth radius may enter.
  EXPECT_EQ(*gs::directional_lane_distance(p, q, DirectionalLaneMode::Forward, 1, 0), std::hypot(60.0, 1.0));
  EXPECT_EQ(*gs::directional_lane_distance({5, 3, 0, 0}, {5, 4, 0, 0}, DirectionalLaneMode::Forward, 1, 0), 1.0);

  // One lane of length 5: the crossed diagonal is the length times both weights.
  const std::vector<Lane> single{{0, 0, 3, 4}};
  // Forward compares the lane with itself and gives 0, which minimum then picks. Crossed sets
  // origin against destination twice: 2 * 5 + 3 * 5 = 25, so a zero diagonal must not be assumed
  // in that mode.
  EXPECT_EQ((*gs::directional_lane_distance_matrix(single, DirectionalLaneMode::Forward, 2, 3))[0][0], 0.0);
  EXPECT_EQ((*gs::directional_lane_distance_matrix(single, DirectionalLaneMode::Minimum, 2, 3))[0][0], 0.0);
  EXPECT_EQ((*gs::directional_lane_distance_matrix(single, DirectionalLaneMode::Crossed, 2, 3))[0][0], 25.0);
}

TEST(LaneDistances, MatrixEntriesAndRefusals) {
  const std::vector<Lane> lanes{{0, 0, 0, 1}, {0, 1, 0, 0}, {2, 2, 5, 6}};
  auto m = *gs::directional_lane_distance_matrix(lanes, DirectionalLaneMode::Crossed, 2.0, 0.5);
  ASSERT_EQ(m.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      const auto& a = lanes[i];
      const auto& b = lanes[j];
      // The first weight goes with the origin of the row's lane and the second with its
      // destination. As the weights differ, the matrix is not symmetric: entry (0, 2) is about
      // 16.7 and entry (2, 0) about 8.4, so swapped indices would show.
      const double expected = 2.0 * std::hypot(a[0] - b[2], a[1] - b[3]) + 0.5 * std::hypot(a[2] - b[0], a[3] - b[1]);
      EXPECT_EQ(m[i][j], expected) << i << "," << j;
    }
  const std::string refused = "invalid input: lane coordinates and endpoint weights must be finite, with non-negative weights";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_text(gs::directional_lane_distance_matrix(lanes, DirectionalLaneMode::Forward, 1, -1)), refused);
  EXPECT_EQ(error_text(gs::directional_lane_distance_matrix(lanes, DirectionalLaneMode::Forward, INFINITY, 1)), refused);
  std::vector<Lane> bad = lanes;
  // The NaN sits in the last coordinate of the last lane, so the check has to read to the very end
  // of the input.
  bad[2][3] = nan;
  EXPECT_EQ(error_text(gs::directional_lane_distance_matrix(bad, DirectionalLaneMode::Minimum, 1, 1)), refused);
  // With no lanes the result is an empty matrix, even though these weights would otherwise be
  // refused.
  EXPECT_TRUE(gs::directional_lane_distance_matrix({}, DirectionalLaneMode::Forward, -1, nan)->empty());
}
