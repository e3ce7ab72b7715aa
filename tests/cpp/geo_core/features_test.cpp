/*
 * Checks the planar and geographic feature functions: great-circle distance, routes and bearings,
 * anchor distances with their RBF form, and local frames. Small worked values fix the formulas,
 * and extreme or non-finite inputs fix what has no result or is refused. The row forms are then
 * run on "cpu" and on "webgpu", where a fake device counts dense calls and can be told to fail;
 * the counts show which path was taken, and the CPU rows serve as reference within float32
 * tolerances. The counter runs on through a test, so its expected values depend on the order of
 * the calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "fake_device.hpp"
#include "geo_core/features/anchor_features.hpp"
#include "geo_core/features/great_circle.hpp"
#include "geo_core/features/local_frame.hpp"
#include "geo_core/features/route_features.hpp"
#include "support/parallel.hpp"
#include "test_util.hpp"

namespace va = venlora::accelerator;
namespace vg = venlora::geo_core;
using vg::testing::error_text;
using Points = std::vector<vg::PlanarPoint>;

namespace {

// Builds a pool of the given size for one call and returns the result by value, so nothing
// returned refers to the pool, which is gone afterwards.
template <class Fn>
auto with_threads(std::size_t threads, Fn&& fn) {
  venlora::parallel::Pool pool(threads);
  return pool.run(std::forward<Fn>(fn));
}

// Coordinates lie within spread of the centre. The braces fix the order of the draws, x before y,
// so a seed gives the same points on each call, and tests can ask again for the same set.
Points random_points(std::size_t n, std::uint64_t seed, double centre_x = 0.0, double centre_y = 0.0,
                     double spread = 100.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-spread, spread);
  Points p(n);
  for (auto& q : p) q = {centre_x + u(rng), centre_y + u(rng)};
  return p;
}

// Callers pass the operation that the function under test resolves, so the expected text comes
// from the same selection.
std::string unknown_backend_text(va::AcceleratorOperation op) {
  return va::select_backend_for_operation("nope", op).error().message;
}

// ---- great-circle distance ----

TEST(GreatCircle, ReferenceDistancesAndSymmetry) {
  // asin(1) is a quarter turn, and 12742 km is twice the radius, so this is half the
  // circumference. The product is written in this form because the antipodal distance below must
  // equal it exactly, not just closely.
  const double half_turn = std::asin(1.0) * 12742.0 * 1000.0;
  // One degree of arc is about 111,194.9 m, along a meridian or along the equator.
  const double degree = std::numbers::pi * 6'371'000.0 / 180.0;
  EXPECT_EQ(vg::haversine_distance_m(12.5, -3.0, 12.5, -3.0), 0.0);
  EXPECT_EQ(vg::haversine_distance_m(0, 0, 0, 180), half_turn);
  EXPECT_NEAR(half_turn, std::numbers::pi * 6'371'000.0, 1e-6);
  EXPECT_NEAR(vg::haversine_distance_m(0, 0, 1, 0), degree, 1e-6);
  EXPECT_NEAR(vg::haversine_distance_m(0, 0, 0, 1), degree, 1e-6);
  EXPECT_NEAR(vg::haversine_distance_m(0, 0, 0, 90), degree * 90.0, 1e-6);
  // Swapping the ends must give the same bits, not merely a close value.
  EXPECT_EQ(vg::haversine_distance_m(10, 20, -35, 140), vg::haversine_distance_m(-35, 140, 10, 20));
  EXPECT_TRUE(std::isnan(vg::haversine_distance_m(NAN, 0, 0, 0)));
  EXPECT_FALSE(std::isfinite(vg::haversine_distance_m(0, INFINITY, 0, 0)));
}

// Antipodal pairs where rounding makes the haversine term exceed 1 (found
// here with the same operation order, unclamped) must still give half a turn.
TEST(GreatCircle, NearAntipodesNeverGiveNaN) {
  constexpr double k = 0.017453292519943295;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> lat(-89.9, 89.9), lon(-180.0, 180.0);
  int above_one = 0;
  for (int i = 0; i < 20000; ++i) {
    // The second point is the exact opposite of the first. Its longitude may run up to 360 and is
    // not wrapped back, which the sine does not mind.
    double a1 = lat(rng), o1 = lon(rng), a2 = -a1, o2 = o1 + 180.0;
    double s1 = std::sin((a2 * k - a1 * k) * 0.5), c = std::cos(a2 * k) * std::cos(a1 * k);
    double s2 = std::sin((o2 * k - o1 * k) * 0.5);
    if (s2 * s2 * c + s1 * s1 > 1.0) ++above_one;
    double d = vg::haversine_distance_m(a1, o1, a2, o2);
    ASSERT_FALSE(std::isnan(d)) << a1 << " " << o1;
    // Near a half turn the distance is very sensitive to rounding: a haversine term 1.1e-16 below
    // 1 already shortens it by about 0.13 m. Hence a tolerance of 1 m on some 20,015 km.
    ASSERT_NEAR(d, std::numbers::pi * 6'371'000.0, 1.0);
  }
  // Without a pair above 1 the loop would pass even if the clamp were gone, so the sample itself
  // is checked.
  EXPECT_GT(above_one, 0) << "no pair exercised the clamp";
}

// ---- routes and bearings ----

TEST(RouteFeatures, WorkedValuesAndPairsWithoutDirection) {
  auto f = vg::route_feature_vector({0, 0}, {3, 4}).value();
  EXPECT_EQ(f.midpoint_x, 1.5);
  EXPECT_EQ(f.midpoint_y, 2.0);
  EXPECT_EQ(f.length, 5.0);
  EXPECT_EQ(f.unit_x, 0.6);
  EXPECT_EQ(f.unit_y, 0.8);
  auto b = vg::clockwise_bearing_unit_vector({0, 0}, {3, 4}).value();
  EXPECT_EQ(b.east, 0.6);
  EXPECT_EQ(b.north, 0.8);

  // In order: equal points; a difference of 2e308 that overflows; two finite differences whose
  // length, about 2.1e308, overflows; a NaN; an infinity. In each case both functions give no
  // value.
  const std::vector<std::pair<vg::PlanarPoint, vg::PlanarPoint>> degenerate = {
      {{1, 2}, {1, 2}}, {{-1e308, 0}, {1e308, 0}}, {{0, 0}, {1.5e308, 1.5e308}}, {{NAN, 0}, {1, 1}},
      {{0, 0}, {INFINITY, 0}}};
  for (const auto& [o, d] : degenerate) {
    EXPECT_FALSE(vg::route_feature_vector(o, d).has_value()) << o.x << " " << d.x;
    EXPECT_FALSE(vg::clockwise_bearing_unit_vector(o, d).has_value()) << o.x << " " << d.x;
  }

  // Lengths whose squares leave double's range are the unit-scale ones times
  // the unit: only equal points, or a length beyond double's range, have none.
  for (double unit : {0x1p-1000, 1e-200, 1e200, 0x1p1000}) {
    auto f = vg::route_feature_vector({0, 0}, {3 * unit, 4 * unit}).value();
    EXPECT_DOUBLE_EQ(f.length / unit, 5.0) << unit;
    EXPECT_DOUBLE_EQ(f.unit_x, 0.6) << unit;
    EXPECT_DOUBLE_EQ(f.unit_y, 0.8) << unit;
    auto e = vg::clockwise_bearing_unit_vector({-unit, 0}, {unit, 0}).value();
    EXPECT_EQ(e.east, 1.0);
    EXPECT_EQ(e.north, 0.0);
  }
  // With powers of two the inputs are exact, so the 3-4-5 result must be exact as well.
  auto tiny = vg::route_feature_vector({0, 0}, {0x3p-1000, 0x4p-1000}).value();
  EXPECT_EQ(tiny.length, 0x5p-1000);
  EXPECT_EQ(tiny.unit_x, 0.6);
  EXPECT_EQ(tiny.unit_y, 0.8);
  // The offset is in degrees of longitude on the equator, so the direction is due east although
  // the square of the offset underflows to 0.
  auto close = vg::initial_bearing_unit_vector_latlng({0, 0}, {0, 1e-170}).value();
  EXPECT_EQ(close.east, 1.0);
  EXPECT_EQ(close.north, 0.0);

  auto east = vg::initial_bearing_unit_vector_latlng({0, 10}, {0, 11}).value();
  EXPECT_NEAR(east.east, 1.0, 1e-15);
  EXPECT_NEAR(east.north, 0.0, 1e-15);
  auto north = vg::initial_bearing_unit_vector_latlng({10, 5}, {11, 5}).value();
  EXPECT_NEAR(north.east, 0.0, 1e-15);
  EXPECT_NEAR(north.north, 1.0, 1e-15);
  // Equal points have no bearing at any latitude, the poles included; rounding in the trigonometry
  // must not leave a small false direction there.
  for (double lat : {-90.0, -45.0, 0.0, 60.0, 90.0})
    EXPECT_FALSE(vg::initial_bearing_unit_vector_latlng({lat, 7}, {lat, 7}).has_value());
  EXPECT_FALSE(vg::initial_bearing_unit_vector_latlng({NAN, 0}, {1, 1}).has_value());
}

TEST(RouteFeatures, RowChecksInOrder) {
  const Points one{{0, 0}}, two{{0, 0}, {1, 1}}, nan{{NAN, 0}};
  EXPECT_EQ(error_text(vg::route_feature_rows(one, two, "cpu")),
            "origins and destinations must have the same number of rows");
  // The count is checked before finiteness.
  EXPECT_EQ(error_text(vg::route_feature_rows(nan, two, "cpu")),
            "origins and destinations must have the same number of rows");
  EXPECT_EQ(error_text(vg::route_feature_rows(one, nan, "cpu")), "origins and destinations must be finite");
  // Empty rows still resolve the backend, so a bad name is reported even with nothing to compute.
  // Routes resolve it for Dense and geographic bearings for VectorDispatch.
  EXPECT_EQ(error_text(vg::route_feature_rows({}, {}, "nope")), unknown_backend_text(va::AcceleratorOperation::Dense));
  EXPECT_EQ(error_text(vg::initial_bearing_unit_vector_rows_latlng({}, {}, "nope")),
            unknown_backend_text(va::AcceleratorOperation::VectorDispatch));
  EXPECT_TRUE(vg::route_feature_rows({}, {}, "cpu").value().empty());
  // A pair without direction gives an empty entry in its own place rather than an error, so row i
  // of the result still belongs to input pair i.
  auto rows = vg::clockwise_bearing_unit_vector_rows(Points{{0, 0}, {1, 1}}, Points{{3, 4}, {1, 1}}, "CPU").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->east, 0.6);
  EXPECT_FALSE(rows[1].has_value());
}

TEST(RouteFeatures, DeviceFromTheThresholdInFloat32WithoutCpuRetry) {
  venlora::testing::FakeDevice device;
  auto origins = random_points(vg::kAcceleratedRoutePairs, 1), destinations = random_points(vg::kAcceleratedRoutePairs, 2);
  destinations[7] = origins[7];  // no direction on either path
  // One pair fewer than the threshold, taken from the same data, so the size is the sole
  // difference between the run that stays on the CPU and the one that does not.
  const std::span<const vg::PlanarPoint> below_o(origins.data(), origins.size() - 1);
  const std::span<const vg::PlanarPoint> below_d(destinations.data(), destinations.size() - 1);

  auto cpu_below = vg::route_feature_rows(below_o, below_d, "cpu").value();
  EXPECT_EQ(vg::route_feature_rows(below_o, below_d, "webgpu").value().size(), cpu_below.size());
  EXPECT_EQ(device.state->dense_calls, 0);

  auto cpu = vg::route_feature_rows(origins, destinations, "cpu").value();
  auto dev = vg::route_feature_rows(origins, destinations, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  ASSERT_EQ(dev.size(), cpu.size());
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    // Both paths must agree on which rows have a direction before values are compared; row 7 has
    // none.
    ASSERT_EQ(dev[i].has_value(), cpu[i].has_value()) << i;
    if (!cpu[i]) continue;
    EXPECT_NEAR(dev[i]->midpoint_x, cpu[i]->midpoint_x, 1e-4);
    EXPECT_NEAR(dev[i]->length, cpu[i]->length, 1e-4);
    EXPECT_NEAR(dev[i]->unit_y, cpu[i]->unit_y, 1e-5);
    // Rounded to float32 on the way in: not the float64 result (a route far
    // from zero against its own length is taken about its own midpoint, which
    // goes back in double).
    if (std::fabs(cpu[i]->midpoint_x) <= 8.0 * std::fabs(destinations[i].x - origins[i].x)) {
      EXPECT_EQ(dev[i]->midpoint_x, static_cast<double>(static_cast<float>(dev[i]->midpoint_x))) << i;
    }
  }
  auto bearings = vg::clockwise_bearing_unit_vector_rows(origins, destinations, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 2);
  // The bearing of a route is its unit vector, so the two device runs must give the same number.
  EXPECT_EQ(bearings[3]->east, dev[3]->unit_x);

  // A coordinate finite in float64 but not in float32 goes scaled by a power
  // of two of its route's own, and the route is the CPU's.
  auto wide = origins;
  // Float32 ends near 3.4e38. The scale belongs to the single route, so route 1 below is still
  // held to the ordinary 1e-4 while route 0 is judged relative to its length.
  wide[0].x = 1e39;
  const auto wide_cpu = vg::route_feature_rows(wide, destinations, "cpu").value();
  const auto wide_dev = vg::route_feature_rows(wide, destinations, "webgpu").value();
  ASSERT_TRUE(wide_dev[0].has_value());
  EXPECT_NEAR(wide_dev[0]->length, wide_cpu[0]->length, 1e-6 * wide_cpu[0]->length);
  EXPECT_NEAR(wide_dev[0]->midpoint_x, wide_cpu[0]->midpoint_x, 1e-6 * wide_cpu[0]->length);
  EXPECT_NEAR(wide_dev[1]->length, wide_cpu[1]->length, 1e-4);
  device.state->fail = true;
  // The failure comes back as the error, with no CPU result in its place.
  EXPECT_EQ(error_text(vg::route_feature_rows(origins, destinations, "webgpu")), "fake device lost");
  // The geographic rows never use the device.
  std::vector<vg::LatLng> a(5000, {10, 20}), b(5000, {11, 21});
  EXPECT_EQ(vg::initial_bearing_unit_vector_rows_latlng(a, b, "webgpu").value().size(), 5000u);
  // The routes beyond float32's range and the failing call reached the device
  // after the two above.
  EXPECT_EQ(device.state->dense_calls, 4);
}

// ---- anchors ----

TEST(AnchorFeatures, WorkedValuesAndChecks) {
  // The RBF value is exp(-d^2 / (2 * scale^2)): distance 2 with scale 2 gives exp(-4/8) = 0.6065,
  // and distance 0 gives 1.
  EXPECT_EQ(vg::radial_anchor_distances({0, 0}, Points{{3, 4}, {0, 0}}, "cpu").value(), (std::vector<double>{5.0, 0.0}));
  EXPECT_EQ(vg::rbf_anchor_features({0, 0}, Points{{2, 0}, {0, 0}}, 2.0, "cpu").value(),
            (std::vector<double>{0.6065306597126334, 1.0}));
  // Empty anchors: no backend resolution, no finiteness check.
  EXPECT_TRUE(vg::radial_anchor_distances({NAN, 0}, {}, "nope").value().empty());
  // Two points without anchors still give two rows, both empty, so the result keeps one row per
  // point.
  EXPECT_EQ(vg::radial_anchor_distance_rows(Points{{NAN, 0}, {1, 1}}, {}, "nope").value(),
            (std::vector<std::vector<double>>(2)));
  EXPECT_TRUE(vg::radial_anchor_distance_rows({}, Points{{NAN, 0}}, "nope").value().empty());
  // The single-point form lets a NaN through to the result on the CPU, while the row form below
  // refuses non-finite input.
  EXPECT_TRUE(std::isnan(vg::radial_anchor_distances({NAN, 0}, Points{{1, 1}}, "cpu").value()[0]));
  EXPECT_EQ(error_text(vg::radial_anchor_distance_rows(Points{{NAN, 0}}, Points{{1, 1}}, "cpu")),
            "points and anchors must be finite");
  EXPECT_EQ(error_text(vg::radial_anchor_distance_rows(Points{{0, 0}}, Points{{1, INFINITY}}, "cpu")),
            "points and anchors must be finite");
  EXPECT_EQ(error_text(vg::radial_anchor_distances({0, 0}, Points{{1, 1}}, "nope")),
            unknown_backend_text(va::AcceleratorOperation::PairwiseDistance));
  // A length scale is refused before anything else, a subnormal one too
  // (its square is 0 and the RBF of a zero distance would be 0/0).
  for (double bad : std::vector<double>{0.0, -1.0, NAN, INFINITY, 1e-170, 4.9e-324}) {
    EXPECT_EQ(error_text(vg::rbf_anchor_features({0, 0}, {}, bad, "nope")), "length_scale must be finite and positive");
    EXPECT_EQ(error_text(vg::rbf_anchor_feature_rows({}, {}, bad, "nope")), "length_scale must be finite and positive");
  }
  // The smallest scale tried here that is accepted: its square, 1e-300, is still nonzero. Distance
  // 1 gives an exponent of -5e299, which underflows to 0, and distance 0 gives exactly 1.
  auto tiny = vg::rbf_anchor_features({0, 0}, Points{{0, 0}, {1, 0}}, 1e-150, "cpu").value();
  EXPECT_EQ(tiny, (std::vector<double>{1.0, 0.0}));
}

TEST(AnchorFeatures, DeviceThresholdsForOnePointAndForRows) {
  venlora::testing::FakeDevice device;
  auto anchors = random_points(vg::kAcceleratedAnchorPairs, 4);
  const std::span<const vg::PlanarPoint> fewer(anchors.data(), anchors.size() - 1);
  vg::radial_anchor_distances({1, 2}, fewer, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 0);
  auto dev = vg::radial_anchor_distances({1, 2}, anchors, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  auto cpu = vg::radial_anchor_distances({1, 2}, anchors, "cpu").value();
  for (std::size_t j = 0; j < cpu.size(); j += 97) EXPECT_NEAR(dev[j], cpu[j], 1e-3);

  // For rows the product counts: 127 x 129 = 16,383 pairs stay on the CPU, while 128 x 128 =
  // 16,384 go to the device in one call.
  vg::radial_anchor_distance_rows(random_points(127, 5), random_points(129, 6), "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  vg::radial_anchor_distance_rows(random_points(128, 5), random_points(128, 6), "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 2);

  device.state->fail = true;
  EXPECT_EQ(error_text(vg::rbf_anchor_feature_rows(random_points(128, 5), random_points(128, 6), 3.0, "webgpu")),
            "fake device lost");
  EXPECT_EQ(error_text(vg::radial_anchor_distances({1, 2}, anchors, "webgpu")), "fake device lost");
  device.state->fail = false;
  // NaN in a single-point input reaches the device, which refuses it.
  EXPECT_EQ(error_text(vg::radial_anchor_distances({NAN, 2}, anchors, "webgpu")),
            "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths");
}

// Projected coordinates (x ~ 5e5, y ~ 5e6): squared distances of points some
// hundred metres apart keep their digits in float32 on the device.
TEST(AnchorFeatures, DeviceDistancesKeepPrecisionAtProjectedOffsets) {
  venlora::testing::FakeDevice device;
  auto points = random_points(128, 7, 5e5, 5e6, 300.0), anchors = random_points(128, 8, 5e5, 5e6, 300.0);
  // A pair with a known distance of 100 m. Near 5e6 float32 steps are 0.5, so rounding the raw
  // coordinates could not meet the 0.05 tolerance used below.
  anchors[0] = {points[0].x + 100.0, points[0].y};
  auto cpu = vg::radial_anchor_distance_rows(points, anchors, "cpu").value();
  auto dev = vg::radial_anchor_distance_rows(points, anchors, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  EXPECT_NEAR(dev[0][0], 100.0, 0.05);
  for (std::size_t i = 0; i < cpu.size(); ++i)
    for (std::size_t j = 0; j < cpu[i].size(); ++j) ASSERT_NEAR(dev[i][j], cpu[i][j], 0.05) << i << " " << j;
  // Distance and scale are both 100, so the value must be exp(-0.5).
  auto rbf = vg::rbf_anchor_feature_rows(points, anchors, 100.0, "webgpu").value();
  EXPECT_NEAR(rbf[0][0], std::exp(-0.5), 1e-3);
}

// A far point and a far anchor: their rows and columns are the CPU's, and
// every other pair is measured about the others' own centre.
TEST(AnchorFeatures, FarRowsAreMeasuredOnTheCpu) {
  venlora::testing::FakeDevice device;
  // 200 x 100 = 20,000 pairs, enough for the device, with the ordinary rows within 5 of zero.
  auto points = random_points(200, 21, 0, 0, 5.0), anchors = random_points(100, 22, 0, 0, 5.0);
  points[3] = {1e6, -2e6};
  // If this anchor counted towards a common mean, -3e9 spread over 300 rows would move the centre
  // to about -1e7. Float32 steps there are 1, which would wipe out the detail of points within 5
  // of zero.
  anchors[50] = {-3e9, 4.0};
  auto cpu = vg::radial_anchor_distance_rows(points, anchors, "cpu").value();
  auto dev = vg::radial_anchor_distance_rows(points, anchors, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  for (std::size_t i = 0; i < cpu.size(); ++i)
    for (std::size_t j = 0; j < cpu[i].size(); ++j) {
      // The far row and the far column must be the CPU's values bit for bit; the other pairs get a
      // float32 tolerance of 1e-3.
      if (i == 3 || j == 50)
        ASSERT_EQ(dev[i][j], cpu[i][j]) << i << " " << j;
      else
        ASSERT_NEAR(dev[i][j], cpu[i][j], 1e-4 * 10.0) << i << " " << j;
    }
  // One point far from all its anchors needs no device at all.
  auto many = random_points(vg::kAcceleratedAnchorPairs, 23, 0, 0, 5.0);
  // The count stays at 1 although there are enough anchors for the device: with the point far from
  // all of them, the CPU computes everything.
  auto alone = vg::radial_anchor_distances({1e7, 0}, many, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  EXPECT_EQ(alone, vg::radial_anchor_distances({1e7, 0}, many, "cpu").value());
  // Now the point is near and a single anchor is far, so the device is used for the others and
  // entry 9 alone must be exact.
  many[9] = {0, 1e12};
  auto beside = vg::radial_anchor_distances({1, 1}, many, "webgpu").value();
  auto beside_cpu = vg::radial_anchor_distances({1, 1}, many, "cpu").value();
  EXPECT_EQ(device.state->dense_calls, 2);
  EXPECT_EQ(beside[9], beside_cpu[9]);
  for (std::size_t j = 0; j < many.size(); ++j) ASSERT_NEAR(beside[j], beside_cpu[j], 1e-3) << j;
}

// ---- local frame ----

TEST(LocalFrame, FarPointsAreTakenOnTheCpu) {
  venlora::testing::FakeDevice device;
  auto points = random_points(vg::kAcceleratedFramePoints, 24, 1e6, 1e6, 5.0);
  // These two lie 1e9 and 1e10 from the origin of the frame, against 5 for the rest. They are
  // compared exactly, and the others within 1e-3.
  points[0] = {1e6 + 1e9, 1e6};
  points[7] = {1e6, 1e6 - 1e10};
  auto cpu = vg::local_frame_feature_rows(points, {1e6, 1e6}, {0.6, 0.8}, "cpu").value();
  auto dev = vg::local_frame_feature_rows(points, {1e6, 1e6}, {0.6, 0.8}, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    if (i == 0 || i == 7) {
      EXPECT_EQ(dev[i].along, cpu[i].along);
      EXPECT_EQ(dev[i].across, cpu[i].across);
    } else {
      ASSERT_NEAR(dev[i].along, cpu[i].along, 1e-4 * 10.0) << i;
      ASSERT_NEAR(dev[i].across, cpu[i].across, 1e-4 * 10.0) << i;
    }
  }
}

// Along is the offset from the origin projected on the unit axis, and across is ux * dy - uy * dx,
// positive to the left of the axis. For offset (2, 3) and axis (0, 1) that gives 3 and 0 * 3 - 1 *
// 2 = -2. The axis (2, 0) gives the same as (1, 0), because its length is divided out.
TEST(LocalFrame, WorkedValuesAxesAndChecks) {
  struct Case {
    vg::FrameAxis axis;
    double along, across;
  };
  for (const auto& c : {Case{{1, 0}, 2.0, 3.0}, Case{{0, 1}, 3.0, -2.0}, Case{{2, 0}, 2.0, 3.0}}) {
    auto f = vg::local_frame_features({2, 3}, {0, 0}, c.axis).value();
    EXPECT_EQ(f.along, c.along);
    EXPECT_EQ(f.across, c.across);
  }
  // Only the direction counts, at any size of the axis.
  for (vg::FrameAxis axis : {vg::FrameAxis{1e200, 0}, vg::FrameAxis{1e-200, 0}, vg::FrameAxis{0x1p-1070, 0}}) {
    auto f = vg::local_frame_features({2, 3}, {0, 0}, axis).value();
    EXPECT_EQ(f.along, 2.0);
    EXPECT_EQ(f.across, 3.0);
    EXPECT_EQ(vg::local_frame_feature_rows(Points{{2, 3}}, {0, 0}, axis, "cpu").value().front().along, 2.0);
  }
  // An axis without a direction gives no value in the single form and an error text in the row
  // form.
  for (vg::FrameAxis bad : {vg::FrameAxis{0, 0}, vg::FrameAxis{INFINITY, 0}, vg::FrameAxis{NAN, 1}}) {
    EXPECT_FALSE(vg::local_frame_features({2, 3}, {0, 0}, bad).has_value());
    EXPECT_EQ(error_text(vg::local_frame_feature_rows(Points{{2, 3}}, {0, 0}, bad, "cpu")),
              "axis must have finite nonzero length");
  }
  // Both parts are NaN even though the axis has a zero component, because 0 * NaN is NaN. The row
  // form refuses the same point instead.
  auto nan = vg::local_frame_features({NAN, 3}, {0, 0}, {1, 0}).value();
  EXPECT_TRUE(std::isnan(nan.along) && std::isnan(nan.across));
  EXPECT_EQ(error_text(vg::local_frame_feature_rows(Points{{NAN, 3}}, {0, 0}, {1, 0}, "cpu")),
            "points, origin, and axis must be finite");
  EXPECT_EQ(error_text(vg::local_frame_feature_rows(Points{{1, 3}}, {0, INFINITY}, {1, 0}, "cpu")),
            "points, origin, and axis must be finite");
  // No points are given, yet the backend name is still checked, as for routes and unlike empty
  // anchors.
  EXPECT_EQ(error_text(vg::local_frame_feature_rows({}, {0, 0}, {1, 0}, "nope")),
            unknown_backend_text(va::AcceleratorOperation::Dense));
}

TEST(LocalFrame, DeviceFromTheThreshold) {
  venlora::testing::FakeDevice device;
  auto points = random_points(vg::kAcceleratedFramePoints, 9);
  const std::span<const vg::PlanarPoint> fewer(points.data(), points.size() - 1);
  const vg::PlanarPoint origin{3, -4};
  // Not of unit length, so the device path must normalise the axis as the CPU path does.
  const vg::FrameAxis axis{1, 2};
  vg::local_frame_feature_rows(fewer, origin, axis, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 0);
  auto dev = vg::local_frame_feature_rows(points, origin, axis, "webgpu").value();
  EXPECT_EQ(device.state->dense_calls, 1);
  auto cpu = vg::local_frame_feature_rows(points, origin, axis, "cpu").value();
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    ASSERT_NEAR(dev[i].along, cpu[i].along, 1e-4);
    ASSERT_NEAR(dev[i].across, cpu[i].across, 1e-4);
  }
  device.state->fail = true;
  EXPECT_EQ(error_text(vg::local_frame_feature_rows(points, origin, axis, "webgpu")), "fake device lost");
}

TEST(FeatureRows, ResultsDoNotDependOnTheThreadCount) {
  auto o = random_points(20'000, 10), d = random_points(20'000, 11), anchors = random_points(40, 12);
  std::vector<vg::LatLng> lo(o.size()), ld(d.size());
  // Halving y keeps latitudes within 50 degrees; x serves as longitude.
  for (std::size_t i = 0; i < o.size(); ++i) lo[i] = {o[i].y * 0.5, o[i].x}, ld[i] = {d[i].y * 0.5, d[i].x};
  auto run = [&](std::size_t threads) {
    return with_threads(threads, [&] {
      // The results go through the row forms on the CPU and are then laid end to end in a fixed
      // order, so one comparison covers four functions. Routes and bearings are read unchecked,
      // which needs a direction for every pair; the two point sets come from different seeds.
      auto routes = vg::route_feature_rows(o, d, "cpu").value();
      auto bearings = vg::initial_bearing_unit_vector_rows_latlng(lo, ld, "cpu").value();
      auto rbf = vg::rbf_anchor_feature_rows(o, anchors, 25.0, "cpu").value();
      auto frame = vg::local_frame_feature_rows(o, {1, 1}, {3, 1}, "cpu").value();
      std::vector<double> flat;
      for (const auto& r : routes) flat.insert(flat.end(), {r->midpoint_x, r->length, r->unit_x, r->unit_y});
      for (const auto& b : bearings) flat.insert(flat.end(), {b->east, b->north});
      for (const auto& r : rbf) flat.insert(flat.end(), r.begin(), r.end());
      for (const auto& f : frame) flat.insert(flat.end(), {f.along, f.across});
      return flat;
    });
  };
  auto one = run(1), eight = run(8);
  // Equal sizes are asserted first, since memcmp reads one.size() values from both buffers.
  ASSERT_EQ(one.size(), eight.size());
  // Comparing bytes is stricter than ==: it also tells 0.0 from -0.0, so a thread count that
  // changes even a sign of zero fails.
  EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
}

}  // namespace
