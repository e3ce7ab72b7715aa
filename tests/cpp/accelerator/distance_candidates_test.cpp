#include "accelerator/routing/distance_candidates.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace va = venlora::accelerator;

namespace {

using Positions = std::vector<std::size_t>;

TEST(DistanceCandidates, BoundFollowsTheNormsAndHasAFloor) {
  const double unit = va::narrowed_squared_distance_bound(1.0, 1.0, 2);
  EXPECT_GT(unit, 2.0 * 0x1p-24);
  EXPECT_LT(unit, 1e-5);
  EXPECT_DOUBLE_EQ(va::narrowed_squared_distance_bound(1e6, 1e6, 2) / unit, 1e6);
  EXPECT_GT(va::narrowed_squared_distance_bound(0.0, 0.0, 2), 0.0);
  EXPECT_GT(va::narrowed_squared_distance_bound(1.0, 1.0, 3), unit);
  EXPECT_DOUBLE_EQ(va::squared_norm(std::vector<double>{3.0, -4.0}), 25.0);
}

TEST(DistanceCandidates, KeepsWhatRoundingCannotRuleOut) {
  // Norms of 1: the bound is about 1e-5, so 2.00001 may still be second and 2.1 not.
  const std::vector<double> norms(5, 1.0);
  const std::vector<float> row{2.0f, 0.5f, 2.1f, 2.00001f, 2.0f};
  EXPECT_EQ(va::nearest_candidates(row, 1.0, norms, 2, 2), (Positions{0, 1, 3, 4}));
  EXPECT_EQ(va::nearest_candidates(row, 1.0, norms, 2, 1), (Positions{1}));
  // Norms of 1e-6: the same row is told apart in single precision.
  const std::vector<double> small(5, 1e-6);
  EXPECT_EQ(va::nearest_candidates(row, 1e-6, small, 2, 2), (Positions{0, 1, 4}));
  // k at or past the row's length keeps everything; k of 0 nothing.
  EXPECT_EQ(va::nearest_candidates(row, 1.0, norms, 2, 5), (Positions{0, 1, 2, 3, 4}));
  EXPECT_EQ(va::nearest_candidates(row, 1.0, norms, 2, 0), Positions{});
}

TEST(DistanceCandidates, KeepsDeviceValuesThatAreNotFinite) {
  const std::vector<double> norms(3, 1.0);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(va::nearest_candidates(std::vector<float>{1.0f, inf, 9.0f}, 1.0, norms, 2, 1), (Positions{0, 1}));
  EXPECT_EQ(va::nearest_candidates(std::vector<float>{inf, inf, 9.0f}, 1.0, norms, 2, 2), (Positions{0, 1, 2}));
}

}  // namespace
