/*
 * Checks the overlay's rounding, its point-in-ring test, the order of result rows and the messages
 * of a weighted overlay run. Numbers and rings go straight into overlay_round and ring_contains,
 * while rows and payloads enter as JSON text. The tests build their own inputs and share no state,
 * so they can run in any order. Failures come back as error results whose text is compared, whole
 * or by its start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geo_core/overlay/overlay_rows.hpp"
#include "geo_core/overlay/weighted_overlay.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"
#include "test_util.hpp"

namespace vg = venlora::geo_core;
namespace json = venlora::json;
using vg::testing::error_text;

namespace {

// The result is unwrapped without a check, so the texts passed in must be valid JSON.
json::Value parse(std::string_view text) { return json::parse_value_text(text).value(); }

TEST(OverlayRounding, HalfEvenWithTolerance) {
  struct Case {
    double v;
    unsigned places;
    double expected;
  };
  // 0.125 at two places scales to 12.5, a tie that goes to the even 12, while 0.135 scales to
  // about 13.5 and goes to the even 14. The last two rows bound the tolerance: 1.5e-12 to either
  // side of a half is no longer a tie.
  const std::vector<Case> cases = {
      {0.125, 2, 0.12}, {0.135, 2, 0.14}, {-0.125, 2, -0.12}, {1.005, 2, 1.0},  // 100.49999999999999: a tie
      {2.5, 0, 2.0},    {3.5, 0, 4.0},    {-2.5, 0, -2.0},    {0.4, 0, 0.0},   {0.6, 0, 1.0},
      {1.23456789, 6, 1.234568}, {7.0, 3, 7.0}, {0.5000000000015, 0, 1.0}, {0.4999999999985, 0, 0.0},
  };
  // overlay_round takes the scale, not the number of places, so two places pass 100. The
  // comparison is exact: the result must be the same double as the literal.
  for (const auto& c : cases)
    EXPECT_EQ(vg::overlay_round(c.v, std::pow(10.0, c.places)), c.expected) << c.v << " at " << c.places;
  // NaN is unequal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(vg::overlay_round(NAN, 100.0)));
  // Beyond the 64-bit range the floor saturates to an odd number: f + 1.
  EXPECT_EQ(vg::overlay_round(1e300, 1.0), 1e300);
}

TEST(OverlayRing, EdgesCornersDiamondAndUnclosedRings) {
  const std::vector<std::pair<double, double>> square{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
  struct Case {
    double x, y;
    bool inside;
  };
  // Edges and corners count as inside. The point 1e-10 above the top edge does too, as it falls
  // within the band around that edge.
  for (const auto& c : {Case{1, 1, true}, Case{0, 1, true}, Case{2, 1, true}, Case{1, 2, true}, Case{0, 0, true},
                        Case{2, 2, true}, Case{1, 2.0000000001, true}, Case{3, 1, false}, Case{1, -0.1, false}})
    EXPECT_EQ(vg::ring_contains(square, c.x, c.y), c.inside) << c.x << ", " << c.y;
  const std::vector<std::pair<double, double>> diamond{{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  EXPECT_TRUE(vg::ring_contains(diamond, 0, 0));
  // This point is within the diamond's bounding box but beyond the edge x + y = 1, so a box test
  // alone would get it wrong.
  EXPECT_FALSE(vg::ring_contains(diamond, 0.9, 0.9));
  // Without its closing vertex the square lacks the edge (0, 2) -> (0, 0):
  // a point of the interior crosses only the edge at x = 2.
  const std::vector<std::pair<double, double>> open{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_TRUE(vg::ring_contains(open, 1, 1));
  EXPECT_TRUE(vg::ring_contains(open, -1, 1));  // outside, yet one crossing
  // One vertex makes no edge, so even the point equal to it is out.
  EXPECT_FALSE(vg::ring_contains({{0, 0}}, 0, 0));
  // An edge of zero length holds its endpoint and the 1e-9 box around it.
  const std::vector<std::pair<double, double>> dot{{1, 1}, {1, 1}};
  EXPECT_TRUE(vg::ring_contains(dot, 1, 1));
  EXPECT_TRUE(vg::ring_contains(dot, 1 + 5e-10, 1 - 5e-10));
  EXPECT_FALSE(vg::ring_contains(dot, 1 + 1e-8, 1));
}

TEST(OverlayRing, TheEdgeBandIsADistanceAtEveryScale) {
  // A triangle with a slanted edge from (0, 0) to (s, s): a point 3e-10 from
  // that edge is on it, one 3e-9 beyond it is out, whether s is 1e-4 (about
  // 11 m in degrees), 1 or 1e4.
  for (double s : {1e-4, 1.0, 1e4}) {
    const std::vector<std::pair<double, double>> triangle{{0, 0}, {s, 0}, {s, s}, {0, 0}};
    // (-step, step) is the unit normal of the slanted edge, so d times it moves a point exactly d
    // away. Starting from the middle keeps the corners out of play.
    const double mid = s / 2, step = 1 / std::sqrt(2.0);
    EXPECT_TRUE(vg::ring_contains(triangle, mid - 3e-10 * step, mid + 3e-10 * step)) << s;
    // A limit of 1e-9 on the raw cross product would fail here: that product is distance times
    // edge length, so at s = 1e-4 this point gives about 4e-13 and would pass as on the edge.
    EXPECT_FALSE(vg::ring_contains(triangle, mid - 3e-9 * step, mid + 3e-9 * step)) << s;
    EXPECT_TRUE(vg::ring_contains(triangle, mid + 3e-9 * step, mid - 3e-9 * step)) << s;  // inside
  }
}

TEST(OverlayRows, ScoreDescendingThenIdBytesThenInputOrder) {
  // The tag labels a row apart from its id, so rows whose id is missing or not a string can still
  // be told apart in the result.
  auto ids_after_sort = [](std::string_view rows_text) {
    auto rows = parse(rows_text).as_array();
    vg::sort_rows_by_boost_score(rows);
    std::vector<std::string> out;
    for (const auto& r : rows) {
      const json::Value* tag = r.find("tag");
      out.push_back(tag ? tag->as_string() : std::string("?"));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids_after_sort(R"([{"boost_score":2,"tag":"2"},{"boost_score":5,"tag":"5"},{"boost_score":3,"tag":"3"}])"),
            (V{"5", "3", "2"}));
  EXPECT_EQ(ids_after_sort(R"([{"boost_score":0.5,"tag":"h"},{"boost_score":null,"tag":"n"},{"boost_score":2,"tag":"t"}])"),
            (V{"t", "h", "n"}));
  // Equal scores fall back to the bytes of the id: B (0x42) precedes a (0x61), and a prefix
  // precedes the longer id.
  EXPECT_EQ(ids_after_sort(R"([{"boost_score":1,"id":"b","tag":"b"},{"boost_score":1,"id":"a","tag":"a"},
                               {"boost_score":1,"id":"ab","tag":"ab"},{"boost_score":1,"id":"B","tag":"B"}])"),
            (V{"B", "a", "ab", "b"}));
  // A score held in a string counts as no score. Read as 7, or as zero, it would come before
  // -1e300.
  EXPECT_EQ(ids_after_sort(R"([{"boost_score":"7","tag":"s"},{"boost_score":-1e300,"tag":"low"}])"), (V{"low", "s"}));
  // 3.0 and 3 are equal as scores although written differently, so the ids decide.
  EXPECT_EQ(ids_after_sort(R"([{"boost_score":3.0,"id":"b","tag":"f"},{"boost_score":3,"id":"a","tag":"i"}])"),
            (V{"i", "f"}));
  // A numeric id ranks like a missing one, ahead of any string here, and the two keep their input
  // order.
  EXPECT_EQ(ids_after_sort(R"([{"boost_score":1,"id":"a","tag":"a"},{"boost_score":1,"id":5,"tag":"num"},
                               {"boost_score":1,"tag":"none"}])"),
            (V{"num", "none", "a"}));
  EXPECT_EQ(ids_after_sort(R"([{"tag":"1"},{"tag":"2"},{"id":"x","tag":"3"},{"tag":"4"}])"), (V{"1", "2", "4", "3"}));
  // Non-ASCII bytes sort after ASCII ones (unsigned comparison).
  EXPECT_EQ(ids_after_sort(R"([{"id":"\u00e9","tag":"e"},{"id":"z","tag":"z"}])"), (V{"z", "e"}));
}

TEST(WeightedOverlay, PayloadMessagesInOrderAndOptionChecks) {
  vg::OverlayOptions o;
  // rfind from position 0 can match only at the start, so a result of 0 means the message has this
  // prefix.
  EXPECT_EQ(error_text(vg::run_weighted_overlay_texts("[1] 2", "{", "{}", o)).rfind("invalid points payload: ", 0), 0u);
  // The points payload {} lacks its features array, yet the zones text is reported: texts are
  // parsed before shapes are checked.
  EXPECT_EQ(error_text(vg::run_weighted_overlay_texts("{}", "{", "{}", o)).rfind("invalid zones payload: ", 0), 0u);
  EXPECT_EQ(error_text(vg::run_weighted_overlay_texts("{}", "{}", "NaN", o)).rfind("invalid weights payload: ", 0), 0u);
  EXPECT_EQ(error_text(vg::run_weighted_overlay_texts("{}", "{}", "{}", o)), "points must contain a features array");
  const std::string empty = R"({"features":[]})";
  EXPECT_EQ(error_text(vg::run_weighted_overlay_texts(empty, "[]", "{}", o)), "zones must contain a features array");
  EXPECT_EQ(error_text(vg::run_weighted_overlay_texts(empty, empty, "[]", o)), "weights must be a JSON object");
  // The payloads are valid, so the message must come from the option that was changed.
  auto with = [&](auto change) {
    vg::OverlayOptions c;
    change(c);
    return error_text(vg::run_weighted_overlay_texts(empty, empty, "{}", c));
  };
  EXPECT_EQ(with([](auto& c) { c.distance_alpha = NAN; }), "distance_alpha must be finite");
  // Both options are bad here, which fixes the order: distance_alpha is checked before origin.
  EXPECT_EQ(with([](auto& c) { c.distance_alpha = INFINITY; c.origin = {{NAN, 0}}; }), "distance_alpha must be finite");
  EXPECT_EQ(with([](auto& c) { c.origin = {{0, -INFINITY}}; }), "origin must be finite");
  // 1e308 is the largest power of ten that a double holds, so a scale of 309 places would be
  // infinite.
  EXPECT_EQ(with([](auto& c) { c.precision = 309; }), "precision must be at most 308");
  vg::OverlayOptions fine;
  fine.precision = 308;
  auto text = vg::run_weighted_overlay_texts(empty, empty, "{}", fine).value();
  // Member names come out in byte order at each level and without spaces, which lets the whole
  // text be compared.
  EXPECT_EQ(text,
            R"({"config":{"algorithm":"weighted_overlay","rounding":{"mode":"half_even","places":308},"weights":{},)"
            R"("zone_priority_multiplier":true},"features":[],"scenario":"points_x_zones","schema_version":1})");
}

}  // namespace
