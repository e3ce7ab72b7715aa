// Gating weights against hand-computed values: the normaliser, the
// validation-ensemble weights, the gating settings and the expert gating.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "forecasting/gating/weights.hpp"

namespace venlora::forecasting::gating {
namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;

// Runs the path from validation scores to expert weights and compares weights and refusals with
// values worked out by hand. config_of turns a Settings object into a validated config, and gate
// passes that config to compute_gating_weights. A config error leaves gate unchanged, so failures
// of both stages reach a test through one result. error_of reads the text of a refusal, while
// expect_weights checks names and numbers of a success. Several refusal rows break more than one
// rule at once, which fixes the order of the checks.
template <class T>
std::string error_of(const CoreResult<T>& r) {
  // The rule's own text, without the display prefix.
  return r ? std::string("<ok>") : std::get<InvalidInput>(r.error().value).message;
}

// Walks the map and the expected list in step, so the list must be in the map's own order, by
// name. A failed ASSERT returns from this helper only; the calling test goes on with its next
// line.
void expect_weights(const CoreResult<WeightMap>& got, const std::vector<std::pair<std::string, double>>& want,
                    double tol = 1e-12) {
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds weights.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Equal sizes keep the iterator below from running past the end of the map.
  ASSERT_EQ(got->size(), want.size());
  auto it = got->begin();
  for (const auto& [name, w] : want) {
    EXPECT_EQ(it->first, name);
    EXPECT_NEAR(it->second, w, tol) << name;
    ++it;
  }
}

TEST(GatingNormaliser, ScalesByLargestThenSum) {
  // Dividing by the largest gives 1, 0.5 and 0, which sum to 1.5. An expert with weight zero stays
  // in the result.
  expect_weights(normalize_gating_weights({{"a", 2.0}, {"b", 1.0}, {"c", 0.0}}),
                 {{"a", 2.0 / 3.0}, {"b", 1.0 / 3.0}, {"c", 0.0}});
  // The exact order of operations: (w / max) / sum.
  auto r = normalize_gating_weights({{"a", 3.0}, {"b", 7.0}});
  ASSERT_TRUE(r);
  const double sum = -0.0 + 3.0 / 7.0 + 7.0 / 7.0;
  // Compared exactly, not within a tolerance, so even a change of rounding from reordered
  // divisions can fail here.
  EXPECT_EQ(r->at("a"), (3.0 / 7.0) / sum);
  EXPECT_EQ(r->at("b"), 1.0 / sum);
}

TEST(GatingNormaliser, RefusesInFirstFailingOrder) {
  const std::string names = "gating weights must have non-empty expert names and finite non-negative values";
  const std::string none = "gating produced no positive expert weights";
  // An empty map and an all-zero map share one message. In the last row b alone would give a
  // positive sum, but the negative a is refused before that matters.
  const std::vector<std::pair<WeightMap, std::string>> cases = {
      {{}, none},
      {{{"a", 0.0}, {"b", 0.0}}, none},
      {{{"a", 0.0}, {"b", -0.0}}, none},
      {{{" ", 1.0}}, names},
      {{{"\u3000\t", 1.0}}, names},
      {{{"a", kNaN}}, names},
      {{{"a", kInf}}, names},
      {{{"a", -1.0}, {"b", 1.0}}, names},
  };
  for (const auto& [weights, message] : cases) EXPECT_EQ(error_of(normalize_gating_weights(weights)), message);
}

TEST(ValidationEnsemble, WorkedExamples) {
  // Weights follow the inverse square of the score: 1 and 1/4 sum to 1.25, giving 0.8 and 0.2.
  expect_weights(validation_ensemble_weights({{"a", 1.0}, {"b", 2.0}}), {{"a", 0.8}, {"b", 0.2}});
  // Six candidates: only the four best; raw 1, 1/4, 1/9, 1/16.
  const double raw_sum = 1.0 + 0.25 + 1.0 / 9.0 + 0.0625;
  expect_weights(validation_ensemble_weights({{"c1", 1}, {"c2", 2}, {"c3", 3}, {"c4", 4}, {"c5", 5}, {"c6", 6}}),
                 {{"c1", 1 / raw_sum}, {"c2", 0.25 / raw_sum}, {"c3", (1.0 / 9.0) / raw_sum}, {"c4", 0.0625 / raw_sum}});
  auto six = validation_ensemble_weights({{"c1", 1}, {"c2", 2}, {"c3", 3}, {"c4", 4}, {"c5", 5}, {"c6", 6}});
  // The same four weights as plain decimals: the raw sum is about 1.4236, and the tolerance is
  // half a unit in the fourth decimal.
  EXPECT_NEAR(six->at("c1"), 0.7024, 5e-5);
  EXPECT_NEAR(six->at("c2"), 0.1756, 5e-5);
  EXPECT_NEAR(six->at("c3"), 0.0780, 5e-5);
  EXPECT_NEAR(six->at("c4"), 0.0439, 5e-5);
  // Zero scores share all the weight equally, and the candidate with a positive score is left out
  // of the map altogether.
  expect_weights(validation_ensemble_weights({{"a", 0.0}, {"b", 0.0}, {"c", 1.0}}), {{"a", 0.5}, {"b", 0.5}});
  expect_weights(validation_ensemble_weights({{"y", 1.0}, {"x", 1.0}}), {{"x", 0.5}, {"y", 0.5}});
  // Equal scores: the name that sorts last is dropped.
  expect_weights(validation_ensemble_weights({{"e", 1}, {"d", 1}, {"c", 1}, {"b", 1}, {"a", 1}}),
                 {{"a", 0.25}, {"b", 0.25}, {"c", 0.25}, {"d", 0.25}});
  // Negative zero ranks first, so it joins the three names that sort first.
  expect_weights(validation_ensemble_weights({{"a", 0.0}, {"b", 0.0}, {"c", 0.0}, {"d", 0.0}, {"z", -0.0}}),
                 {{"a", 0.25}, {"b", 0.25}, {"c", 0.25}, {"z", 0.25}});
  expect_weights(validation_ensemble_weights({{"m", -0.0}, {"n", 3.0}}), {{"m", 1.0}});
}

TEST(ValidationEnsemble, RefusesInFirstFailingOrder) {
  // Entries are checked one at a time in name order. The name with a leading space and an a sorts
  // before the no-break space, so its NaN is reported before the blank name is reached.
  const std::vector<std::pair<ScoreMap, std::string>> cases = {
      {{}, "validation ensemble requires at least one candidate score"},
      {{{"", 1.0}}, "validation ensemble candidate names must be non-empty"},
      {{{"m", -0.5}}, "validation ensemble score for 'm' must be finite and non-negative"},
      {{{" a", kNaN}, {"\xC2\xA0", 1.0}}, "validation ensemble score for ' a' must be finite and non-negative"},
      {{{"a", 1.0}, {"b", kInf}}, "validation ensemble score for 'b' must be finite and non-negative"},
  };
  for (const auto& [scores, message] : cases) EXPECT_EQ(error_of(validation_ensemble_weights(scores)), message);
}

// By default an entry has no series and no horizon and uses the metric that config_of also
// assumes, so a plain score matches a plain request.
ValidationScore score(std::string expert, double value, std::optional<std::string> series = std::nullopt,
                      std::optional<std::uint64_t> horizon = std::nullopt, std::string metric = "rmse") {
  return {std::move(expert), std::move(series), horizon, std::move(metric), value};
}

// Designated initialisers let a test name just the settings it changes. They must follow the order
// of these fields, so moving a field breaks the callers that set several.
struct Settings {
  std::optional<std::uint64_t> top_k = std::nullopt;
  std::optional<double> hard_winner = std::nullopt;
  // The smallest and the largest weight allowed, in that order.
  std::optional<std::pair<double, double>> bounds = std::nullopt;
  std::optional<double> displacement = std::nullopt;
  const char* baseline = nullptr;  // absent when null
  double error_floor = 1e-9;
};

// The metric comes last, so tests that do not care about it can leave it out.
CoreResult<GatingConfig> config_of(std::vector<ValidationScore> scores, const Settings& s, std::string metric = "rmse") {
  return validate_auto_forecast_gating_config(std::move(metric), std::move(scores), s.top_k, s.hard_winner, s.bounds,
                                              s.displacement,
                                              s.baseline ? std::optional<std::string>(s.baseline) : std::nullopt,
                                              s.error_floor);
}

CoreResult<WeightMap> gate(std::vector<ValidationScore> scores, const Settings& s,
                           std::optional<std::string> series = std::nullopt,
                           std::optional<std::uint64_t> horizon = std::nullopt) {
  auto config = config_of(std::move(scores), s);
  // Config errors and weight errors have the same error type, so the first can be passed on as it
  // is.
  if (!config) return std::unexpected(config.error());
  return compute_gating_weights(*config, series, horizon);
}

// Inverse scores are 1, 1/2 and 1/4 for a, b and c, with sum 1.75, hence 4/7, 2/7 and 1/7. The
// best, a, gains 1 - 1/2 = 0.5 over b; the thresholds in the next test sit on or around that
// number. The entries are out of name order, while results are expected in order.
const std::vector<ValidationScore> kAbc = {score("c", 4.0), score("a", 1.0), score("b", 2.0)};

TEST(GatingWeights, BlendWinnerAndBaselineCases) {
  expect_weights(gate(kAbc, {}), {{"a", 4.0 / 7.0}, {"b", 2.0 / 7.0}, {"c", 1.0 / 7.0}});
  // Only a and b remain, so 1 and 1/2 are divided by 1.5.
  expect_weights(gate(kAbc, {.top_k = 2}), {{"a", 2.0 / 3.0}, {"b", 1.0 / 3.0}});
  // A gain equal to the threshold is enough: 0.5 makes a the sole winner, while 0.51 in the next
  // case leaves the blend.
  expect_weights(gate(kAbc, {.hard_winner = 0.5}), {{"a", 1.0}});
  expect_weights(gate(kAbc, {.hard_winner = 0.51}), {{"a", 4.0 / 7.0}, {"b", 2.0 / 7.0}, {"c", 1.0 / 7.0}});
  // The baseline b keeps everything unless the best gains enough over it (gain 0.5).
  expect_weights(gate(kAbc, {.displacement = 0.6, .baseline = "b"}), {{"b", 1.0}});
  // The gain meets both thresholds, so b gives way and the winner rule then picks a alone.
  expect_weights(gate(kAbc, {.hard_winner = 0.5, .displacement = 0.5, .baseline = "b"}), {{"a", 1.0}});
  // Once displaced, the baseline is not dropped: b keeps its normal part of the blend.
  expect_weights(gate(kAbc, {.displacement = 0.5, .baseline = "b"}), {{"a", 4.0 / 7.0}, {"b", 2.0 / 7.0}, {"c", 1.0 / 7.0}});
  // When the baseline is itself the best, it keeps everything, even at a threshold of 0.
  expect_weights(gate(kAbc, {.displacement = 0.0, .baseline = "a"}), {{"a", 1.0}});
  // The winner rule at 0.0 would pick a, but the missing baseline is reported first.
  EXPECT_EQ(error_of(gate(kAbc, {.hard_winner = 0.0, .displacement = 0.1, .baseline = "zz"})),
            "gating baseline 'zz' has no validation score for metric 'rmse'");
  // A baseline without a displacement gain takes no part.
  expect_weights(gate(kAbc, {.top_k = 1, .baseline = "zz"}), {{"a", 1.0}});
  // Tied best: the name that sorts first wins, with gain 0.
  const std::vector<ValidationScore> tied = {score("q", 1.0), score("p", 1.0), score("pq", 1.0)};
  expect_weights(gate(tied, {.hard_winner = 0.0}), {{"p", 1.0}});
  // Any threshold above the tied gain of 0 leaves the blend, here equal thirds.
  expect_weights(gate(tied, {.hard_winner = 0.01}), {{"p", 1.0 / 3}, {"pq", 1.0 / 3}, {"q", 1.0 / 3}});
  // A zero score gets 1 / error_floor.
  expect_weights(gate({score("a", 0.0), score("b", 1.0)}, {}), {{"a", 1e9 / (1e9 + 1.0)}, {"b", 1.0 / (1e9 + 1.0)}}, 1e-15);
  // One selected expert with the rule wins before the bounds apply.
  expect_weights(gate({score("a", 3.0)}, {.hard_winner = 0.9, .bounds = std::pair{0.0, 0.5}}), {{"a", 1.0}});
}

TEST(GatingWeights, BoundedSimplexProjection) {
  // Normalised 0.7, 0.2, 0.1 from scores 1/0.7, 1/0.2, 1/0.1; bounds 0.2 and 0.5.
  std::vector<ValidationScore> s = {score("a", 1.0 / 0.7), score("b", 1.0 / 0.2), score("c", 1.0 / 0.1)};
  // Adding 0.1 to each normalised weight gives 0.8, 0.3 and 0.2; cutting the first to the upper
  // bound gives 0.5, 0.3 and 0.2, which sum to 1.
  expect_weights(gate(s, {.bounds = std::pair{0.2, 0.5}}), {{"a", 0.5}, {"b", 0.3}, {"c", 0.2}});
  auto w = gate(s, {.bounds = std::pair{0.2, 0.5}});
  EXPECT_NEAR(w->at("a") + w->at("b") + w->at("c"), 1.0, 1e-15);
  const std::string infeasible = "gating weight bounds cannot satisfy the number of selected experts";
  // With n experts, n × min must not exceed 1 and n × max must reach it. Here 3 × 0.4 = 1.2 is too
  // much, and in the next case 3 × 0.3 = 0.9 is too little.
  EXPECT_EQ(error_of(gate(s, {.bounds = std::pair{0.4, 0.5}})), infeasible);
  EXPECT_EQ(error_of(gate(s, {.bounds = std::pair{0.0, 0.3}})), infeasible);
  // One expert capped at 0.5 cannot reach 1. Without a winner rule nothing returns before the
  // bounds are applied.
  EXPECT_EQ(error_of(gate({score("a", 1.0)}, {.bounds = std::pair{0.0, 0.5}})), infeasible);
  // Bounds that hold already leave the weights.
  expect_weights(gate(kAbc, {.bounds = std::pair{0.0, 1.0}}), {{"a", 4.0 / 7.0}, {"b", 2.0 / 7.0}, {"c", 1.0 / 7.0}});
  // The tightest bounds that still work: both equal 1/3, so the result is equal thirds whatever
  // the scores say.
  expect_weights(gate(kAbc, {.bounds = std::pair{1.0 / 3.0, 1.0 / 3.0}}), {{"a", 1.0 / 3}, {"b", 1.0 / 3}, {"c", 1.0 / 3}});
}

TEST(GatingWeights, SelectionFallsBackInOrder) {
  // Expert names tell which fields their entry carries, so the name that comes back shows which
  // level of the fallback matched.
  const std::vector<ValidationScore> scores = {
      score("overall", 1.0),
      score("no_series_h3", 1.0, std::nullopt, 3),
      score("s1_no_horizon", 1.0, "s1"),
      score("s1_h3", 1.0, "s1", 3),
      score("other_metric", 1.0, "s1", 4, "mae"),
  };
  // In these tables each level holds a single expert, so the first name is the whole answer; a
  // refusal yields its message instead.
  auto pick = [&](std::vector<ValidationScore> table, std::optional<std::string> series,
                  std::optional<std::uint64_t> horizon) {
    auto w = gate(std::move(table), {}, std::move(series), horizon);
    return w ? w->begin()->first : error_of(w);
  };
  // An entry with both the series and the horizon beats the three less specific ones.
  EXPECT_EQ(pick(scores, "s1", 3), "s1_h3");
  EXPECT_EQ(pick(scores, "s2", 3), "no_series_h3");
  // other_metric fits the series and horizon exactly but is skipped for its metric, so the choice
  // falls back to the entry with just the series.
  EXPECT_EQ(pick({scores[0], scores[2], scores[4]}, "s1", 4), "s1_no_horizon");
  EXPECT_EQ(pick({scores[0], scores[4]}, "s1", 4), "overall");
  EXPECT_EQ(pick({scores[0]}, std::nullopt, std::nullopt), "overall");
  // An absent request matches only absent fields.
  EXPECT_EQ(pick({scores[1], scores[3]}, std::nullopt, std::nullopt), "no validation scores found for gating metric 'rmse'");
  EXPECT_EQ(pick({scores[4]}, "s1", 4), "no validation scores found for gating metric 'rmse'");
}

TEST(GatingConfigChecks, FirstFailingCheckWins) {
  const std::string unit = " must be finite and between 0 and 1";
  const std::string bounds = "gating weight bounds must satisfy 0 <= min <= max <= 1";
  struct Case {
    std::string metric;
    Settings settings;
    std::string message;
  };
  // The rows fix this order: metric, error floor, top_k, winner gain, bounds, baseline name,
  // displacement range, and last the need for a baseline. For example, a NaN displacement without
  // a baseline reports the range, while 0.5 without one reports the missing baseline. An upper
  // bound of 0 is refused as well.
  const std::vector<Case> cases = {
      {" \n", {.top_k = 0, .error_floor = 0.0}, "gating metric must be non-empty"},
      {"rmse", {.top_k = 0, .error_floor = 0.0}, "gating error_floor must be finite and positive"},
      {"rmse", {.error_floor = kInf}, "gating error_floor must be finite and positive"},
      {"rmse", {.error_floor = -1e-9}, "gating error_floor must be finite and positive"},
      {"rmse", {.top_k = 0, .hard_winner = 2.0}, "gating top_k must be positive when provided"},
      {"rmse", {.hard_winner = kNaN, .bounds = std::pair{1.0, 0.0}}, "gating hard_winner_relative_gain" + unit},
      {"rmse", {.hard_winner = -0.1}, "gating hard_winner_relative_gain" + unit},
      {"rmse", {.bounds = std::pair{kNaN, 1.0}}, bounds},
      {"rmse", {.bounds = std::pair{0.0, 1.5}}, bounds},
      {"rmse", {.bounds = std::pair{0.6, 0.5}}, bounds},
      {"rmse", {.bounds = std::pair{-0.1, 0.5}}, bounds},
      {"rmse", {.bounds = std::pair{0.0, 0.0}}, bounds},
      {"rmse", {.bounds = std::pair{0.0, kNaN}}, bounds},
      {"rmse", {.bounds = std::pair{1.0, 0.0}, .baseline = " "}, bounds},
      {"rmse", {.displacement = 2.0, .baseline = "\u3000"}, "gating baseline must be non-empty"},
      {"rmse", {.displacement = 1.5, .baseline = "b"}, "gating baseline_displacement_gain" + unit},
      {"rmse", {.displacement = 0.5}, "baseline_displacement_gain requires a baseline"},
      {"rmse", {.displacement = kNaN}, "gating baseline_displacement_gain" + unit},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(config_of(kAbc, c.settings, c.metric)), c.message) << c.message;
  // Negative zero is accepted as the lower bound, and metric and baseline are stored with their
  // spaces. No entry in kAbc has this spaced metric, yet the config is valid: matching scores are
  // first looked for when weights are computed.
  auto ok = config_of(kAbc, {.bounds = std::pair{-0.0, 1.0}, .baseline = " b "}, " rmse");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->metric, " rmse");
  EXPECT_EQ(*ok->baseline, " b ");
  EXPECT_EQ(*ok->max_weight, 1.0);
}

TEST(ValidationScoreTableChecks, FirstFailingCheckWins) {
  // Within an entry the order is expert, metric, value, horizon; the first entry breaks all four
  // and reports the expert. A duplicate is found by its fields and not its value, since 1.0 and
  // 3.0 still clash, and the two entries need not be adjacent.
  const std::vector<std::pair<std::vector<ValidationScore>, std::string>> cases = {
      {{}, "validation score table requires at least one score"},
      {{score(" ", -1.0, std::nullopt, 0, " ")}, "validation score experts must be non-empty"},
      {{score("a", -1.0, std::nullopt, 0, "\t")}, "validation score metrics must be non-empty"},
      {{score("a", kNaN, std::nullopt, 0)}, "validation scores must be finite and non-negative"},
      {{score("a", 1.0, std::nullopt, 0)}, "validation score horizons must be positive"},
      {{score("a", 1.0, "s", 2), score("a", 3.0, "s", 2)}, "duplicate validation score entry"},
      {{score("a", 1.0), score("b", 1.0), score("a", 2.0)}, "duplicate validation score entry"},
  };
  for (const auto& [scores, message] : cases) EXPECT_EQ(error_of(validation_score_table(scores)), message);
  // Untrimmed names and absent fields keep entries apart.
  auto ok = validation_score_table({score("naive", 1.0), score(" naive", 1.0), score("naive", -0.0, "s"),
                                    score("naive", 1.0, std::nullopt, 1), score("naive", 1.0, std::nullopt, std::nullopt, "mae")});
  ASSERT_TRUE(ok) << ok.error().message();
  // All five entries survive: expert, series, horizon and metric together identify an entry, and a
  // difference in one of them is enough. The negative zero score also passes as non-negative.
  EXPECT_EQ(ok->size(), 5u);
}

}  // namespace
}  // namespace venlora::forecasting::gating
