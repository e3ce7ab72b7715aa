// Candidate choice under the source profiles, the vocabulary it ranks by, and
// the percentage parser of the cycle-drift modes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "forecasting/gating/candidate_forecasts.hpp"
#include "forecasting/gating/choice.hpp"
#include "forecasting/gating/vocabulary.hpp"

namespace venlora::forecasting::gating {
namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;

// Pins down how one candidate is chosen from a map of scores, together with the ranks and name
// lists and the parser that turns text into a number. The helper first builds a policy from the
// source and the optional origin count, then hands it with the scores to choose_candidate. The
// chosen name and the message of either failing step come back as one string, so a table row can
// expect any of them. The tolerances are fixed here: 0.05 for the robust band and 0.03 for the
// gain over the lag.
std::string choose(const std::string& source, const ScoreMap& scores, std::optional<std::uint64_t> origins = std::nullopt) {
  auto policy = CandidateSelectionPolicy::make(source, origins, 0.05, 0.03);
  if (!policy) return std::get<InvalidInput>(policy.error().value).message;
  auto r = choose_candidate(*policy, scores);
  return r ? *r : std::get<InvalidInput>(r.error().value).message;
}

TEST(CandidateChoice, ProfilesPickAsSpecified) {
  // In the rows, {} for origins means that no count was given, which is not the same as a count of
  // 0.
  struct Case {
    std::string source;
    ScoreMap scores;
    std::optional<std::uint64_t> origins;
    std::string want;
  };
  const std::string hr = "hierarchical_reconciliation";
  // The band moves with the best score: 1.04 fits under 1.05 × 1.00 = 1.05 but not under 1.05 ×
  // 0.98 = 1.029. Sources match exactly, so a leading space before rank_portfolio brings the
  // robust rule. In the hierarchical rows a blend may trail the best slightly: 1.014 is taken and
  // 1.016 is not, while 1.0008 is taken with one origin or no count but not with three. The gain
  // over the lag counts too: 0.96 against 1.0 gains 0.04 and stays, 0.99 gains 0.01 and yields to
  // the lag.
  const std::vector<Case> cases = {
      // Robust rule: the simplest inside the band (1 + 0.05) × best.
      {"weekly", {{"venlora_lag", 1.04}, {"shared_drift", 1.00}}, {}, "venlora_lag"},
      {"weekly", {{"venlora_lag", 1.04}, {"shared_drift", 0.98}}, {}, "shared_drift"},
      {" rank_portfolio", {{"venlora_lag", 1.04}, {"shared_drift", 1.00}}, {}, "venlora_lag"},
      // Equal rank: the smaller value, then the earlier name.
      {"weekly", {{"x_unknown", 1.01}, {"y_unknown", 1.0}, {"z_unknown", 1.0}}, {}, "y_unknown"},
      {"weekly", {{"shared_drift", kNaN}, {"venlora_lag", kInf}, {"zz", 2.0}}, {}, "zz"},
      // Competition profiles: the plain best.
      {"rank_portfolio", {{"venlora_lag", 1.04}, {"shared_drift", 1.00}}, {}, "shared_drift"},
      {"classical_competition", {{"b", 1.0}, {"a", 1.0}}, {}, "a"},
      {"classical_competition_full", {{"a", 0.0}, {"b", -0.0}}, {}, "b"},
      // All non-finite: the total order, +inf before a positive NaN.
      {"rank_portfolio", {{"a", kNaN}, {"b", kInf}}, {}, "b"},
      {"weekly", {{"a", kNaN}, {"b", kInf}}, {}, "b"},
      {hr, {{"a", kNaN}, {"b", kInf}}, {}, "b"},
      {hr, {{"a", kNaN}, {"b", -kNaN}}, {}, "b"},
      // Hierarchical reconciliation.
      {hr, {{"best", 1.0}, {"shared_reconciled_autostats_blend", 1.0008}, {"venlora_lag", 1.2}}, 1,
       "shared_reconciled_autostats_blend"},
      {hr, {{"best", 1.0}, {"shared_reconciled_autostats_blend", 1.0008}, {"venlora_lag", 1.2}}, 3, "best"},
      {hr, {{"best", 1.0}, {"shared_reconciled_autostats_blend", 1.0008}, {"venlora_lag", 1.2}}, {},
       "shared_reconciled_autostats_blend"},
      {hr, {{"best", 1.0}, {"shared_point_autostats_elapsed_phase_blend", 1.014}, {"venlora_lag", 1.2}}, 0,
       "shared_point_autostats_elapsed_phase_blend"},
      {hr, {{"best", 1.0}, {"shared_point_autostats_elapsed_phase_blend", 1.016}, {"venlora_lag", 1.2}}, 0, "best"},
      // The blend fails the lag gate: 1 - 1.0008 / 1.02 < 0.03; the best fails it too.
      {hr, {{"best", 1.0}, {"shared_reconciled_autostats_blend", 1.0008}, {"venlora_lag", 1.02}}, {}, "venlora_lag"},
      {hr, {{"best", 0.99}, {"venlora_lag", 1.0}}, {}, "venlora_lag"},
      {hr, {{"best", 0.96}, {"venlora_lag", 1.0}}, {}, "best"},
      {hr, {{"best", 0.99}, {"venlora_lag", kNaN}}, {}, "best"},
      {hr,
       {{"shared_elapsed_phase_total_reconciled_020", 1.00}, {"shared_elapsed_phase_total_reconciled_050", 1.01}},
       5,
       "shared_elapsed_phase_total_reconciled_050"},
      // Equal rank and equal value: the later name wins.
      {hr, {{"shared_elapsed_phase_total_reconciled_x", 1.0}, {"shared_elapsed_phase_total_reconciled_y", 1.0}}, {},
       "shared_elapsed_phase_total_reconciled_y"},
      {hr, {{"shared_elapsed_phase_total_reconciled_x", 1.0}, {"shared_elapsed_phase_total_reconciled_y", 1.1}}, {},
       "shared_elapsed_phase_total_reconciled_x"},
      {hr, {{"venlora_lag", 1.0}, {"a", 2.0}}, {}, "venlora_lag"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.source, c.scores, c.origins), c.want) << c.source << " " << c.want;
}

TEST(CandidateChoice, PolicyAndEmptyMapFailures) {
  // No-break and ideographic spaces count as blank. The score map is empty too, but the policy is
  // built first, so the source is what gets reported.
  EXPECT_EQ(choose(" \u00A0\u3000", {}), "candidate selection source must be non-empty");
  EXPECT_EQ(choose("x", {}), "candidate selection requires at least one score");
  // Each pair holds the robust tolerance, then the minimum gain. The first row breaks both and
  // reports the tolerance, so that is checked first; the last two rows show that 0.0 and 1.0 pass
  // as tolerance.
  const std::vector<std::pair<std::pair<double, double>, std::string>> cases = {
      {{kNaN, 2.0}, "gating robust_relative_tolerance must be finite and between 0 and 1"},
      {{1.0000001, 0.0}, "gating robust_relative_tolerance must be finite and between 0 and 1"},
      {{0.0, -0.0000001}, "gating min_relative_gain must be finite and between 0 and 1"},
      {{1.0, kInf}, "gating min_relative_gain must be finite and between 0 and 1"},
  };
  for (const auto& [values, message] : cases) {
    auto p = CandidateSelectionPolicy::make("x", std::nullopt, values.first, values.second);
    EXPECT_EQ(p ? std::string("<ok>") : std::get<InvalidInput>(p.error().value).message, message);
  }
  // The limits 0 and 1 themselves and an origin count of 0 are valid, and the source keeps its
  // surrounding spaces.
  auto p = CandidateSelectionPolicy::make(" src ", 0, 0.0, 1.0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->source, " src ");
}

TEST(CandidateVocabulary, ListsRanksAndBestScore) {
  // The whole vector is compared, so a changed order fails just like a changed name.
  const auto shared = shared_candidate_names();
  EXPECT_EQ(shared, (std::vector<std::string>{"shared_seasonal_base", "shared_calendar_dom",
                                               "shared_calendar_elapsed_phase", "shared_drift", "shared_half_drift",
                                               "shared_seasonal_drift", "shared_seasonal_cycle_drift_050",
                                               "shared_seasonal_cycle_drift_075"}));
  auto rp = selectable_candidate_names("venlora_auto_forecast", "rank_portfolio");
  // Stops the test before the fixed indexes below could read past the end of a shorter list.
  ASSERT_EQ(rp.size(), 12u);
  EXPECT_EQ(rp[0], "venlora_lag");
  EXPECT_EQ(rp[1], "shared_seasonal_base");
  EXPECT_EQ(rp[9], "shared_market_neutral_zero");
  EXPECT_EQ(rp[11], "venlora_point_auto");
  EXPECT_EQ(selectable_candidate_names("venlora_auto_forecast", "hierarchical_reconciliation").size(), 17u);
  EXPECT_EQ(selectable_candidate_names("venlora_auto_forecast", "").size(), 9u);
  EXPECT_EQ(selectable_candidate_names("venlora_auto_forecast", "classical_competition_full").back(), "venlora_autostats_bank");
  // Another forecast name, or the right one with a leading space, gets just the eight shared
  // names, even under a source that otherwise adds more.
  EXPECT_EQ(selectable_candidate_names("venlora_lag", "hierarchical_reconciliation"), shared);
  EXPECT_EQ(selectable_candidate_names(" venlora_auto_forecast", "rank_portfolio"), shared);

  // An unknown name gets rank 20, so it still ranks before venlora_point_auto at 24. Case and
  // spacing must match, or a name counts as unknown.
  const std::vector<std::pair<std::string, std::uint64_t>> ranks = {
      {"venlora_lag", 0}, {"shared_seasonal_cycle_drift_075", 7}, {"shared_elapsed_phase_total_reconciled_050", 17},
      {"shared_reconciled_autostats_blend", 19}, {"shared_total_reconciled_auto", 20}, {"no_such_name", 20},
      {"Shared_drift", 20}, {"venlora_point_auto", 24}, {" venlora_lag", 20},
  };
  for (const auto& [name, rank] : ranks) EXPECT_EQ(candidate_complexity_rank(name), rank) << name;

  EXPECT_EQ(best_scored_candidate({{"b", 1.0}, {"a", 1.0}}), "a");
  EXPECT_EQ(best_scored_candidate({{"a", 0.0}, {"b", -0.0}}), "b");
  EXPECT_EQ(best_scored_candidate({{"a", kNaN}, {"b", 5.0}}), "b");
  // With no finite score left, a NaN with its sign bit set sorts below negative infinity.
  EXPECT_EQ(best_scored_candidate({{"a", -kInf}, {"b", -kNaN}}), "b");
  // An empty map throws here, whereas choose_candidate returns an error for it.
  EXPECT_THROW(best_scored_candidate({}), std::exception);

  // Both ends belong to the interval, and negative zero passes because it compares equal to 0.
  for (double ok : {0.0, -0.0, 1.0, 0.5}) EXPECT_TRUE(check_unit_interval(ok, "x").has_value());
  for (double bad : {-0.0000001, 1.0000001, kNaN, kInf}) {
    auto r = check_unit_interval(bad, "min_relative_gain");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid input: gating min_relative_gain must be finite and between 0 and 1");
  }
}

TEST(CycleDriftPercentage, PlainDecimalSyntaxOnly) {
  // A leading zero does not mean octal, and numbers outside the range of a double are accepted:
  // 1e400 becomes infinity and 1e-400 becomes 0.
  const std::vector<std::pair<std::string, double>> good = {
      {"050", 50.0}, {"+5", 5.0}, {"-2.5", -2.5}, {"5.", 5.0}, {".5", 0.5}, {"1e2", 100.0}, {"1E-2", 0.01},
      {"2.5e+1", 25.0}, {"inf", kInf}, {"-Infinity", -kInf}, {"1e400", kInf}, {"1e-400", 0.0}, {"0.1", 0.1},
  };
  for (const auto& [text, want] : good) {
    auto v = parse_decimal(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, want) << text;
  }
  // NaN equals nothing, itself included, so it cannot go in the table above. A refused text falls
  // back to 0.0 and fails the check.
  for (const char* nan_text : {"nan", "NaN", "-nAn"}) EXPECT_TRUE(std::isnan(parse_decimal(nan_text).value_or(0.0)));
  // The entire text must be a number: outer spaces, a cut-off exponent, hex, digit separators and
  // a decimal comma are each refused.
  for (const char* bad : {"", "+", "-", ".", "e5", "1e", "1e+", " 5", "5 ", "0x10", "five", "1_5", "++1", "nan(1)",
                          "infin", "1.2.3", "1,5"})
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
}

}  // namespace
}  // namespace venlora::forecasting::gating
