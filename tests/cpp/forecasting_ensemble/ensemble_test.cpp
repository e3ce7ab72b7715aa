// The weighted ensemble: member checks and normalisation, all-or-nothing
// fits, combination of means, intervals and details, the accelerator
// threshold, and the row helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "numbers.hpp"
#include "forecasting/ensemble/combine.hpp"
#include "forecasting/ensemble/ensemble.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::ensemble {
namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;

// Builds a January date with a two-digit day, so d must lie between 1 and 31. Anything else makes
// value() throw.
Timestamp day(int d) { return parse_forecast_timestamp("2024-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d)).value(); }

// Success becomes the text <ok>, which lets one table hold accepted and refused inputs side by
// side.
template <class T>
std::string error_of(const CoreResult<T>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// One series, s, with a row per day from day 1 and targets 0, 1, 2 and so on. The row count
// matters most, as the scripted members derive their level from it. More than 31 rows would run
// out of January.
ForecastFrame frame_of(std::size_t rows) {
  std::vector<ForecastRow> out;
  for (std::size_t i = 0; i < rows; ++i)
    out.push_back(ForecastRow::make("s", day(static_cast<int>(i) + 1), static_cast<double>(i)));
  return ForecastFrame::from_rows(std::move(out), ForecastFrequency::daily()).value();
}

// A member whose forecast is `level` + step for each of its series; a fit
// sets the level to the frame's row count times `scale` and fails on frames
// shorter than min_rows. Fits are counted across copies.
struct ScriptedExpert {
  static constexpr std::string_view kModelName = "scripted";
  std::vector<std::string> series{"s"};
  double scale = 1.0;
  std::size_t min_rows = 1;
  std::string refusal = "scripted member needs more rows";
  // Empty until a fit succeeds or a test sets it; predict refuses while it is empty.
  std::optional<double> level;
  // Each value serves as both the interval level and its half-width: level 0.8 around a mean of 11
  // gives 10.2 to 11.8.
  std::vector<double> interval_levels;
  bool details = false;
  // Wrapping and fitting an expert copies it, so a plain counter would be lost with the copy. It
  // is atomic because members may be fitted on several threads.
  std::shared_ptr<std::atomic<int>> fits = std::make_shared<std::atomic<int>>(0);

  CoreResult<void> fit(const ForecastFrame& frame) {
    // Counted before the length check, so a refused fit counts too.
    ++*fits;
    // Returns before the level is touched, so a refusing member keeps its earlier fit.
    if (frame.row_count() < min_rows) return invalid_input(refusal);
    level = scale * static_cast<double>(frame.row_count());
    return {};
  }
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const {
    if (!level) return invalid_input("forecaster must be fitted before predict");
    std::vector<ForecastPrediction> p;
    std::vector<ForecastIntervalPrediction> in;
    std::vector<ForecastPredictionDetail> d;
    // Series outside and steps inside: two members line up when they list the same series and
    // horizon.
    for (const auto& s : series)
      for (std::uint64_t h = 1; h <= horizon; ++h) {
        const double mean = *level + static_cast<double>(h);
        p.push_back({s, day(static_cast<int>(h)), h, "scripted", mean});
        for (double l : interval_levels) in.push_back({s, day(static_cast<int>(h)), h, "scripted", l, mean - l, mean + l});
        // Details exist for the first step only. This leaves later steps without any, the case in
        // which the ensemble has to fill in nulls.
        if (details && h == 1) {
          ForecastPredictionDetail x;
          x.series_id = s;
          x.timestamp = day(1);
          x.horizon = 1;
          x.model = "scripted";
          x.base_mean = mean;
          d.push_back(x);
        }
      }
    return ForecastResult::from_parts(std::move(p), std::move(in), std::move(d));
  }
  json::Value metadata_json() const { return json::Value::object(); }
};

// Skips fit, so a test can choose the level directly and needs no frame.
ScriptedExpert fitted(double level) {
  ScriptedExpert e;
  e.level = level;
  return e;
}

WeightedEnsembleMember member(std::string name, ScriptedExpert e, double weight) {
  return {std::move(name), ForecastExpert(std::move(e)), weight};
}

std::vector<double> means(const ForecastResult& r) {
  std::vector<double> out;
  for (const auto& p : r.predictions) out.push_back(p.mean);
  return out;
}

TEST(WeightedEnsemble, NormalisesWeights) {
  struct Case {
    std::vector<double> weights;
    std::vector<double> normalised;
  };
  // The third case adds up to infinity, and dividing by that sum would turn both weights into 0,
  // so the weights must be scaled down before summing. In the fourth the small weight survives as
  // a subnormal number instead of vanishing. Negative zero counts as zero and is accepted.
  const std::vector<Case> cases = {
      {{2, 1, 1}, {0.5, 0.25, 0.25}},
      {{0, 3}, {0, 1}},
      {{1e308, 1e308}, {0.5, 0.5}},
      {{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 1.0}, {0.5, 0.5, 0.5 / std::numeric_limits<double>::max()}},
      {{-0.0, 4}, {0, 1}},
  };
  for (const auto& c : cases) {
    std::vector<WeightedEnsembleMember> members;
    for (std::size_t i = 0; i < c.weights.size(); ++i) members.push_back(member("m" + std::to_string(i), fitted(1), c.weights[i]));
    auto e = validate_weighted_ensemble_members(std::move(members), "cpu").value();
    // Allows a few units in the last place, since scaling and dividing may each round.
    for (std::size_t i = 0; i < c.weights.size(); ++i) EXPECT_DOUBLE_EQ(e.members[i].weight, c.normalised[i]);
  }
}

TEST(WeightedEnsemble, RefusesMembersInCheckOrder) {
  struct Case {
    std::vector<std::pair<std::string, double>> members;
    std::string backend;
    std::string message;
  };
  // The first row has no members either, yet the backend's error wins. Names are compared as
  // given, so three spellings of a with spaces are distinct, while a name of nothing but white
  // space, Unicode spaces included, is blank. In the row with two members called a, the first
  // one's bad weight is found before the duplicate. The smallest positive double is enough as the
  // one positive weight.
  const std::vector<Case> cases = {
      {{}, "nope", "invalid input: unknown compute backend nope; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {{}, "cpu", "invalid input: weighted ensemble requires at least one member"},
      {{{" a", 1}, {"a", 1}, {"a ", 1}}, "cpu", "<ok>"},
      {{{"a", 1}, {"a", 1}}, "cpu", "invalid input: duplicate weighted ensemble member name 'a'"},
      {{{"a", 1}, {" \u2003", 1}}, "cpu", "invalid input: weighted ensemble member names must be non-empty"},
      // Member by member: the blank name of the second comes before the third's weight.
      {{{"a", 1}, {" ", 1}, {"c", -1}}, "cpu", "invalid input: weighted ensemble member names must be non-empty"},
      {{{"a", -1}, {"a", 1}}, "cpu", "invalid input: weighted ensemble weights must be finite and non-negative"},
      {{{"a", kNaN}}, "cpu", "invalid input: weighted ensemble weights must be finite and non-negative"},
      {{{"a", kInf}}, "cpu", "invalid input: weighted ensemble weights must be finite and non-negative"},
      {{{"a", 0}, {"b", -0.0}}, "cpu", "invalid input: weighted ensemble requires at least one positive weight"},
      {{{"a", 4.9e-324}, {"b", 0}}, "cpu", "<ok>"},
  };
  for (const auto& c : cases) {
    std::vector<WeightedEnsembleMember> members;
    for (const auto& [name, w] : c.members) members.push_back(member(name, fitted(1), w));
    EXPECT_EQ(error_of(validate_weighted_ensemble_members(std::move(members), c.backend)), c.message) << c.message;
  }
}

TEST(WeightedEnsemble, CombinedMeanIsTheMemberOrderSum) {
  std::vector<WeightedEnsembleMember> members;
  // Floating-point addition isn't associative: with terms near 1e16 beside 0.1 and 0.3, summing in
  // another order or in per-thread parts would round differently.
  const std::vector<double> levels = {0.1, 1e16, -1e16, 0.3};
  for (std::size_t i = 0; i < levels.size(); ++i) members.push_back(member("m" + std::to_string(i), fitted(levels[i]), 1.0 + static_cast<double>(i)));
  auto e = validate_weighted_ensemble_members(std::move(members), "cpu").value();
  auto r = e.predict(3).value();
  ASSERT_EQ(r.predictions.size(), 3u);
  for (std::size_t h = 0; h < 3; ++h) {
    double expected = 0.0;
    // Repeats the ensemble's arithmetic step by step, starting from zero and multiplying before
    // adding, so the results can be compared exactly.
    for (const auto& m : e.members) expected += (m.forecaster.predict(3).value().predictions[h].mean) * m.weight;
    EXPECT_EQ(r.predictions[h].mean, expected);
    EXPECT_EQ(r.predictions[h].model, "weighted_ensemble");
  }
  // No member supplied details, so the ensemble adds none.
  EXPECT_TRUE(r.details.empty());
  EXPECT_EQ(error_of(e.predict(0)), "invalid input: forecast horizon must be positive");
}

TEST(WeightedEnsemble, FailedFitLeavesEveryMemberAsItWas) {
  // Needs five rows and forecasts on a scale ten times larger, so the two members' shares can be
  // told apart in the sum.
  ScriptedExpert strict;
  strict.min_rows = 5;
  strict.scale = 10.0;
  std::vector<WeightedEnsembleMember> members;
  members.push_back(member("loose", ScriptedExpert{}, 1));
  members.push_back(member("strict", strict, 1));
  ScriptedExpert idle;
  idle.min_rows = 1000;
  // Taken before the expert goes into the ensemble; the shared counter still sees fits of copies
  // made later.
  auto idle_fits = idle.fits;
  members.push_back(member("idle", idle, 0));
  auto e = validate_weighted_ensemble_members(std::move(members), "cpu").value();
  EXPECT_EQ(error_of(e.predict(1)), "invalid input: forecaster must be fitted before predict");
  // Six rows satisfy both positive-weight members and set their levels to 6 and 60. The idle
  // member would need 1000, so the fit can succeed only if it is skipped.
  ASSERT_TRUE(e.fit(frame_of(6)).has_value());
  const auto before = means(e.predict(2).value());
  EXPECT_EQ(before, (std::vector<double>{0.5 * (6 + 1) + 0.5 * (60 + 1), 0.5 * (6 + 2) + 0.5 * (60 + 2)}));
  // "loose" fits the short frame, "strict" refuses it: neither changes.
  EXPECT_EQ(error_of(e.fit(frame_of(3))), "invalid input: scripted member needs more rows");
  EXPECT_EQ(means(e.predict(2).value()), before);
  // The zero-weight member was never fitted nor asked to forecast.
  EXPECT_EQ(*idle_fits, 0);
}

TEST(WeightedEnsemble, MetadataListsEveryWeight) {
  std::vector<WeightedEnsembleMember> members;
  members.push_back(member("b", fitted(1), 3));
  // Given second and with weight 0, yet the text below lists a first and keeps its zero: weights
  // appear by name, including those of members that take no part.
  members.push_back(member("a", fitted(1), 0));
  auto e = validate_weighted_ensemble_members(std::move(members), "cpu").value();
  const std::string text = json::write_compact(e.metadata_json());
  // The start and the end of the text are checked apart, which leaves the values between them
  // free.
  EXPECT_EQ(text.substr(0, 24), "{\"backend\":{\"available\":");
  EXPECT_NE(text.find("\"requested\":\"cpu\",\"selected\":\"cpu\"},\"model\":\"weighted_ensemble\",\"weights\":{\"a\":0.0,\"b\":1.0}}"),
            std::string::npos)
      << text;
}

// Puts a weight next to a forecast without the member validation, so combine_member_forecasts can
// be given weights the ensemble would never pass on.
MemberResult result_of(std::string name, double weight, ScriptedExpert e, std::uint64_t horizon) {
  auto r = e.predict(horizon).value();
  return {std::move(name), weight, std::move(r)};
}

TEST(CombineMemberForecasts, RefusesMembersThatDoNotLineUp) {
  const auto cpu = accelerator::cpu_backend_selection();
  auto other_series = fitted(2);
  other_series.series = {"t"};
  // Members that differ in nothing but their interval levels.
  auto with_levels = [](std::vector<double> l) {
    auto e = fitted(1);
    e.interval_levels = std::move(l);
    return e;
  };
  struct Case {
    std::vector<MemberResult> members;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{}, "invalid input: ensemble requires at least one positive-weight member"});
  // Weight 0 is valid for a member of an ensemble but not here: the caller has to leave such
  // members out before combining.
  cases.push_back({{result_of("a", 0.0, fitted(1), 2)}, "invalid input: ensemble member 'a' must have a finite positive aggregation weight"});
  cases.push_back({{result_of("a", 0.5, fitted(1), 2), result_of("b", kNaN, fitted(1), 2)},
                   "invalid input: ensemble member 'b' must have a finite positive aggregation weight"});
  // The index can differ by series or by number of steps. In each pair the second member is named,
  // since the first sets the index that the others must match.
  cases.push_back({{result_of("a", 0.5, fitted(1), 2), result_of("b", 0.5, other_series, 2)},
                   "invalid input: ensemble member 'b' produced a mismatched forecast index"});
  cases.push_back({{result_of("a", 0.5, fitted(1), 2), result_of("b", 0.5, fitted(1), 3)},
                   "invalid input: ensemble member 'b' produced a mismatched forecast index"});
  // Here the number of levels differs; in the next case the count is equal but the level isn't.
  cases.push_back({{result_of("a", 0.5, with_levels({0.8, 0.95}), 1), result_of("b", 0.5, with_levels({0.95}), 1)},
                   "invalid input: ensemble member 'b' produced mismatched interval levels or indices"});
  cases.push_back({{result_of("a", 0.5, with_levels({0.8}), 1), result_of("b", 0.5, with_levels({0.9}), 1)},
                   "invalid input: ensemble member 'b' produced mismatched interval levels or indices"});
  // The same key from two models of one member.
  MemberResult twice = result_of("a", 1.0, fitted(1), 1);
  // The copy has the same series, timestamp and horizon. Since the model name isn't part of the
  // key, renaming it doesn't make the row distinct.
  twice.result.predictions.push_back(twice.result.predictions[0]);
  twice.result.predictions[1].model = "other";
  cases.push_back({{twice}, "invalid input: ensemble member 'a' produced duplicate forecast index values"});
  for (const auto& c : cases) EXPECT_EQ(error_of(combine_member_forecasts(c.members, "weighted_ensemble", cpu)), c.message) << c.message;
}

TEST(CombineMemberForecasts, IntervalsAndDetails) {
  const auto cpu = accelerator::cpu_backend_selection();
  auto a = fitted(10);
  a.interval_levels = {0.8};
  auto b = fitted(20);
  b.interval_levels = {0.8};
  b.details = true;
  // Member a comes without details and b with one, so both kinds of entry appear in the combined
  // list.
  auto r = combine_member_forecasts({result_of("a", 0.25, a, 2), result_of("b", 0.75, b, 2)}, "weighted_ensemble", cpu).value();
  ASSERT_EQ(r.intervals.size(), 2u);
  // Each bound is averaged by itself: 0.25 * 10.2 + 0.75 * 20.2 = 17.7 below and 0.25 * 11.8 +
  // 0.75 * 21.8 = 19.3 above.
  EXPECT_EQ(r.intervals[0].lower, 0.25 * (11 - 0.8) + 0.75 * (21 - 0.8));
  EXPECT_EQ(r.intervals[0].upper, 0.25 * (11 + 0.8) + 0.75 * (21 + 0.8));
  EXPECT_EQ(r.intervals[1].model, "weighted_ensemble");
  // b has a detail for horizon 1 only: every key gets a combined detail,
  // with null where a member has none.
  ASSERT_EQ(r.details.size(), 2u);
  // Members keep their order in the breakdown. The first has mean 11 and weight 0.25, hence the
  // weighted mean of 2.75, and a null detail.
  const std::string first = json::write_compact(*r.details[0].component_decomposition);
  EXPECT_EQ(first.rfind("{\"aggregation\":\"weighted_member_contributions\",\"members\":[{\"detail\":null,\"mean\":11.0,", 0), 0u) << first;
  EXPECT_NE(first.find("\"member\":\"a\",\"weight\":0.25,\"weighted_mean\":2.75},{\"detail\":{"), std::string::npos) << first;
  EXPECT_NE(first.find("\"base_mean\":21.0"), std::string::npos) << first;
  // Neither member has a detail for step 2, but the row still exists and lists both contributions.
  const std::string second = json::write_compact(*r.details[1].component_decomposition);
  EXPECT_EQ(second.find("\"detail\":{"), std::string::npos) << second;
  EXPECT_EQ(json::write_compact(*r.details[1].metadata), "{\"interval_aggregation\":\"weighted_quantile_average\"}");
  EXPECT_EQ(r.details[1].model, "weighted_ensemble");
  // The combined row leaves base_mean empty; the members' own base means stay inside the
  // breakdown.
  EXPECT_FALSE(r.details[1].base_mean.has_value());
}

// members × keys above 16383 goes through the dense layer of a selected
// accelerator: 2 × 8192 does, 2 × 8191 does not.
TEST(CombineMemberForecasts, DenseOffloadAboveThreshold) {
  testing::FakeDevice fake;
  // At horizon 1 each series gives one key, so the number of series sets the size of the problem
  // directly.
  auto wide = [](double level, std::size_t series) {
    auto e = fitted(level);
    e.series.clear();
    for (std::size_t s = 0; s < series; ++s) e.series.push_back("s" + std::to_string(s));
    return e;
  };
  // 2 * 8191 = 16382 stays on the processor and 2 * 8192 = 16384 goes to the device, the sizes on
  // either side of the threshold that two equal members can reach.
  for (std::size_t series : {std::size_t{8191}, std::size_t{8192}}) {
    // The counter lives in the shared fake state, so it has to be cleared before each size.
    fake.state->dense_calls = 0;
    const std::vector<MemberResult> members = {result_of("a", 0.3, wide(1.5, series), 1), result_of("b", 0.7, wide(2.25, series), 1)};
    auto cpu = combine_member_forecasts(members, "weighted_ensemble", accelerator::cpu_backend_selection()).value();
    auto gpu = combine_member_forecasts(members, "weighted_ensemble", fake.selection()).value();
    EXPECT_EQ(fake.state->dense_calls, series == 8192 ? 1 : 0);
    if (series == 8191) {
      EXPECT_EQ(gpu, cpu);
    } else {
      // Each member's forecasts are all one value: its level, taken off in
      // double, leaves the device nothing to round.
      for (std::size_t i = 0; i < cpu.predictions.size(); ++i)
        EXPECT_EQ(gpu.predictions[i].mean, cpu.predictions[i].mean);
    }
  }
  // Forecasts of 2.5 and 3.5 (2.25 + 1 and + 2 for the other) vary as much as
  // their level: they go to the device as they are, a single-precision product.
  fake.state->dense_calls = 0;
  // 4096 series with two steps each are again 8192 keys, enough for the device.
  const std::vector<MemberResult> varied = {result_of("a", 0.3, wide(1.5, 4096), 2),
                                            result_of("b", 0.7, wide(2.25, 4096), 2)};
  auto gpu = combine_member_forecasts(varied, "weighted_ensemble", fake.selection()).value();
  EXPECT_EQ(fake.state->dense_calls, 1);
  for (const auto& p : gpu.predictions) {
    const float h = static_cast<float>(p.horizon);
    // The expected value is worked out in float and widened at the end, as the device does. In
    // double the products would round differently and exact equality would fail.
    EXPECT_EQ(p.mean, static_cast<double>((1.5f + h) * 0.3f + (2.25f + h) * 0.7f));
  }
  // A device failure is passed on as an error; the combination isn't quietly repeated on the
  // processor.
  fake.state->fail = true;
  const std::vector<MemberResult> members = {result_of("a", 0.5, wide(1, 8192), 1), result_of("b", 0.5, wide(2, 8192), 1)};
  EXPECT_EQ(error_of(combine_member_forecasts(members, "weighted_ensemble", fake.selection())), "invalid input: fake device lost");
}

TEST(WeightedEnsemble, SameForecastsOnOneAndEightThreads) {
  auto run = [](std::size_t threads) {
    return parallel::cached_pool(threads).run([] {
      std::vector<WeightedEnsembleMember> members;
      for (int i = 0; i < 12; ++i) {
        ScriptedExpert e;
        // Scales such as 0.1 * (i + 1) and weights such as 1 / 3 have no exact binary form, so a
        // summation order that varied with the threads would be likely to show in the last digits.
        e.scale = 0.1 * (i + 1);
        members.push_back(member("m" + std::to_string(i), e, 1.0 / (i + 1)));
      }
      auto e = validate_weighted_ensemble_members(std::move(members), "cpu").value();
      EXPECT_TRUE(e.fit(frame_of(7)).has_value());
      return e.predict(4).value();
    });
  };
  // The whole results are compared exactly, after a fit and a predict in each pool.
  EXPECT_EQ(run(1), run(8));
}

TEST(WeightedEnsemble, TwoFailingMembersReportTheFirstOnOneAndEightThreads) {
  std::vector<WeightedEnsembleMember> members;
  for (int i = 0; i < 16; ++i) {
    ScriptedExpert e;
    // Both members refuse the seven rows. Their texts carry the index, so the message shows which
    // failure was picked.
    if (i == 5 || i == 13) {
      e.min_rows = 100;
      e.refusal = "member " + std::to_string(i) + " needs more rows";
    }
    members.push_back(member("m" + std::to_string(i), e, 1.0));
  }
  auto e = validate_weighted_ensemble_members(std::move(members), "cpu").value();
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    // The same ensemble is used again for all runs, which works because a failed fit leaves its
    // members as they were.
    for (int repeat = 0; repeat < 50; ++repeat)
      ASSERT_EQ(error_of(pool.run([&] { return e.fit(frame_of(7)); })), "invalid input: member 5 needs more rows")
          << threads << " threads";
  }
}

TEST(EnsembleRows, BuildersAndHelpers) {
  EXPECT_TRUE(ensemble_prediction_rows({}, "m").empty());
  EXPECT_TRUE(ensemble_detail_rows({}, "m").empty());
  std::map<EnsembleKey, std::vector<json::Value>> contributions;
  // The map puts a first although its timestamp is later, so the series id is compared before the
  // timestamp. The key of b has no contributions and still yields a row, with an empty member
  // list.
  contributions[{"b", day(1), 1}] = {};
  contributions[{"a", day(2), 1}] = {json::Value(1.5)};
  auto rows = ensemble_detail_rows(std::move(contributions), "ens");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].series_id, "a");
  EXPECT_EQ(json::write_compact(*rows[1].component_decomposition), "{\"aggregation\":\"weighted_member_contributions\",\"members\":[]}");

  // Later details win a shared key; a prefix id comes first.
  std::vector<ForecastPredictionDetail> details(4);
  // The id a occurs twice with the same key, so four details make three entries, and m3 must
  // replace m2.
  const char* ids[] = {"b", "ab", "a", "a"};
  for (int i = 0; i < 4; ++i) {
    details[i].series_id = ids[i];
    details[i].timestamp = day(1);
    details[i].model = "m" + std::to_string(i);
  }
  auto index = index_details_by_key(details).value();
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.begin()->first.series_id, "a");
  EXPECT_NE(json::write_compact(index.begin()->second).find("\"model\":\"m3\""), std::string::npos);
  EXPECT_EQ(std::next(index.begin())->first.series_id, "ab");

  // Both bounds are multiplied by the weight: 10 and 20 at 0.25 give 2.5 and 5.
  auto scaled = weighted_interval_contributions({{"s", day(1), 1, "m", 0.9, 10, 20}}, 0.25);
  EXPECT_EQ(scaled[0].lower, 2.5);
  EXPECT_EQ(scaled[0].upper, 5.0);

  // The weight belongs to the first value: 4 * 0.25 + 8 * 0.75 = 7.
  EXPECT_EQ(*weighted_blend_value(4, 8, 0.25), 7.0);
  EXPECT_EQ(error_of(weighted_blend_value(kNaN, 8, 0.25)), "invalid input: weighted blend forecast values must be finite");
  const std::vector<double> x{1, 2, 4}, y{0, 0, 1}, w{1, 2, 3};
  // The first argument holds the running sums, and the range takes rows 1 and 2. They add 2 * (2 -
  // 0)^2 = 8 and 3 * (4 - 1)^2 = 27 to the error sum, and 2 + 3 = 5 to the weight sum, giving 36
  // and 6.
  auto sums = weighted_squared_error_sums({1.0, 1.0}, x, y, w, 1, 3);
  EXPECT_EQ(sums, (std::pair<double, double>{1.0 + 2 * 4 + 3 * 9, 1.0 + 5}));
  // Predictions and details are paired up to the end of the shorter list, so three and two give
  // two records.
  auto records = ensemble_prediction_records(std::vector<ForecastPrediction>(3), std::vector<ForecastPredictionDetail>(2));
  EXPECT_EQ(records.size(), 2u);
}

}  // namespace
}  // namespace venlora::forecasting::ensemble
