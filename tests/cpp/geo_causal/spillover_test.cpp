/*
 * Checks the diagnostics that measure how close treated and control units are, through weight
 * entries and through distances on the sphere. Most tests build a panel, run it through
 * panel_spillover_diagnostics by way of diagnose, and compare pairs, exposure sums and distances
 * with worked values or with an independent haversine formula. The rest cover coordinates that are
 * missing or not finite, the choice between CPU and device with a FakeDevice that counts calls,
 * and the exact JSON text. Signed zeros matter throughout: -0.0 marks a sum to which no entry
 * contributed.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "geo_causal/spillover/spillover.hpp"
#include "geo_causal/spillover/spillover_json.hpp"
#include "geo_causal/spillover/sphere.hpp"
#include "geo_causal_test_util.hpp"
#include "numbers.hpp"
#include "support/json/record.hpp"
#include "support/random.hpp"

namespace venlora::geo_causal {
namespace {

using testing::link;
using testing::make_panel;
using testing::row;

using venlora::testing::kNaN;
constexpr double kPi = 3.14159265358979323846;

// The haversine distance on a sphere of radius 6371.0088 km, an independent
// formula for the reference values.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  // Converts degrees to radians; the two sines below take half the angle differences.
  const double r = kPi / 180.0;
  const double a = std::sin((lat2 - lat1) * r / 2), b = std::sin((lon2 - lon1) * r / 2);
  const double h = a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b;
  // The arcsine of a half-angle keeps its precision for points close together, where an arccosine
  // of a value near 1 would lose most of its digits.
  return 2 * 6371.0088 * std::asin(std::sqrt(h));
}

// Returns empty diagnostics after recording a test failure, so a caller can go on reading fields.
// Tests that expect an error call panel_spillover_diagnostics directly.
SpilloverDiagnostics diagnose(const GeoCausalPanel& panel, std::optional<std::string_view> backend = std::nullopt) {
  auto d = panel_spillover_diagnostics(panel, backend);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? std::move(*d) : SpilloverDiagnostics{};
}

TEST(SpilloverDiagnostics, PairsAndExposuresFollowTheEntries) {
  struct Case {
    const char* name;
    std::vector<GeoPanelRow> rows;
    std::vector<GeoWeightEntry> weights;
    std::vector<AdjacentPair> pairs;
    double treated_exposure;
    double control_exposure;
  };
  // An entry with a treated unit at either end adds its weight once to the treated sum; otherwise
  // it goes to the control sum. In the last case 5.0 + 0.5 gives 5.5 for treated, and the link
  // from B to C gives 1.0 for control. The sums start at -0.0, and adding a weight of 0.0 turns
  // that into 0.0, so the sign tells "no entries" from "entries of zero weight". Pairs keep the
  // direction of their entry.
  const std::vector<Case> cases = {
      {"no treated rows", {row("a", "t", 1), row("b", "t", 1)}, {link("a", "b", 1.5), link("b", "b", 2.0)}, {}, -0.0, 3.5},
      {"no treated rows, zero weights", {row("a", "t", 1), row("b", "t", 1)}, {link("a", "b", 0.0)}, {}, -0.0, 0.0},
      {"no entries", {row("a", "t", 1, true), row("b", "t", 1)}, {}, {}, -0.0, -0.0},
      {"all treated", {row("a", "t", 1, true), row("b", "t", 1, true)}, {link("a", "b", 4.0)}, {}, 4.0, -0.0},
      {"zero weight still adjacent", {row("A", "t", 1, true), row("B", "t", 1)}, {link("B", "A", 0.0)},
       {{"B", "A", 0.0}}, 0.0, -0.0},
      {"both directions", {row("A", "t", 1, true), row("B", "t", 1)}, {link("A", "B", 1.0), link("B", "A", 2.0)},
       {{"A", "B", 1.0}, {"B", "A", 2.0}}, 3.0, -0.0},
      {"treated self-loop added once", {row("A", "t", 1, true), row("B", "t", 1), row("C", "t", 1)},
       {link("A", "A", 5.0), link("B", "C", 1.0), link("C", "A", 0.5)}, {{"C", "A", 0.5}}, 5.5, 1.0},
  };
  for (const auto& c : cases) {
    SpilloverDiagnostics d = diagnose(make_panel(c.rows, c.weights));
    EXPECT_EQ(d.adjacent_treated_control_pairs, c.pairs) << c.name;
    EXPECT_EQ(d.treated_weight_exposure, c.treated_exposure) << c.name;
    // The sign is compared separately because -0.0 == 0.0 is true.
    EXPECT_EQ(std::signbit(d.treated_weight_exposure), std::signbit(c.treated_exposure)) << c.name;
    EXPECT_EQ(d.control_weight_exposure, c.control_exposure) << c.name;
    EXPECT_EQ(std::signbit(d.control_weight_exposure), std::signbit(c.control_exposure)) << c.name;
    // There is one warning however many pairs are found: "both directions" has two pairs and still
    // one warning.
    EXPECT_EQ(d.warnings.size(), c.pairs.empty() ? 0u : 1u) << c.name;
    if (!c.pairs.empty()) {
      EXPECT_EQ(d.warnings[0], kAdjacencyWarning);
    }
    EXPECT_FALSE(d.min_treated_control_distance.has_value()) << c.name;
  }
}

TEST(SpilloverDiagnostics, GreatCircleDistancesHoldForNearbyUnits) {
  // Treated at (0, 0); controls 1 degree, 0.01 degree and 0.001 degree east,
  // and one at the same place.
  struct Case {
    double lon;
    double km;
  };
  // Along the equator the distance grows in proportion to the angle: 6371.0088 x pi / 180 is about
  // 111.195 km for one degree, and a hundredth of that for 0.01 degree.
  const std::vector<Case> cases = {{1.0, 111.1950802335329}, {0.01, 1.111950802335329}, {0.001, 0.1111950802335329},
                                   {0.0, 0.0}};
  for (const auto& c : cases) {
    auto d = diagnose(make_panel({row("T", "t", 1, true, 0.0, 0.0), row("C", "t", 1, false, 0.0, c.lon)}));
    ASSERT_TRUE(d.min_treated_control_distance.has_value());
    // The tolerance is relative above 1 km and a fixed 1e-9 km, a micrometre, below it. At 0.001
    // degree, an arccosine of a dot product would already miss it.
    EXPECT_NEAR(*d.min_treated_control_distance, c.km, 1e-9 * std::max(c.km, 1.0)) << c.lon;
    // With a single pair, the mean and the minimum are the same number.
    EXPECT_EQ(*d.mean_treated_control_distance, *d.min_treated_control_distance);
  }
  // Random points against the haversine formula.
  SplitMix64 rng(7);
  std::vector<GeoPanelRow> rows;
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 40; ++i) {
    double lat = rng.next_f64() * 170.0 - 85.0, lon = rng.next_f64() * 360.0 - 180.0;
    points.emplace_back(lat, lon);
    // The first ten points are treated and the other thirty are controls, which gives the 300
    // pairs that the mean below divides by.
    rows.push_back(row("u" + std::to_string(100 + i), "t", 1, i < 10, lat, lon));
  }
  auto d = diagnose(make_panel(rows));
  double min = 1e300, sum = 0.0;
  for (int t = 0; t < 10; ++t)
    for (int c = 10; c < 40; ++c) {
      double km = haversine_km(points[t].first, points[t].second, points[c].first, points[c].second);
      min = std::min(min, km);
      sum += km;
    }
  EXPECT_NEAR(*d.min_treated_control_distance, min, 1e-9 * min);
  EXPECT_NEAR(*d.mean_treated_control_distance, sum / 300.0, 1e-9 * sum / 300.0);
}

TEST(SpilloverDiagnostics, CoordinatesComeFromEachUnitsFirstRowWithThem) {
  // T is placed at (10, 20), from its second row: the first has no coordinates and the third comes
  // too late. N has none at all and is left out. The distance to C is about 109.5 km.
  auto d = diagnose(make_panel({row("T", "1", 1, true), row("T", "2", 1, true, 10.0, 20.0), row("T", "3", 1, true, 30.0, 40.0),
                                row("C", "1", 1, false, 10.0, 21.0), row("N", "1", 1, false)}));
  EXPECT_NEAR(*d.min_treated_control_distance, haversine_km(10, 20, 10, 21), 1e-9);
  // Without coordinates on either side there are no distances.
  auto none = diagnose(make_panel({row("T", "1", 1, true), row("C", "1", 1, false, 1.0, 2.0)}));
  EXPECT_FALSE(none.min_treated_control_distance.has_value());
  EXPECT_FALSE(none.mean_treated_control_distance.has_value());
}

TEST(SpilloverDiagnostics, NonFiniteCoordinatesFailOnlyWhenDistancesAreNeeded) {
  const std::string message = "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths";
  auto both = make_panel({row("T", "1", 1, true, kNaN, 0.0), row("C", "1", 1, false, 0.0, 1.0)});
  auto r = panel_spillover_diagnostics(both, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), message);
  // cpu_spillover_warnings receives the treated ids from its caller, and it must fail with the
  // same message as the full diagnostics.
  std::vector<std::string> treated = {"T"};
  auto w = cpu_spillover_warnings(both, treated);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), message);
  // No control points: nothing to measure.
  EXPECT_TRUE(panel_spillover_diagnostics(make_panel({row("T", "1", 1, true, kNaN, 0.0), row("C", "1", 1)}), std::nullopt));
  // A NaN in a later row of a unit is never read.
  EXPECT_TRUE(panel_spillover_diagnostics(
      make_panel({row("T", "1", 1, true, 0.0, 0.0), row("T", "2", 1, true, kNaN, 0.0), row("C", "1", 1, false, 0.0, 1.0)}),
      std::nullopt));
}

TEST(SpilloverDiagnostics, BackendNamesAreResolvedEvenWithoutCoordinates) {
  // The panel has one unit and no coordinates, so nothing would be measured, yet the bad name is
  // still an error. The message shows the name in lower case.
  auto r = panel_spillover_diagnostics(make_panel({row("a", "t", 1)}), "Nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "unknown compute backend nope; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
  // A known backend that is not available gets a different message from an unknown name.
  auto cuda = panel_spillover_diagnostics(make_panel({row("a", "t", 1)}), "cuda");
  ASSERT_FALSE(cuda.has_value());
  EXPECT_EQ(cuda.error().message().rfind("requested compute backend cuda is not available in this build", 0), 0u);
}

GeoCausalPanel grid_panel(int treated, int controls) {
  std::vector<GeoPanelRow> rows;
  for (int i = 0; i < treated + controls; ++i) {
    // Every unit has its own longitude, so no two points coincide. The closest treated and control
    // units are the last treated and the first control, about 1.6 km apart.
    double lat = 40.0 + 0.01 * (i % 37), lon = -3.0 + 0.013 * i;
    rows.push_back(row("u" + std::to_string(10000 + i), "t", 1, i < treated, lat, lon));
  }
  return make_panel(rows);
}

TEST(SpilloverDiagnostics, AnAcceleratorMeasuresFromTheThresholdOnAndFailuresPassThrough) {
  venlora::testing::FakeDevice fake;
  // 100 x 100 pairs stay on the CPU.
  auto small = diagnose(grid_panel(100, 100), "webgpu");
  // The 10,000 pairs stay below the threshold, so the counter does not move. The result must then
  // equal the CPU one exactly, without a tolerance.
  EXPECT_EQ(fake.state->dense_calls, 0);
  EXPECT_EQ(small.min_treated_control_distance, diagnose(grid_panel(100, 100), "cpu").min_treated_control_distance);
  // 200 x 100 pairs run on the device, close to the CPU in single precision
  // because the points are centred before rounding.
  auto cpu = diagnose(grid_panel(200, 100), "cpu");
  auto gpu = diagnose(grid_panel(200, 100), "webgpu");
  // The counter stands at exactly one: the 20,000 pairs went to the device in a single call, and
  // the run with "cpu" added none.
  EXPECT_EQ(fake.state->dense_calls, 1);
  // Without the centring, single-precision squared chords of unit vectors
  // would be off by about a kilometre for these neighbours.
  EXPECT_NEAR(*gpu.mean_treated_control_distance, *cpu.mean_treated_control_distance,
              1e-5 * *cpu.mean_treated_control_distance);
  // The tolerance is 5 metres, tight enough to expose the loss of precision described above.
  EXPECT_NEAR(*gpu.min_treated_control_distance, *cpu.min_treated_control_distance, 0.005);
  fake.state->fail = true;
  auto failed = panel_spillover_diagnostics(grid_panel(200, 100), "webgpu");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "fake device lost");
  EXPECT_EQ(fake.state->dense_calls, 2);  // no retry on the CPU path
}

TEST(SpilloverDiagnostics, WritesPrettyJsonWithNullsAndNegativeZero) {
  // Two weights of 1e308 add up to infinity, which JSON cannot express, so the control sum is
  // written as null. The single entry of weight 0.0 makes the treated sum 0.0 instead of -0.0.
  auto d = diagnose(make_panel({row("A", "t", 1, true), row("B", "t", 1)}, {link("B", "A", 0.0), link("B", "B", 1e308),
                                                                           link("B", "B", 1e308)}));
  EXPECT_EQ(write_spillover_diagnostics(d),
            "{\n"
            "  \"adjacent_treated_control_pairs\": [\n"
            "    [\n"
            "      \"B\",\n"
            "      \"A\",\n"
            "      0.0\n"
            "    ]\n"
            "  ],\n"
            "  \"min_treated_control_distance\": null,\n"
            "  \"mean_treated_control_distance\": null,\n"
            "  \"treated_weight_exposure\": 0.0,\n"
            "  \"control_weight_exposure\": null,\n"
            "  \"warnings\": [\n"
            "    \"treated and control units are adjacent under spatial weights; spillover may bias causal estimates\"\n"
            "  ]\n"
            "}");
  // The text reads back into the same record, pairs in their array form.
  auto back = json::parse_json_text<SpilloverDiagnostics>(write_spillover_diagnostics(d));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->adjacent_treated_control_pairs, d.adjacent_treated_control_pairs);
  EXPECT_EQ(back->warnings, d.warnings);
  EXPECT_FALSE(back->min_treated_control_distance.has_value());
  // Reading does not restore the infinity: a null in this field comes back as NaN.
  EXPECT_TRUE(std::isnan(back->control_weight_exposure));  // written null
  // With no entries at all, both sums keep their starting value, and the text must preserve its
  // sign as "-0.0".
  auto empty = diagnose(make_panel({row("a", "t", 1)}));
  EXPECT_EQ(write_spillover_diagnostics(empty),
            "{\n  \"adjacent_treated_control_pairs\": [],\n  \"min_treated_control_distance\": null,\n"
            "  \"mean_treated_control_distance\": null,\n  \"treated_weight_exposure\": -0.0,\n"
            "  \"control_weight_exposure\": -0.0,\n  \"warnings\": []\n}");
}

}  // namespace
}  // namespace venlora::geo_causal
