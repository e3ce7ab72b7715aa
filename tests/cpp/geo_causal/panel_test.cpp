/*
 * Builds panels from literal rows and links and checks what construction refuses, what it keeps
 * unchanged, and how the index arranges it. Validation walks the rows before the links and stops
 * at the first violation. The index then turns names into positions in byte-sorted lists, and its
 * other tables refer to units by those positions.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "geo_causal/panel/panel.hpp"
#include "geo_causal/panel/panel_index.hpp"
#include "geo_causal_test_util.hpp"
#include "numbers.hpp"

namespace venlora::geo_causal {
namespace {

using testing::link;
using testing::row;

using venlora::testing::kNaN;
using venlora::testing::kInf;

// One refused construction: the input and the exact message expected for it.
struct PanelCase {
  const char* name;
  std::vector<GeoPanelRow> rows;
  std::vector<GeoWeightEntry> weights;
  const char* message;
};

// Several cases hold more than one violation, so the message shows which check came first. In
// "rows before entries" the link has both an unknown unit and a NaN weight, yet the empty time in
// row 1 is reported.
TEST(GeoCausalPanel, RefusesTheFirstViolationInRowThenEntryOrder) {
  GeoPanelRow lat_only = row("a", "t1", 1.0, false, 10.0, std::nullopt);
  GeoPanelRow lon_only = row("a", "t1", 1.0, false, std::nullopt, 20.0);
  const std::vector<PanelCase> cases = {
      {"no rows even without entries", {}, {}, "GeoCausalPanel requires at least one row"},
      {"positions count from 0", {row("a", "t", 1.0), row("", "t", 1.0)}, {}, "row 1 has an empty unit_id"},
      {"unit before time", {row("", "", kNaN)}, {}, "row 0 has an empty unit_id"},
      {"empty time", {row("a", "t", 1.0), row("a", "t", 1.0), row("b", "", 1.0)}, {}, "row 2 has an empty time"},
      {"nan outcome", {row("a", "t", kNaN)}, {}, "row 0 outcome must be finite"},
      {"infinite outcome", {row("a", "t", 1.0), row("a", "u", -kInf)}, {}, "row 1 outcome must be finite"},
      {"latitude alone", {lat_only}, {}, "row 0 must provide both latitude and longitude or neither"},
      {"longitude alone", {row("a", "t", 1.0), lon_only}, {}, "row 1 must provide both latitude and longitude or neither"},
      {"rows before entries", {row("a", "t", 1.0), row("b", "", 1.0)}, {link("a", "zz", kNaN)}, "row 1 has an empty time"},
      {"unknown to_unit shows both names", {row("a", "t", 1.0)}, {link("a", "b", 1.0)},
       "spatial weight references unknown units a -> b"},
      {"unknown from_unit", {row("a", "t", 1.0)}, {link("x", "a", 1.0)}, "spatial weight references unknown units x -> a"},
      {"unknown unit before bad weight", {row("a", "t", 1.0)}, {link("a", "q", -1.0)},
       "spatial weight references unknown units a -> q"},
      {"nan weight", {row("a", "t", 1.0)}, {link("a", "a", kNaN)}, "spatial weights must be finite and non-negative"},
      {"negative subnormal weight", {row("a", "t", 1.0)}, {link("a", "a", 1.0), link("a", "a", -1e-310)},
       "spatial weights must be finite and non-negative"},
      {"infinite weight", {row("a", "t", 1.0)}, {link("a", "a", kInf)}, "spatial weights must be finite and non-negative"},
  };
  for (const auto& c : cases) {
    auto panel = GeoCausalPanel::make(c.rows, c.weights);
    ASSERT_FALSE(panel.has_value()) << c.name;
    EXPECT_EQ(panel.error().message(), c.message) << c.name;
  }
}

// Coordinates are checked for presence as a pair and not for value, so NaN beside 3.0 passes where
// a lone latitude is refused.
TEST(GeoCausalPanel, KeepsRowsAndEntriesAsGiven) {
  // An entry may name a unit whose rows come later; -0.0 is a valid weight;
  // duplicate (unit, time) rows, NaN coordinates and rows without coordinates
  // all pass.
  std::vector<GeoPanelRow> rows = {row("b", "t1", 1.0), row("a", "t1", 2.0, true, kNaN, 3.0), row("a", "t1", 2.5),
                                   row("c", "t0", -4.0)};
  // These links name c, whose row is the last one, so units have to be collected from all rows
  // before the links are checked.
  std::vector<GeoWeightEntry> weights = {link("b", "c", -0.0), link("b", "b", 0.0), link("b", "c", -0.0)};
  auto panel = GeoCausalPanel::make(rows, weights);
  ASSERT_TRUE(panel.has_value()) << panel.error().message();
  ASSERT_EQ(panel->rows().size(), 4u);
  EXPECT_EQ(panel->rows()[1].unit_id, "a");
  EXPECT_EQ(panel->rows()[2].outcome, 2.5);
  ASSERT_EQ(panel->spatial_weights().size(), 3u);
  // Negative zero compares equal to zero, so only the sign bit can show that the weight was kept
  // as given.
  EXPECT_TRUE(std::signbit(panel->spatial_weights()[0].weight));
  EXPECT_TRUE(GeoCausalPanel::make({row("a", "t", 0.0)}, {}).has_value());
}

TEST(PanelIndex, OrdersUnitsAndTimesByBytesAndKeepsFirstCoordinates) {
  // Rows are given out of order in both unit and time, and the first row of a has no coordinates,
  // so the index cannot pass by copying the input order.
  auto panel = testing::make_panel(
      {row("b", "2024-2-1", 1.0, false, 30.0, 40.0), row("B", "2024-10-01", 1.0), row("b", "2024-02-01", 1.0, false, 10.0, 20.0),
       row("a", "2024-10-01", 1.0, true), row("a", "2024-02-01", 1.0, false, 5.0, 6.0)},
      {link("a", "b", 1.0)});
  PanelIndex index = index_panel(panel);
  EXPECT_EQ(index.units, (std::vector<std::string>{"B", "a", "b"}));
  // Never parsed as dates: "2024-2-1" sorts after "2024-10-01".
  EXPECT_EQ(index.times, (std::vector<std::string>{"2024-02-01", "2024-10-01", "2024-2-1"}));
  // The result is the position of the first time not before the argument, by bytes. "2024-10-02"
  // gives 2 because "2024-2-1" sorts after it, and the argument itself need not be in the list.
  EXPECT_EQ(index.first_post_time("2024-10-01"), 1u);
  EXPECT_EQ(index.first_post_time("2024-10-02"), 2u);
  EXPECT_EQ(index.first_post_time("0"), 0u);
  // A unit with one treated row among untreated ones is treated.
  EXPECT_EQ(treated_units(index), (std::vector<std::string>{"a"}));
  // Positions follow the sorted units: 0 is B, 1 is a, 2 is b. The earliest time of b carries (10,
  // 20), but its first row in the panel wins. For a, the row without coordinates is passed over
  // and the next one supplies them.
  ASSERT_TRUE(index.unit_coordinates[2].has_value());
  EXPECT_EQ(*index.unit_coordinates[2], (std::pair{30.0, 40.0}));  // first row of b in panel order
  EXPECT_EQ(*index.unit_coordinates[1], (std::pair{5.0, 6.0}));
  EXPECT_FALSE(index.unit_coordinates[0].has_value());
  // The link a -> b is stored as positions 1 and 2 in the sorted unit list.
  EXPECT_EQ(index.entry_from, (std::vector<std::size_t>{1}));
  EXPECT_EQ(index.entry_to, (std::vector<std::size_t>{2}));
  EXPECT_FALSE(index.unit_of("c").has_value());
}

}  // namespace
}  // namespace venlora::geo_causal
