#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geo_causal/sdid/estimator.hpp"
#include "geo_causal/sdid/fit.hpp"
#include "geo_causal/sdid/fit_json.hpp"
#include "geo_causal/sdid/placebo.hpp"
#include "geo_causal/spillover/spillover.hpp"
#include "geo_causal_test_util.hpp"
#include "support/json/reader.hpp"

namespace venlora::geo_causal {
namespace {

using testing::link;
using testing::make_panel;
using testing::row;

accelerator::BackendSelection cpu() { return accelerator::cpu_backend_selection(); }

// Fits on the CPU with no extra warnings, so a result depends only on the panel, the intervention
// and the override. With a null override the treated flags of the rows decide who is treated;
// otherwise the listed units are treated and the flags are ignored, which turns a flagged unit
// into a control.
GeoCausalResult<SyntheticDIDFit> fit(const GeoCausalPanel& panel, std::string_view intervention,
                                     const std::vector<std::string>* override = nullptr) {
  return fit_synthetic_did(panel, intervention, override, {}, cpu());
}

TEST(SyntheticDid, InverseGapWeightsAndMeansMatchAHandComputation) {
  // Treated T: pre 10, 12, post 20; C1 matches T's pre mean exactly (raw
  // weight 1e6); C2's pre mean is one above (raw weight 1 / (1 + 1e-6)). The
  // pre-period outcomes 10, 12, 10, 12, 11, 13 deviate from their mean by 1 on
  // average, so the gaps are read as they are.
  auto panel = make_panel({row("T", "1", 10, true), row("T", "2", 12, true), row("T", "3", 20, true),
                           row("C1", "1", 10), row("C1", "2", 12), row("C1", "3", 13), row("C2", "1", 11),
                           row("C2", "2", 13), row("C2", "3", 15), row("C2", "3", 16)});
  auto f = fit(panel, "3");
  ASSERT_TRUE(f.has_value()) << f.error().message();
  // A raw weight is 1 / (gap + 1e-6), where the gap is the distance between the pre-period means.
  // C1 has gap 0, giving 1e6, and C2 has gap 1, giving about 0.999999. Dividing by their sum
  // leaves C1 with nearly all the weight.
  const double w1 = 1e6, w2 = 1.0 / (1.0 + 1e-6), s = w1 + w2;
  EXPECT_NEAR(f->unit_weights.at("C1"), 0.999999, 1e-9);
  EXPECT_NEAR(f->unit_weights.at("C2"), 0.000001, 1e-9);
  EXPECT_DOUBLE_EQ(f->unit_weights.at("C1"), w1 / s);
  EXPECT_DOUBLE_EQ(f->pre_treated_mean, 11.0);
  EXPECT_DOUBLE_EQ(f->treated_post_mean, 20.0);
  const double n1 = w1 / s, n2 = w2 / s;
  // Weights apply to each row, not to each unit, so the divisor counts a control's weight once for
  // every row it has. Both controls have two pre rows here, and the result is about 11.000001.
  EXPECT_DOUBLE_EQ(f->pre_synthetic_mean, (n1 * 10 + n1 * 12 + n2 * 11 + n2 * 13) / (2 * n1 + 2 * n2));
  // Both duplicate post rows of C2 count.
  EXPECT_DOUBLE_EQ(f->synthetic_post_mean, (n1 * 13 + n2 * 15 + n2 * 16) / (n1 + 2 * n2));
  // The treated change is 20 - 11 = 9 and the synthetic change is about 13.000005 - 11.000001, so
  // the effect is close to 7.
  EXPECT_DOUBLE_EQ(f->effect, (20.0 - 11.0) - (f->synthetic_post_mean - f->pre_synthetic_mean));
  // Period "3" is absent because the intervention period itself belongs to the post side.
  EXPECT_EQ(f->time_weights, (std::map<std::string, double>{{"1", 0.5}, {"2", 0.5}}));
  EXPECT_TRUE(f->placebo_estimates.empty());
  EXPECT_EQ(f->assumptions.size(), 4u);
  EXPECT_TRUE(f->warnings.empty());
}

TEST(SyntheticDid, PeriodsFollowByteOrderAndTimeWeightsAreUniform) {
  // "9" sorts after "10": with intervention "2" the pre-period is "10", "11", "12".
  auto panel = make_panel({row("T", "10", 1, true), row("T", "11", 2, true), row("T", "12", 3, true), row("T", "9", 9, true),
                           row("C", "10", 1), row("C", "11", 1), row("C", "12", 1), row("C", "9", 2)});
  // The intervention need not be a period of the panel: it is only a cut in string order. "10",
  // "11" and "12" sort below "2" and "9" sorts above it, whereas a numeric comparison would leave
  // nothing in the pre-period.
  auto f = fit(panel, "2");
  ASSERT_TRUE(f.has_value()) << f.error().message();
  ASSERT_EQ(f->time_weights.size(), 3u);
  for (const auto& [t, w] : f->time_weights) EXPECT_DOUBLE_EQ(w, 1.0 / 3.0) << t;
  EXPECT_DOUBLE_EQ(f->treated_post_mean, 9.0);
  // The treated pre mean is (1 + 2 + 3) / 3 = 2, so the effect is 7 - 1 = 6.
  EXPECT_DOUBLE_EQ(f->effect, (9.0 - 2.0) - (2.0 - 1.0));
}

TEST(SyntheticDid, RefusesPanelsItCannotFitWithItsMessages) {
  struct Case {
    const char* name;
    std::vector<GeoPanelRow> rows;
    std::string intervention;
    const char* message;
  };
  // Each panel breaks one requirement, and the message is compared in full. A unit lacking rows on
  // one side is an error even when another unit of its group has them. A panel whose only control
  // has no post row gets a different message from one where just one of two controls lacks them.
  // The non-finite case gives coordinates to both T and C, because distances are measured only
  // when both groups have some.
  const std::vector<Case> cases = {
      {"empty intervention", {row("T", "1", 1, true), row("C", "1", 1)}, "", "intervention_time must be provided"},
      {"no treated", {row("T", "1", 1), row("C", "1", 1)}, "1", "at least one treated unit is required"},
      {"all treated", {row("T", "1", 1, true), row("C", "2", 1, true)}, "2", "at least one control unit is required"},
      {"intervention before every time", {row("T", "1", 1, true), row("C", "2", 1)}, "0",
       "synthetic DID requires non-empty pre and post periods"},
      {"intervention after every time", {row("T", "1", 1, true), row("C", "2", 1)}, "3",
       "synthetic DID requires non-empty pre and post periods"},
      {"control only after the intervention",
       {row("T", "1", 1, true), row("T", "2", 1, true), row("C", "1", 1), row("D", "2", 1)}, "2",
       "panel is missing required unit/time observations"},
      {"treated without post rows", {row("T", "1", 1, true), row("C", "1", 1), row("C", "2", 1)}, "2",
       "panel is missing required unit/time observations"},
      {"one of two treated without pre rows",
       {row("T", "1", 1, true), row("T", "2", 1, true), row("U", "2", 40, true), row("C", "1", 1), row("C", "2", 1)},
       "2", "panel is missing required unit/time observations"},
      {"one of two treated without post rows",
       {row("T", "1", 1, true), row("T", "2", 1, true), row("U", "1", 40, true), row("C", "1", 1), row("C", "2", 1)},
       "2", "panel is missing required unit/time observations"},
      {"one of two controls without post rows",
       {row("T", "1", 1, true), row("T", "2", 1, true), row("C", "1", 1), row("C", "2", 1), row("D", "1", 40)}, "2",
       "panel is missing required unit/time observations"},
      {"no control row after the intervention", {row("T", "1", 1, true), row("T", "2", 1, true), row("C", "1", 1)}, "2",
       "weighted synthetic control has no observations"},
      {"non-finite coordinates", {row("T", "1", 1, true, 0.0, NAN), row("T", "2", 1, true), row("C", "1", 1, false, 1, 1),
                                  row("C", "2", 1)}, "2",
       "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"},
  };
  for (const auto& c : cases) {
    auto f = fit(make_panel(c.rows), c.intervention);
    // This must be an ASSERT, since the next line reads error(), which is meaningful only when the
    // fit failed.
    ASSERT_FALSE(f.has_value()) << c.name;
    EXPECT_EQ(f.error().message(), c.message) << c.name;
  }
  // The backend name is resolved by make, before any panel is seen. Only the start of the message
  // is compared: rfind with position 0 can match nowhere but at the beginning.
  auto e = SyntheticDIDEstimator::make("2", 0, "gpu");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message().rfind("unknown compute backend gpu;", 0), 0u);
}

TEST(SyntheticDid, WarningsAreSortedWithoutDuplicates) {
  // The link makes the treated unit adjacent to a control, so the fit raises the adjacency warning
  // by itself.
  auto panel = make_panel({row("T", "1", 1, true), row("T", "2", 2, true), row("C", "1", 1), row("C", "2", 1)},
                          {link("T", "C", 1.0)});
  // The adjacency warning is also passed in from outside, so it arrives twice and must come out
  // once. It begins with "treated", which places it between "aa extra" and "zz extra" in byte
  // order.
  const std::vector<std::string> extra = {"zz extra", std::string(kAdjacencyWarning), "aa extra"};
  auto f = fit_synthetic_did(panel, "2", nullptr, extra, cpu());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->warnings, (std::vector<std::string>{"aa extra", std::string(kAdjacencyWarning), "zz extra"}));
}

// Pins exact keys and draws, because every placebo result depends on them: a changed hash would
// silently change the estimates obtained for a given seed.
TEST(PlaceboDraws, KeysAndDrawsFollowTheHash) {
  // Reference keys from a separate implementation of the hash.
  EXPECT_EQ(placebo_unit_key("a", 0), 0x8c22ce29a0f2e9d8ULL);
  EXPECT_EQ(placebo_unit_key("", 7), 0x6e7ce04a63ac7dd2ULL);
  EXPECT_EQ(placebo_unit_key("store-17", 42), 0xd2c5efeab33832c5ULL);
  EXPECT_EQ(placebo_unit_key("C1", ~0ULL), 0x08ec35008682a5dfULL);
  const std::vector<std::string> controls = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  struct Case {
    std::uint64_t seed;
    std::uint64_t k;
    std::vector<std::string> drawn;
  };
  // Names are listed in the order drawn, which is not sorted. Later tests rely on the first row:
  // with seed 0 and the same six controls, a draw of one yields "delta".
  const std::vector<Case> cases = {{0, 3, {"delta", "echo", "alpha"}},
                                   {1, 2, {"charlie", "bravo"}},
                                   {4, 3, {"charlie", "foxtrot", "bravo"}},
                                   {~0ULL, 1, {"echo"}},
                                   {5, 9, {"bravo", "echo", "foxtrot", "delta", "alpha", "charlie"}}};
  for (const auto& c : cases) {
    auto drawn = draw_placebo_units(controls, c.k, c.seed);
    // Asking for nine of six controls is not an error: the draw stops at all six. The order is
    // then compared on the first three names.
    if (c.k > controls.size()) {
      ASSERT_EQ(drawn.size(), controls.size());
      drawn.resize(3);
      EXPECT_EQ(drawn, (std::vector<std::string>{"bravo", "echo", "foxtrot"}));
    } else {
      EXPECT_EQ(drawn, c.drawn) << c.seed;
    }
  }
}

TEST(PlaceboDraws, EachSeedDrawsAFreshSubset) {
  // 25 controls, three drawn per placebo: twenty consecutive seeds must give
  // nearly twenty different sets, whatever the base seed.
  std::vector<std::string> controls;
  for (int i = 0; i < 25; ++i) controls.push_back("geo-" + std::to_string(10 + i));
  // The last base crosses the end of the 64-bit range: i = 7 gives the largest seed and i = 8
  // gives seed 0.
  for (std::uint64_t base : {0ULL, 1ULL, 977ULL, ~0ULL - 7}) {
    std::set<std::vector<std::string>> sets;
    std::map<std::string, int> times_drawn;
    for (std::uint64_t i = 0; i < 20; ++i) {
      auto drawn = draw_placebo_units(controls, 3, base + i);
      for (const auto& unit : drawn) ++times_drawn[unit];
      // Sorting removes the draw order, so two draws of the same three units count as one set.
      std::sort(drawn.begin(), drawn.end());
      sets.insert(drawn);
    }
    EXPECT_GE(sets.size(), 15u) << base;
    // The sixty names drawn must reach at least 15 of the 25 controls, which a draw favouring a
    // few units would fail even if its sets differed.
    EXPECT_GE(times_drawn.size(), 15u) << base;
  }
}

TEST(PlaceboDraws, ConsecutiveSeedsDrawIndependentSubsets) {
  // Ids numbered in turn, whose hashes pair up in their lowest bit. Over 2,000
  // consecutive seeds, the overlap of one seed's five of thirty with the next
  // seed's follows the hypergeometric law of two independent draws, and every
  // control is drawn a sixth of the time (chi-square tests at the 1 % level).
  std::vector<std::string> controls;
  for (int i = 10; i < 40; ++i) controls.push_back("geo-" + std::to_string(i));
  constexpr std::size_t kSeeds = 2000, k = 5, n = 30;
  // Computes the binomial coefficient through the gamma function, since n! equals gamma(n + 1).
  // The factorials up to 30! stay well within the range of a double.
  auto choose = [](double a, double b) {
    return std::tgamma(a + 1) / (std::tgamma(b + 1) * std::tgamma(a - b + 1));
  };
  // Overlaps of 3, 4 and 5 share a bin because a chi-square term divides by its expected count,
  // and an overlap of 5 is expected only about 0.014 times in 2,000. The four probabilities are
  // about 0.373, 0.444, 0.161 and 0.022, so the smallest bin still expects about 44.
  std::vector<double> law(4, 0.0);  // overlaps 0, 1, 2 and 3 or more
  for (std::size_t x = 0; x <= k; ++x)
    law[std::min<std::size_t>(x, 3)] += choose(k, x) * choose(n - k, k - x) / choose(n, k);
  // The last two bases place 2^63 and the wrap to seed 0 in the middle of the run, so the
  // statistics also cover those crossings.
  for (std::uint64_t base : {0ULL, 12345ULL, (1ULL << 63) - 1000, ~0ULL - 1000}) {
    std::vector<double> overlaps(4, 0.0), drawn(n, 0.0);
    std::set<std::string> previous;
    // Runs one seed more than kSeeds, because 2,001 draws are needed for 2,000 neighbouring pairs.
    for (std::uint64_t i = 0; i <= kSeeds; ++i) {
      auto units = draw_placebo_units(controls, k, base + i);
      std::set<std::string> current(units.begin(), units.end());
      // A set of full size k proves that no unit was drawn twice for one seed.
      ASSERT_EQ(current.size(), k);
      if (i > 0) {
        std::size_t shared = 0;
        for (const auto& u : current) shared += previous.count(u);
        overlaps[std::min<std::size_t>(shared, 3)] += 1.0;
      }
      // The extra last draw serves only the overlap count. Leaving it out here keeps the total at
      // 2,000 x 5, as the expected count assumes. The index comes from the digits after "geo-":
      // "geo-10" is 0 and "geo-39" is 29.
      if (i < kSeeds)
        for (const auto& u : current) drawn[std::stoi(u.substr(4)) - 10] += 1.0;
      previous = std::move(current);
    }
    double overlap_chi2 = 0.0, drawn_chi2 = 0.0;
    for (std::size_t b = 0; b < 4; ++b) overlap_chi2 += std::pow(overlaps[b] - kSeeds * law[b], 2) / (kSeeds * law[b]);
    // Each control is expected 10,000 / 30 times, about 333.3.
    const double each = static_cast<double>(kSeeds * k) / n;
    for (double d : drawn) drawn_chi2 += (d - each) * (d - each) / each;
    EXPECT_LT(overlap_chi2, 11.345) << base;  // the 99 % point of chi-square with 3 degrees of freedom
    EXPECT_LT(drawn_chi2, 49.588) << base;    // and with 29
  }
}

// One treated unit and six controls with distinct levels and a lift of 3.
GeoCausalPanel placebo_panel() {
  // The control names are those of the draw tests above, so the draws pinned there hold for this
  // panel as well.
  return make_panel(testing::linear_rows({"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "treated"},
                                         {1, 4, 2, 8, 5, 7, 3}, {false, false, false, false, false, false, true}, 6, 3,
                                         3.0));
}

// Runs n placebos from the given seed with intervention "p03". A failure is recorded with EXPECT
// and yields an empty vector, because ASSERT cannot be used in a function that returns a value.
std::vector<double> placebos(std::uint64_t seed, std::uint64_t n, std::optional<std::string_view> backend = std::nullopt) {
  auto r = spatial_placebo_estimates("p03", seed, placebo_panel(), n, backend);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::vector<double>{};
}

TEST(SyntheticDidPlacebos, DrawIOfASeedIsTheFitOfThatDraw) {
  // Placebo i uses seed 10 + i. A shorter run must therefore be a prefix of this one, and a run
  // started at seed 11 must equal it without its first element. The comparisons are exact, with no
  // tolerance.
  auto five = placebos(10, 5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_NE(five[0], five[2]);  // seeds 10 and 12 draw alpha and delta
  EXPECT_EQ(placebos(10, 5), five);
  auto three = placebos(10, 3);
  EXPECT_EQ(std::vector<double>(five.begin(), five.begin() + 3), three);
  auto shifted = placebos(11, 4);
  EXPECT_EQ(std::vector<double>(five.begin() + 1, five.end()), shifted);
  // Element 0 of seed 0 treats "delta" alone (the first draw of seed 0);
  // the really treated unit serves as a control.
  const std::vector<std::string> drawn = {"delta"};
  // The override replaces the flags of the panel: "delta" becomes the only treated unit and the
  // flagged unit joins the controls.
  auto manual = fit(placebo_panel(), "p03", &drawn);
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(placebos(0, 1)[0], manual->effect);
  EXPECT_TRUE(manual->unit_weights.contains("treated"));
  // The largest seed wraps: its second draw uses seed 0.
  EXPECT_EQ(placebos(~0ULL, 2)[1], placebos(0, 1)[0]);
}

TEST(SyntheticDidPlacebos, ParallelAndSequentialRunsAndThreadCountsAgree) {
  venlora::testing::FakeDevice fake;  // with an accelerator selected the fits run one after another
  // This run is the reference for all later ones. Equality is exact, so neither the backend nor
  // the order in which the fits finish may change a single bit.
  auto parallel = placebos(3, 40, "cpu");
  EXPECT_EQ(placebos(3, 40, "webgpu"), parallel);
  EXPECT_EQ(placebos(3, 40, std::nullopt), parallel);
  const char* before = std::getenv("VENLORA_NUM_THREADS");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  // After the loop that pointer serves only to tell "was set" from "was unset", so the variable is
  // restored or removed for the tests that follow in the same process.
  std::string saved = before ? before : "";
  for (const char* threads : {"1", "3", "8"}) {
    ::setenv("VENLORA_NUM_THREADS", threads, 1);
    EXPECT_EQ(placebos(3, 40), parallel) << threads;
  }
  if (before)
    ::setenv("VENLORA_NUM_THREADS", saved.c_str(), 1);
  else
    ::unsetenv("VENLORA_NUM_THREADS");
}

TEST(SyntheticDidPlacebos, PreconditionAndFailuresAreReported) {
  const std::string precondition = "placebo tests require treated units and more control units than treated units";
  // Two treated and two control units: equal numbers are refused, since strictly more controls are
  // needed.
  auto two_two = make_panel({row("A", "1", 1, true), row("A", "2", 2, true), row("B", "1", 2, true), row("B", "2", 3, true),
                             row("C", "1", 1), row("C", "2", 1), row("D", "1", 2), row("D", "2", 2)});
  // Zero placebos are refused too, so the precondition is checked before the count matters.
  for (std::uint64_t n : {0, 1}) {
    auto r = spatial_placebo_estimates("2", 0, two_two, n, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), precondition);
  }
  // A treated unit without pre-period rows: the real fit is refused before
  // any placebo runs.
  auto rows = testing::linear_rows({"a", "b", "c", "t"}, {1, 2, 3, 4}, {false, false, false, true}, 4, 2, 1.0);
  // Unit "u" has only period "p03", which lies after the intervention "p02". With two treated
  // units and three controls the precondition holds, so the error comes from the fit itself.
  rows.push_back(row("u", "p03", 5, true));
  auto panel = make_panel(rows);
  for (std::uint64_t n : {1, 6}) {
    auto r = spatial_placebo_estimates("p02", 0, panel, n, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "panel is missing required unit/time observations");
  }
  // Both calls below need a stored fit and report its absence as an error value. A fit that fails
  // must not leave anything behind that looks like a result.
  auto estimator = SyntheticDIDEstimator::make("2", 0, std::nullopt);
  ASSERT_TRUE(estimator.has_value());
  EXPECT_EQ(estimator->placebo_estimates(1).error().message(), "SyntheticDIDEstimator must be fit first");
  EXPECT_EQ(estimator->summary_json().error().message(), "SyntheticDIDEstimator must be fit first");
  // A failed fit leaves the estimator unfitted.
  EXPECT_FALSE(estimator->fit(make_panel({row("a", "1", 1)})).has_value());
  EXPECT_EQ(estimator->fitted(), nullptr);
}

TEST(SyntheticDidSummary, TwelveMembersInByteOrderWithTheBackendNames) {
  auto estimator = SyntheticDIDEstimator::make("p03", 5, std::nullopt);
  ASSERT_TRUE(estimator.has_value());
  ASSERT_TRUE(estimator->fit(placebo_panel()).has_value());
  // The estimator keeps these two estimates, and summary_json writes them. The call must therefore
  // come between fit and the summary.
  auto placebo = estimator->placebo_estimates(2);
  ASSERT_TRUE(placebo.has_value());
  auto summary = estimator->summary_json();
  ASSERT_TRUE(summary.has_value());
  // The estimator's own text starts with "effect". summary_with_backend adds the backend names and
  // puts the members in byte order, which moves "assumptions" to the front.
  EXPECT_EQ(summary->rfind("{\n  \"effect\": ", 0), 0u);
  auto text = summary_with_backend(*summary, estimator->backend());
  ASSERT_TRUE(text.has_value());
  const std::vector<std::string> keys = {"assumptions", "backend_requested", "backend_selected", "effect",
                                         "placebo_estimates", "pre_synthetic_mean", "pre_treated_mean",
                                         "synthetic_post_mean", "time_weights", "treated_post_mean", "unit_weights",
                                         "warnings"};
  std::size_t at = 0;
  for (const auto& k : keys) {
    // The newline and exactly two spaces match only members of the outermost object, as nested
    // ones are indented further. Each key must start after the one before it, which proves the
    // order.
    std::size_t found = text->find("\n  \"" + k + "\": ");
    ASSERT_NE(found, std::string::npos) << k;
    EXPECT_GT(found, at) << k;
    at = found;
  }
  // Both names read "cpu" although no backend was asked for.
  EXPECT_NE(text->find("\"backend_requested\": \"cpu\",\n  \"backend_selected\": \"cpu\",\n  \"effect\""),
            std::string::npos);
  EXPECT_NE(text->find("\"warnings\": []\n}"), std::string::npos);
  EXPECT_EQ(text->back(), '}');
  auto value = json::parse_value_text(*text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 12u);
  EXPECT_EQ(value->find("placebo_estimates")->size(), 2u);
  // Exact equality shows that the number was written with enough digits to read back as the same
  // double.
  EXPECT_EQ(value->find("placebo_estimates")->as_array()[1].as_f64(), (*placebo)[1]);
  EXPECT_EQ(value->find("unit_weights")->as_object().front().first, "alpha");
  // An empty placebo list is written "[]"; the same estimator text for the same inputs.
  auto again = SyntheticDIDEstimator::make("p03", 5, "CPU");
  // No placebos are requested from this second estimator, so its list stays empty. Its backend was
  // given as "CPU", which shows that names are accepted in upper case.
  ASSERT_TRUE(again->fit(placebo_panel()).has_value());
  auto plain = summary_with_backend(*again->summary_json(), again->backend());
  EXPECT_NE(plain->find("\"placebo_estimates\": [],"), std::string::npos);
}

TEST(SyntheticDidMeans, AnAcceleratorAveragesFromTheThresholdOnWithoutCpuRetry) {
  venlora::testing::FakeDevice fake;
  auto selection = accelerator::select_backend_for_operation("webgpu", accelerator::AcceleratorOperation::Affine);
  ASSERT_TRUE(selection.has_value());
  // The two sizes lie on either side of the threshold: one element fewer stays on the CPU, and the
  // threshold itself already goes to the device.
  std::vector<double> small(kMinAcceleratedMeanSize - 1, 2.0), large(kMinAcceleratedMeanSize, 2.0);
  auto a = accelerated_weighted_mean(small, std::vector<double>(small.size(), 1.0), small.size(), *selection);
  EXPECT_EQ(fake.state->affine_calls, 0);
  EXPECT_EQ(*a, 2.0);
  // The third argument is the sum of the weights, here n x 0.5. The weighted sum is n x 1.0, and
  // dividing by n x 0.5 gives 2; dividing by the element count would give 1.
  auto b = accelerated_weighted_mean(large, std::vector<double>(large.size(), 0.5), large.size() * 0.5, *selection);
  EXPECT_EQ(fake.state->affine_calls, 1);
  EXPECT_EQ(*b, 2.0);
  fake.state->fail = true;
  auto c = accelerated_weighted_mean(large, std::vector<double>(large.size(), 1.0), large.size(), *selection);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "fake device lost");
  // The count rises to 2, so the device was tried, and its error is returned instead of a value
  // recomputed on the CPU.
  EXPECT_EQ(fake.state->affine_calls, 2);
}

}  // namespace
}  // namespace venlora::geo_causal
