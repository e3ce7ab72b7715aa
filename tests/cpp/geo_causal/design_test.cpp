/*
 * Works upward from the order of single candidates to a whole design summary. The first tests sort
 * and score hand-made units. The later ones pass the panel from design_panel through the design
 * helper and rebuild the summary's parts by calling the fit and placebo functions directly.
 * Because those parts are recomputed with the same seeds and units, most comparisons are exact,
 * not approximate. The rest pin down the lift formula, the order in which bad requests are
 * refused, and the adjacency warning.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "geo_causal/design/design.hpp"
#include "geo_causal/design/design_json.hpp"
#include "geo_causal/design/merge_sort.hpp"
#include "geo_causal/sdid/fit.hpp"
#include "geo_causal/sdid/placebo.hpp"
#include "geo_causal/spillover/spillover.hpp"
#include "geo_causal_test_util.hpp"
#include "numbers.hpp"
#include "support/random.hpp"

namespace venlora::geo_causal {
namespace {

using testing::link;
using testing::make_panel;
using testing::row;

using venlora::testing::kNaN;

// Reduces scores to their unit ids in the current order, so that a whole ranking can be compared
// in one assertion.
std::vector<std::string> ids(const std::vector<DesignCandidateScore>& scores) {
  std::vector<std::string> out;
  for (const auto& s : scores) out.push_back(s.unit_id);
  return out;
}

// A NaN gap is neither smaller nor larger than another gap, so the next key decides. With x at
// (NaN, 3.0) and y at (0.2, 1.0), exposure 1.0 beats 3.0 and y comes first, although x was given
// first.
TEST(DesignOrder, GapThenExposureThenIdWithNanCountingAsEqual) {
  struct Case {
    const char* name;
    std::vector<DesignCandidateScore> scores;
    std::vector<std::string> order;
  };
  // Ids compare by bytes, which is why the capital B (0x42) comes before a (0x61).
  const std::vector<Case> cases = {
      {"gap then exposure", {{"A", 0.5, 2}, {"B", 0.5, 1}, {"C", 0.1, 9}}, {"C", "B", "A"}},
      {"ties by id", {{"b", 1.0, 1.0}, {"a", 1.0, 1.0}, {"B", 1.0, 1.0}}, {"B", "a", "b"}},
      {"nan gap defers to exposure", {{"x", kNaN, 3.0}, {"y", 0.2, 1.0}}, {"y", "x"}},
      {"nan gap, smaller exposure first", {{"x", kNaN, 0.5}, {"y", 0.2, 1.0}}, {"x", "y"}},
      {"nan on both keys defers to id", {{"z", kNaN, kNaN}, {"a", 5.0, 1.0}}, {"a", "z"}},
  };
  // Each case is copied because the sort works in place and the table is const.
  for (auto c : cases) {
    order_design_candidates(c.scores);
    EXPECT_EQ(ids(c.scores), c.order) << c.name;
  }
}

TEST(DesignOrder, MergeSortIsStableAndSafeForAnyComparison) {
  // Many NaN keys make the comparison no strict weak order; the sort must
  // still return a permutation and keep equal keys in their order.
  SplitMix64 rng(3);
  // About a third of the keys are NaN and the rest are whole numbers from 0 to 9, so ties are
  // frequent. The second member is the starting position, which identifies an item even when its
  // key is NaN or repeated.
  std::vector<std::pair<double, int>> items;
  for (int i = 0; i < 997; ++i) items.emplace_back(rng.next_u64() % 3 == 0 ? kNaN : double(rng.next_u64() % 10), i);
  auto sorted = items;
  stable_merge_sort(sorted, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> seen;
  for (const auto& s : sorted) seen.push_back(s.second);
  // The order among NaN keys is left open. Sorting the positions and finding exactly 0 to 996
  // shows that no item was lost or doubled.
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 997; ++i) ASSERT_EQ(seen[i], i);
  // Without the NaN keys, less-than is a proper order again, so sortedness can be asserted.
  // Stability shows as rising starting positions inside each run of equal keys.
  std::vector<std::pair<double, int>> finite;
  for (const auto& s : items)
    if (!std::isnan(s.first)) finite.push_back(s);
  stable_merge_sort(finite, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < finite.size(); ++i) {
    ASSERT_LE(finite[i - 1].first, finite[i].first);
    if (finite[i - 1].first == finite[i].first) {
      ASSERT_LT(finite[i - 1].second, finite[i].second);
    }
  }
}

TEST(DesignScores, UnitMeansGapsAndExposures) {
  // Unit a has pre-period mean 3 and so a gap of 2. Unit b counts its 9 but not the 100 at time
  // "3", giving 4. A link adds its weight to both of its ends, so b gets 2.0 + 0.25.
  auto panel = make_panel({row("a", "1", 2), row("a", "1", 4), row("b", "1", 9), row("b", "3", 100), row("c", "3", 1)},
                          {link("a", "a", 1.5), link("a", "b", 2.0), link("c", "b", 0.25)});
  // Overall pre-period mean (times before "2"): (2 + 4 + 9) / 3 = 5.
  auto scores = score_design_candidates(panel, index_panel(panel), "2", 5.0);
  ASSERT_EQ(ids(scores), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(scores[0].pre_mean_gap, 2.0);
  EXPECT_EQ(scores[1].pre_mean_gap, 4.0);
  EXPECT_EQ(scores[2].pre_mean_gap, 5.0);  // no pre-period rows: |overall mean|
  EXPECT_EQ(scores[0].weight_exposure, 3.5);  // the self-loop once
  EXPECT_EQ(scores[1].weight_exposure, 2.25);
  EXPECT_EQ(scores[2].weight_exposure, 0.25);
}

// Eight units with distinct levels, none flagged; the designer picks its own.
GeoCausalPanel design_panel(std::vector<GeoWeightEntry> weights = {}) {
  // Six periods with slope 0.5 and no lift. The first three average 0.5 above the level, which
  // fixes the gaps used below. All units move in parallel, so without the added noise there would
  // be no effect to tell one placebo from another. The noise starts at p03 and leaves the
  // pre-period means alone.
  auto rows = testing::linear_rows({"amber", "birch", "cedar", "dune", "elm", "fern", "glen", "heath"}, {1, 9, 4, 6, 5, 3, 8, 2},
                                   std::vector<bool>(8, false), 6, 3, 0.0);
  // Post-period noise, so that placebo effects differ.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].time >= "p03") rows[i].outcome += 0.1 * static_cast<double>((i * 7) % 5);
  return make_panel(rows, std::move(weights));
}

// Runs the designer with the intervention at p03. A failure is recorded with its message and an
// empty summary is returned, so the caller goes on to its own assertions without reading a missing
// value.
GeoExperimentDesignSummary design(const GeoCausalPanel& panel, std::uint64_t seed, std::uint64_t candidates,
                                  std::uint64_t placebo_n, std::optional<std::string_view> backend = std::nullopt) {
  auto r = GeoExperimentDesigner{"p03", seed}.design_summary(panel, candidates, placebo_n, backend);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : GeoExperimentDesignSummary{};
}

TEST(GeoExperimentDesign, CandidatesFitAndPlacebosComeFromTheirParts) {
  const auto panel = design_panel();
  auto summary = design(panel, 7, 2, 6);
  // Pre-period unit means are level + 0.5 and the overall mean 5.25: the
  // gaps put elm (0.25) first and cedar (0.75) second.
  EXPECT_EQ(summary.candidate_test_geos, (std::vector<std::string>{"elm", "cedar"}));
  // Fitting again with the chosen units as the treated group must give the same balance score to
  // the bit: the absolute distance between the treated and synthetic pre-period means.
  auto main_fit = fit_synthetic_did(panel, "p03", &summary.candidate_test_geos, {}, accelerator::cpu_backend_selection());
  ASSERT_TRUE(main_fit.has_value());
  EXPECT_EQ(summary.balance_score, std::fabs(main_fit->pre_treated_mean - main_fit->pre_synthetic_mean));
  ASSERT_EQ(summary.placebo_estimates.size(), 6u);
  EXPECT_NE(summary.placebo_estimates[0], summary.placebo_estimates[1]);
  const std::vector<std::string> controls = {"amber", "birch", "dune", "fern", "glen", "heath"};
  // Placebo i draws as many controls as there are candidates, here two, with seed 7 + i. The seed
  // depends on the index alone, so the estimates can be computed in any order and still land in
  // the same places.
  for (std::uint64_t i = 0; i < 6; ++i) {
    auto drawn = draw_placebo_units(controls, 2, 7 + i);
    auto placebo = fit_synthetic_did(panel, "p03", &drawn, {}, accelerator::cpu_backend_selection());
    EXPECT_EQ(summary.placebo_estimates[i], placebo->effect) << i;
  }
  // The variance divides by the number of placebos, 6, and not by one less. The tolerance allows
  // for sums taken in another order.
  double mean = 0.0, var = 0.0;
  for (double e : summary.placebo_estimates) mean += e / 6.0;
  for (double e : summary.placebo_estimates) var += (e - mean) * (e - mean) / 6.0;
  ASSERT_TRUE(summary.estimated_detectable_lift.has_value());
  EXPECT_NEAR(*summary.estimated_detectable_lift, 1.96 * std::sqrt(var) / std::fabs(main_fit->pre_treated_mean), 1e-12);
  EXPECT_EQ(summary.metadata, (std::map<std::string, std::string>{
                                  {"accelerated_operation", "affine"}, {"backend_requested", "cpu"}, {"backend_selected", "cpu"}}));
  EXPECT_TRUE(summary.warnings.empty());
  // Parallel (CPU) and sequential (accelerator selected) runs agree.
  venlora::testing::FakeDevice fake;
  auto sequential = design(panel, 7, 2, 6, "webgpu");
  EXPECT_EQ(sequential.placebo_estimates, summary.placebo_estimates);
  EXPECT_EQ(sequential.metadata.at("backend_selected"), "webgpu");
  // The largest seed with two placebos draws the second with seed 0.
  EXPECT_EQ(design(panel, ~0ULL, 2, 2).placebo_estimates[1], design(panel, 0, 2, 1).placebo_estimates[0]);
}

TEST(GeoExperimentDesign, LiftIsNotComputableBelowTwoPlacebos) {
  // Four units, two candidates: the controls do not outnumber them, so no
  // placebo runs whatever placebo_n is; with one placebo there is no spread.
  auto four = make_panel(testing::linear_rows({"a", "b", "c", "d"}, {1, 2, 3, 4}, std::vector<bool>(4, false), 4, 2, 0));
  auto none = GeoExperimentDesigner{"p02", 1}.design_summary(four, 2, 50, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->placebo_estimates.empty());
  EXPECT_FALSE(none->estimated_detectable_lift.has_value());
  auto one = design(design_panel(), 1, 2, 1);
  EXPECT_EQ(one.placebo_estimates.size(), 1u);
  EXPECT_FALSE(one.estimated_detectable_lift.has_value());
  const std::string text = write_geo_experiment_design_summary(*none);
  // A missing lift is written as null and the key is kept. An empty list stays on one line.
  EXPECT_NE(text.find("\n  \"estimated_detectable_lift\": null,\n  \"placebo_estimates\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"metadata\": {\n    \"accelerated_operation\": \"affine\",\n    \"backend_requested\": "
                      "\"cpu\",\n    \"backend_selected\": \"cpu\"\n  }\n}"),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("{\n  \"candidate_test_geos\": [\n    \"", 0), 0u);
}

TEST(GeoExperimentDesign, DetectableLiftFromThePlaceboSpread) {
  struct Case {
    std::vector<double> estimates;
    double pre_treated_mean;
    double outcome_magnitude;  // the largest absolute pre-period outcome
    std::optional<double> lift;
  };
  // Whether a level counts as zero is judged against outcome_magnitude. A level of 1e-12 beside
  // outcomes of 3.5 is replaced by 1e-9, while 5e-10 beside 2e-9 is a quarter of the outcomes and
  // is kept: 1.96 * 1e-9 / 5e-10 = 3.92.
  const std::vector<Case> cases = {
      {{1.0, 3.0}, 10.0, 12.0, 0.196},             // m 2, v 1, spread 1.96
      {{1.0, 3.0}, -10.0, 12.0, 0.196},            // the absolute level
      {{2.0, 2.0, 2.0}, 4.0, 5.0, 0.0},            // no spread
      {{1.0, 3.0}, 0.0, 3.5, 1.96 / 1e-9},         // a zero level divides by 1e-9
      {{1.0, 3.0}, 0.0, 0.0, 1.96 / 1e-9},
      {{1.0, 3.0}, kNaN, 3.5, 1.96 / 1e-9},
      {{1.0, 3.0}, 1e-12, 3.5, 1.96 / 1e-9},       // zero beside the outcomes too
      // Outcomes a billionth the size: their level is theirs, the lift the
      // same relative figure as at unit size.
      {{1e-9, 3e-9}, 5e-10, 2e-9, 1.96 / 0.5},
      {{1e-15, 3e-15}, -5e-16, 2e-15, 1.96 / 0.5},
      {{0.0, 1.0, 2.0, 3.0}, 2.0, 4.0, 1.96 * std::sqrt(1.25) / 2.0},
      {{5.0}, 10.0, 12.0, std::nullopt},           // one placebo: not computable
      {{}, 10.0, 12.0, std::nullopt},
  };
  // The tolerance is relative for large lifts, since 1.96 / 1e-9 is near 2e9, and absolute for
  // lifts below 1.
  for (const auto& c : cases) {
    auto lift = detectable_lift(c.estimates, c.pre_treated_mean, c.outcome_magnitude);
    ASSERT_EQ(lift.has_value(), c.lift.has_value());
    if (lift) {
      EXPECT_NEAR(*lift, *c.lift, 1e-15 * std::max(1.0, *c.lift));
    }
  }
}

TEST(GeoExperimentDesign, ChecksRunInOrder) {
  struct Case {
    const char* name;
    std::uint64_t candidates;
    std::string intervention;
    std::optional<std::string_view> backend;
    std::string message;
  };
  // The first case breaks two rules at once and must report the backend. The panel has eight units
  // and periods p00 to p05, so 9 candidates leave no control, nothing sorts before p00 or the
  // empty string, and p99 leaves no later period.
  const std::vector<Case> cases = {
      {"backend before candidate count", 0, "p03", "vulkan",
       "unknown compute backend vulkan; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"candidate count", 0, "p03", std::nullopt, "candidate_count must be positive"},
      {"no pre-period rows", 2, "p00", std::nullopt, "design requires pre-period rows before intervention_time"},
      {"empty intervention time", 2, "", std::nullopt, "design requires pre-period rows before intervention_time"},
      {"every unit a candidate", 9, "p03", std::nullopt, "at least one control unit is required"},
      {"no post-period time", 2, "p99", std::nullopt, "synthetic DID requires non-empty pre and post periods"},
  };
  for (const auto& c : cases) {
    auto r = GeoExperimentDesigner{c.intervention, 0}.design_summary(design_panel(), c.candidates, 3, c.backend);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(GeoExperimentDesign, AnAdjacentCandidateWarnsOnce) {
  // The gap outranks exposure, so the added links leave elm and cedar as the candidates. The first
  // link joins elm to a control and raises the warning; the second joins two controls.
  auto summary = design(design_panel({link("elm", "amber", 1.0), link("birch", "dune", 1.0)}), 0, 2, 0);
  EXPECT_EQ(summary.warnings, (std::vector<std::string>{std::string(kAdjacencyWarning)}));
}

}  // namespace
}  // namespace venlora::geo_causal
