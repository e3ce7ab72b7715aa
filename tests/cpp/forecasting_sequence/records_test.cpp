// The checks that JSON cannot reach (non-finite numbers), the curve
// evaluations at and beyond the knots, and the readers' round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "forecasting/sequence/records.hpp"
#include "forecasting/sequence/records_json.hpp"
#include "forecasting/sequence/state_space.hpp"
#include "support/cancel.hpp"

namespace venlora::forecasting::sequence {
namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;

// Folds a result into one string so that success and failure can both be compared with a single
// EXPECT_EQ, where "<ok>" stands for success. The std::get accepts only InvalidInput, so an error
// holding another alternative throws and fails the test instead of yielding a misleading message.
template <class T>
std::string error_of(const CoreResult<T>& r) {
  return r ? std::string("<ok>") : std::get<InvalidInput>(r.error().value).message;
}

SequenceRow row(std::string id, double position, std::optional<double> target = std::nullopt) {
  SequenceRow r;
  r.row_id = std::move(id);
  r.position = position;
  r.target = target;
  return r;
}

TEST(SequenceChecks, NonFiniteValuesInRowOrderAndFieldOrder) {
  struct Case {
    std::vector<SequenceRow> rows;
    std::string message;
  };
  // Takes the row by value and returns the changed copy. The field is a pointer to member, so one
  // helper can plant a bad number in whichever optional member a case names.
  auto with = [](SequenceRow r, auto field, double v) {
    r.*field = v;
    return r;
  };
  const std::vector<Case> cases = {
      {{row("a", -kInf, 1.0), row("b", 1.0)}, "sequence positions must be finite and strictly ordered"},
      {{row("a", 0.0, 1.0), row("b", kNaN)}, "sequence positions must be finite and strictly ordered"},
      {{row("a", 0.0, kInf), row("b", 1.0)}, "sequence targets must be finite when provided"},
      {{with(row("a", 0.0, 1.0), &SequenceRow::reference_axis, kNaN), row("b", 1.0)},
       "sequence reference axes must be finite when provided"},
      {{row("a", 0.0, 1.0), with(row("b", 1.0), &SequenceRow::reference_signal, -kInf)},
       "sequence reference signals must be finite when provided"},
      {{row("a", 0.0, 1.0), with(row("b", 1.0), &SequenceRow::auxiliary_rate, kNaN)},
       "sequence auxiliary rates must be finite when provided"},
      // The target is looked at before the other optional numbers.
      {{with(row("a", 0.0, kNaN), &SequenceRow::auxiliary_rate, kNaN), row("b", 1.0)},
       "sequence targets must be finite when provided"},
      // A non-finite target is reported before the leakage it would cause.
      {{row("a", 0.0, 1.0), row("b", 1.0), row("c", 2.0, kInf)}, "sequence targets must be finite when provided"},
  };
  for (const Case& c : cases) {
    SequenceSeries s{"s", c.rows};
    EXPECT_EQ(error_of(s.validate()), c.message);
  }
}

// The first and third cases share the axis 0, 1, 0.5, which breaks the ordering at its last point.
// Only the NaN signal at that point differs, and it must switch the message to the finiteness one.
// The axis -inf, 1 is correctly ordered, so only the finiteness rule can reject it.
TEST(SequenceChecks, ReferenceNonFiniteBeforeOrderingAtTheSamePoint) {
  struct Case {
    std::vector<double> axis, signal;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{0.0, 1.0, 0.5}, {0.0, 1.0, kNaN}, "reference axis and signal values must be finite"},
      {{0.0, kInf}, {0.0, 1.0}, "reference axis and signal values must be finite"},
      {{0.0, 1.0, 0.5}, {0.0, 1.0, 2.0}, "reference axis must be strictly monotonic and deduplicated"},
      {{-kInf, 1.0}, {0.0, 1.0}, "reference axis and signal values must be finite"},
      {{0.0, 1.0}, {0.0, 1.0}, "<ok>"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(ReferenceSignal{c.axis, c.signal}.validate()), c.message);
}

TEST(SequenceChecks, ConfigurationsWithNonFiniteMembers) {
  SequenceStateSpaceConfig c;
  EXPECT_EQ(error_of(c.validate()), "<ok>");
  c.sigma_point_kappa = kNaN;
  EXPECT_EQ(error_of(c.validate()), "sigma_point_kappa must be finite");
  // Assigning a fresh configuration clears the previous bad member, so the next message can come
  // only from the member set after it.
  c = {};
  c.axis_process_variance = kInf;
  EXPECT_EQ(error_of(c.validate()), "axis_process_variance must be finite and non-negative");
  c = {};
  c.rate_observation_variance = kNaN;
  EXPECT_EQ(error_of(c.validate()), "rate_observation_variance must be finite and positive");
  c = {};
  // The square would be 1e-400, below the smallest subnormal double (about 4.9e-324), so it
  // becomes 0 and the derived scale is no longer positive.
  c.sigma_point_alpha = 1e-200;  // passes its own rule, its square underflows
  EXPECT_EQ(error_of(c.validate()), "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");
  ReferencePathConfig p;
  EXPECT_EQ(error_of(p.validate()), "<ok>");
  p.start_axis = kInf;
  EXPECT_EQ(error_of(p.validate()), "start_axis must be finite when provided");
  // There is no reset here on purpose: start_axis is still infinite, so two members are wrong and
  // the message shows which check runs first.
  p.start_penalty = -1.0;  // the penalty is checked first
  EXPECT_EQ(error_of(p.validate()), "start_penalty must be finite and non-negative");
  p = {};
  // Negative zero compares equal to zero, so it must pass a non-negative rule; a check on the sign
  // bit would reject it.
  p.smoothness_penalty = -0.0;
  EXPECT_EQ(error_of(p.validate()), "<ok>");
}

TEST(ReferenceCurve, ValuesAndSlopesAtAndBeyondTheKnots) {
  const ReferenceSignal r{{0.0, 1.0, 3.0}, {2.0, 4.0, 0.0}};
  struct Case {
    double x, value, slope;
  };
  // The segments have slopes (4 - 2) / 1 = 2 and (0 - 4) / 2 = -2, so x = 2 gives 4 - 2 * 1 = 2.
  // Outside the knots the value stays at the nearest end and the slope is 0. At the inner knot x =
  // 1 the slope is that of the segment on its left, while both end knots still take the slope of
  // their only segment. These numbers are exact in binary, which allows EXPECT_EQ without a
  // tolerance.
  const std::vector<Case> cases = {
      {-1.0, 2.0, 0.0},  {0.0, 2.0, 2.0},  {0.25, 2.5, 2.0}, {1.0, 4.0, 2.0},
      {2.0, 2.0, -2.0},  {3.0, 0.0, -2.0}, {3.5, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.value_at(c.x), c.value) << c.x;
    EXPECT_EQ(r.slope_at(c.x), c.slope) << c.x;
  }
  EXPECT_TRUE(std::isnan(r.value_at(kNaN)));
}

TEST(SequenceNames, TrimmedAndLowerCasedInAsciiOnly) {
  // The leading U+2003 is a space outside ASCII and must still be trimmed; only the lower-casing
  // stops at ASCII, as the next check shows with its unchanged accented capital.
  EXPECT_EQ(normalize_option_name("\u2003 RTS_Smoother\t\n"), "rts_smoother");
  EXPECT_EQ(normalize_option_name("\u00c9KF"), "\u00c9kf");
  EXPECT_EQ(normalize_option_name(" "), "");
}

TEST(SequenceReaders, OofRowsReadBackEqual) {
  SequenceOofCandidateRow row{"g", "r\"1", 2.5, {{"b", 1.0}, {"a", -0.0}}, {"t1", "t2"}};
  const std::string text = write_oof_candidate_rows({row}).value();
  // The candidates go in as b, a and come out in key order. This text comparison is also what
  // guards the sign of -0.0, because the row equality below would accept 0.0 as well.
  EXPECT_EQ(text,
            R"([{"group_id":"g","row_id":"r\"1","actual":2.5,"candidate_predictions":{"a":-0.0,"b":1.0},)"
            R"("train_group_ids":["t1","t2"]}])");
  auto back = parse_oof_candidate_rows(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], row);
  // A candidate named twice keeps the later number.
  auto twice = parse_oof_candidate_rows(
      R"([{"group_id":"g","row_id":"r","actual":1,"candidate_predictions":{"b":1,"a":2,"b":3},"train_group_ids":[]}])");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ((*twice)[0].candidate_predictions, (std::map<std::string, double>{{"a", 2.0}, {"b", 3.0}}));
}

TEST(SequenceWriters, StatePointWritesEveryMemberWithNullsForAbsentAndNonFinite) {
  SequenceStateSpaceResult r;
  SequenceStatePoint p;
  p.row_id = "x";
  p.position = 2.0;
  p.predicted_axis = 1.0;
  p.predicted_rate = -0.5;
  p.predicted_signal = kNaN;
  // Only the infinite element may turn into null; its neighbours and the nested array shape must
  // survive.
  p.covariance = {{{1.0, kInf}, {0.25, 3.0}}};
  r.points.push_back(p);
  r.log_likelihood = -kInf;
  EXPECT_EQ(write_state_space_result(r).value(),
            R"({"points":[{"row_id":"x","position":2.0,"observed":null,"predicted_axis":1.0,"predicted_rate":-0.5,)"
            R"("predicted_signal":null,"covariance":[[1.0,null],[0.25,3.0]],"innovation":null,)"
            R"("innovation_variance":null}],"log_likelihood":null})");
  std::map<std::string, SequenceGroupErrorSummary> groups{{"b", {3, 2.0, kInf}}, {"a", {1, 0.5, 0.5}}};
  EXPECT_EQ(write_group_error_summaries(groups).value(),
            R"({"a":{"count":1,"rmse":0.5,"mae":0.5},"b":{"count":3,"rmse":2.0,"mae":null}})");
}

// Counts matches that do not overlap by resuming the search after each hit. The word must not be
// empty, since an empty one would be found at the same place forever.
std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

TEST(SequenceWriters, AStopRequestReplacesTheTextWithTheCancelledError) {
  // Results of more elements than one stretch between check points.
  const std::size_t n = 10000;
  SequenceStateSpaceResult states;
  states.points.resize(n);
  ReferencePathResult path;
  path.points.resize(n);
  std::map<std::string, SequenceGroupErrorSummary> groups;
  // The keys must be distinct, or the map would hold fewer than n entries and the count below
  // would not match.
  for (std::size_t i = 0; i < n; ++i) groups["g" + std::to_string(i)] = {1, 0.5, 0.5};
  const std::vector<SequenceOofCandidateRow> rows(n, SequenceOofCandidateRow{"g", "r", 1.0, {{"a", 1.0}}, {"t"}});
  SequenceBlendResult blend;
  blend.predictions.resize(n);
  blend.weights = {{"a", 1.0}};
  SequenceValidationSummary summary;
  summary.series.push_back({0, std::vector<std::string>(n, "id"), "s"});
  // (writer, a text that each element writes once)
  const std::vector<std::pair<std::function<CoreResult<std::string>()>, std::string>> writers = {
      {[&] { return write_state_space_result(states); }, "\"predicted_rate\""},
      {[&] { return write_reference_path_result(path); }, "\"axis\""},
      {[&] { return write_group_error_summaries(groups); }, "\"rmse\""},
      {[&] { return write_oof_candidate_rows(rows); }, "\"train_group_ids\""},
      {[&] { return write_blend_result(blend); }, "\"series_id\""},
      {[&] { return write_validation_summary(summary); }, "\"id\""},
  };
  for (const auto& [write, word] : writers) {
    SCOPED_TRACE(word);
    // This run comes before any token is in scope and gives the reference text, whose count proves
    // that all n elements were written.
    auto quiet = write();
    ASSERT_TRUE(quiet) << error_of(quiet);
    EXPECT_EQ(occurrences(*quiet, word), n);
    cancel::Token token;
    // The scope is declared after the token and so ends before it, at the close of each pass; the
    // next writer then starts without this requested token.
    cancel::Scope scope(token);
    // A token that has not been requested must leave the output unchanged.
    EXPECT_EQ(write().value(), *quiet);
    token.request();
    EXPECT_EQ(error_of(write()), "cancelled");
  }
}

}  // namespace
}  // namespace venlora::forecasting::sequence
