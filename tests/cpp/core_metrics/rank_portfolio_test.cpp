/*
 * Tests the way from asset rows to a scored portfolio and its loss. Actual and predicted returns
 * are ranked into buckets, the predicted bucket selects a calibration row, and the resulting
 * probabilities are scored against the observed bucket. Separately, the highest predictions are
 * bought and the lowest shorted, and the summary joins scores, decisions, sums and hit rates. Many
 * expectations depend on the order of checks and on exact tie rules, down to signed zeros and
 * identifier bytes. The writers are compared as whole strings, also across thread counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "result_text.hpp"
#include "core/metrics/rank_portfolio.hpp"
#include "core/metrics/rank_portfolio_json.hpp"
#include "support/json/reader.hpp"
#include "support/parallel.hpp"

using namespace venlora::core;
using namespace venlora::core::metrics;

namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;
using AssetRows = std::vector<RankAssetRow>;
using Matrix = std::vector<std::vector<double>>;

// Fields are the identifier, the actual return and the predicted return. A beats B on both
// returns, so observed and predicted buckets agree.
const AssetRows kTwo{{"A", 0.02, 0.1}, {"B", -0.01, -0.2}};
// Uniform rows for two buckets: mixing them with uniform changes nothing, so the probabilities are
// one half at whatever shrinkage a test passes.
const Matrix kHalves{{0.5, 0.5}, {0.5, 0.5}};

using venlora::testing::error_or_ok;

struct Expected {
  std::string id;
  PortfolioSide side;
  double weight;
};

// The size assertion guards the indexing below, but it leaves just this helper; the calling test
// carries on. Weights are compared exactly.
void expect_decisions(const std::vector<PortfolioDecision>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].series_id, want[i].id) << i;
    EXPECT_EQ(got[i].side, want[i].side) << i;
    EXPECT_EQ(got[i].weight, want[i].weight) << i;
  }
}

}  // namespace

TEST(RankPortfolio, TwoAssetSummary) {
  // The expected numbers follow by hand. Two assets in two buckets put A in 1 and B in 0. With
  // probabilities of one half the single inner boundary is off by 0.5, so the score is 0.25 for
  // both.
  auto s = rank_portfolio_summary(kTwo, 2, kHalves, 0.0).value();
  ASSERT_EQ(s.assets.size(), 2u);
  EXPECT_EQ(s.assets[0].series_id, "A");
  EXPECT_EQ(s.assets[0].observed_rank_bucket, 1u);
  EXPECT_EQ(s.assets[0].predicted_rank_bucket, 1u);
  EXPECT_EQ(s.assets[1].observed_rank_bucket, 0u);
  for (const auto& a : s.assets) {
    EXPECT_EQ(a.rank_probabilities, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(a.rps, 0.25);
  }
  EXPECT_EQ(s.mean_rps, 0.25);
  EXPECT_EQ(s.asset_count, 2u);
  // One long and one short share a gross exposure of 1, so the weights are 0.5 and -0.5.
  expect_decisions(s.decisions, {{"A", PortfolioSide::Long, 0.5}, {"B", PortfolioSide::Short, -0.5}});
  EXPECT_EQ(s.portfolio.long_count, 1u);
  EXPECT_EQ(s.portfolio.short_count, 1u);
  EXPECT_EQ(s.portfolio.gross_exposure, 1.0);
  EXPECT_EQ(s.portfolio.net_exposure, 0.0);
  EXPECT_EQ(s.portfolio.long_return, 0.5 * 0.02);
  // A short position gains when the asset falls: -0.5 * -0.01 is +0.005.
  EXPECT_EQ(s.portfolio.short_return, -0.5 * -0.01);
  EXPECT_EQ(s.portfolio.net_return, 0.5 * 0.02 + -0.5 * -0.01);
  EXPECT_EQ(s.rank_hit_rates.exact_bucket_rate, 1.0);
  EXPECT_EQ(s.rank_hit_rates.within_one_bucket_rate, 1.0);
  EXPECT_EQ(s.rank_hit_rates.directional_extreme_count, 2u);
  EXPECT_EQ(s.rank_hit_rates.directional_extreme_rate, 1.0);
  // The loss is the negated net return plus the weight times the mean score: -0.015 + 2 * 0.25 =
  // 0.485. A lower value is better.
  EXPECT_NEAR(rank_portfolio_decision_loss(kTwo, 2, kHalves, 0.0, 2.0).value(), 0.485, 1e-15);

  // Here the keys are in alphabetical order at each level, and decision_return repeats the
  // portfolio's net return. Tests that compare this text break on a renamed or moved key.
  EXPECT_EQ(write_rank_portfolio_summary(s),
            R"({"asset_count":2,"assets":[)"
            R"({"actual_return":0.02,"observed_rank_bucket":1,"predicted_rank_bucket":1,"predicted_return":0.1,)"
            R"("rank_probabilities":[0.5,0.5],"rps":0.25,"series_id":"A"},)"
            R"({"actual_return":-0.01,"observed_rank_bucket":0,"predicted_rank_bucket":0,"predicted_return":-0.2,)"
            R"("rank_probabilities":[0.5,0.5],"rps":0.25,"series_id":"B"}],)"
            R"("decision_return":0.015,"decisions":[)"
            R"({"actual_return":0.02,"predicted_return":0.1,"series_id":"A","side":"long","weight":0.5},)"
            R"({"actual_return":-0.01,"predicted_return":-0.2,"series_id":"B","side":"short","weight":-0.5}],)"
            R"("mean_rps":0.25,"portfolio":{"gross_exposure":1.0,"long_count":1,"long_return":0.01,)"
            R"("net_exposure":0.0,"net_return":0.015,"short_count":1,"short_return":0.005},)"
            R"("rank_hit_rates":{"asset_count":2,"directional_extreme_count":2,"directional_extreme_rate":1.0,)"
            R"("exact_bucket_rate":1.0,"within_one_bucket_rate":1.0}})");
}

TEST(RankPortfolio, EmptyInputs) {
  // No rows: nothing else is examined by the scored assets.
  auto none = rank_scored_assets({}, 0, {}, 0.5);
  // A bucket count of 0 and an empty matrix go unnoticed, since there is no row that would need
  // them.
  ASSERT_TRUE(none);
  EXPECT_EQ(write_rank_scored_assets(*none), "[]");

  auto s = rank_portfolio_summary({}, 1, {}, 0.5).value();
  // The mean over no assets is NaN in the record and null in the text, while the portfolio sums
  // and the hit rates are plain zeros.
  EXPECT_TRUE(std::isnan(s.mean_rps));
  EXPECT_EQ(write_rank_portfolio_summary(s),
            R"({"asset_count":0,"assets":[],"decision_return":0.0,"decisions":[],"mean_rps":null,)"
            R"("portfolio":{"gross_exposure":0.0,"long_count":0,"long_return":0.0,"net_exposure":0.0,)"
            R"("net_return":0.0,"short_count":0,"short_return":0.0},)"
            R"("rank_hit_rates":{"asset_count":0,"directional_extreme_count":0,"directional_extreme_rate":0.0,)"
            R"("exact_bucket_rate":0.0,"within_one_bucket_rate":0.0}})");
  // The hit rates still see the bucket count.
  EXPECT_EQ(error_or_ok(rank_portfolio_summary({}, 0, {}, 0.5)), "invalid input: bucket_count must be positive");
  // The summary tolerates the NaN mean, but the loss must be a usable number and so refuses it.
  EXPECT_EQ(error_or_ok(rank_portfolio_decision_loss({}, 1, {}, 0.5, 1.0)),
            "invalid input: rank portfolio rank probability score must be finite");
}

TEST(RankPortfolio, ExtremeDecisions) {
  // Ten rows: k = 2, predictions 0..9 with ids in reverse.
  AssetRows ten;
  // i = 0 gives "j" with prediction 0 and i = 9 gives "a" with prediction 9, so the longs are "a"
  // and "b". Each side holds 10 / 5 = 2 assets at 0.5 / 2 = 0.25. Decisions come out longs first
  // and by identifier within a side, not by prediction.
  for (int i = 0; i < 10; ++i) ten.push_back({std::string(1, static_cast<char>('j' - i)), 0.01 * i, 1.0 * i});
  expect_decisions(extreme_portfolio_decisions(ten).value(), {{"a", PortfolioSide::Long, 0.25},
                                                              {"b", PortfolioSide::Long, 0.25},
                                                              {"i", PortfolioSide::Short, -0.25},
                                                              {"j", PortfolioSide::Short, -0.25}});
  // 4 / 5 is 0 in integers, and the minimum of one per side applies; the middle rows x and y get
  // no decision.
  AssetRows four{{"w", 0, 4}, {"x", 0, 3}, {"y", 0, 2}, {"z", 0, 1}};
  expect_decisions(extreme_portfolio_decisions(four).value(),
                   {{"w", PortfolioSide::Long, 0.5}, {"z", PortfolioSide::Short, -0.5}});
  // One row is both short and long, the long first; its return nets out.
  AssetRows one{{"solo", 0.03, 1.0}};
  auto d = extreme_portfolio_decisions(one).value();
  expect_decisions(d, {{"solo", PortfolioSide::Long, 0.5}, {"solo", PortfolioSide::Short, -0.5}});
  // 0.5 * 0.03 and -0.5 * 0.03 cancel.
  EXPECT_EQ(rank_portfolio_summary(one, 1, Matrix{{1.0}}, 0.5).value().portfolio.net_return, 0.0);
  // Equal predictions are ordered by identifier bytes: "a" is shorted, "b" bought.
  AssetRows tied{{"b", 0.1, 0.0}, {"a", 0.2, 0.0}};
  expect_decisions(extreme_portfolio_decisions(tied).value(),
                   {{"b", PortfolioSide::Long, 0.5}, {"a", PortfolioSide::Short, -0.5}});
  // -0 predicts below +0; byte order puts a prefix first and compares bytes unsigned.
  AssetRows zeros{{"p", 0.0, 0.0}, {"q", 0.0, -0.0}};
  // The two predictions compare equal, so a plain < would fall through to the identifiers and
  // short "p" instead of "q".
  expect_decisions(extreme_portfolio_decisions(zeros).value(),
                   {{"p", PortfolioSide::Long, 0.5}, {"q", PortfolioSide::Short, -0.5}});
  AssetRows bytes{{"\xc3\xa9", 0.0, 1.0}, {"ab", 0.0, 1.0}, {"a", 0.0, 1.0}};
  // The byte 0xC3 is 195 when unsigned and ranks above "a". Read as a signed char it would be
  // negative, sort first and be shorted.
  expect_decisions(extreme_portfolio_decisions(bytes).value(),
                   {{"\xc3\xa9", PortfolioSide::Long, 0.5}, {"a", PortfolioSide::Short, -0.5}});
}

// Scoring and portfolio building check the same row rules under their own wording. The summary
// reports the scoring message, which shows that scoring runs first. The matrix passed is valid, so
// the rows are the sole reason for a refusal.
TEST(RankPortfolio, RowRefusalsNameTheOperation) {
  struct Case {
    AssetRows rows;
    const char* scored;
    const char* portfolio;
  };
  const char* scored_id = "invalid input: rank portfolio rank-scored asset ids must be non-empty";
  const char* scored_ret = "invalid input: rank portfolio rank-scored asset returns must be finite";
  const char* port_id = "invalid input: rank portfolio portfolio asset ids must be non-empty";
  const char* port_ret = "invalid input: rank portfolio portfolio asset returns must be finite";
  const std::vector<Case> cases = {
      {{{"A", 0, 0}, {"   ", 0, 0}}, scored_id, port_id},
      {{{"\xe3\x80\x80\t\xc2\xa0", 0, 0}}, scored_id, port_id},  // ideographic space, tab, no-break space
      {{{"", 0, 0}}, scored_id, port_id},
      {{{"A", kNaN, 0}, {"", 0, 0}}, scored_ret, port_ret},  // rows are checked one after the other
      {{{"A", 0, kInf}}, scored_ret, port_ret},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_or_ok(rank_scored_assets(c.rows, 2, kHalves, 0.5)), c.scored);
    EXPECT_EQ(error_or_ok(extreme_portfolio_decisions(c.rows)), c.portfolio);
    EXPECT_EQ(error_or_ok(rank_portfolio_summary(c.rows, 2, kHalves, 0.5)), c.scored);
  }
  // Surrounding white space passes and is kept.
  AssetRows padded{{" A ", 0.1, 0.2}, {"B", 0.0, 0.1}};
  // Trimming serves the check alone; the identifier is handed on unchanged to both results.
  auto scored = rank_scored_assets(padded, 2, kHalves, 0.5).value();
  EXPECT_EQ(scored[0].series_id, " A ");
  EXPECT_EQ(extreme_portfolio_decisions(padded).value()[0].series_id, " A ");
}

TEST(RankPortfolio, CalibrationRowsOnlyMatterForTheirBucket) {
  // Two assets in four buckets fall into buckets 0 and 2; rows 1 and 3 are never read.
  AssetRows two_rows{{"A", 0.1, 0.3}, {"B", 0.2, 0.1}};
  // Ranks 0 and 1 in four buckets give 0 * 4 / 2 = 0 and 1 * 4 / 2 = 2. Full shrinkage returns the
  // selected row unmixed, so it can be compared directly.
  Matrix rows{{0.25, 0.25, 0.25, 0.25}, {kNaN}, {0.1, 0.1, 0.3, 0.5}, {}};
  auto s = rank_scored_assets(two_rows, 4, rows, 1.0);
  ASSERT_TRUE(s) << s.error().message();
  const auto& a = (*s)[0];
  EXPECT_EQ(a.predicted_rank_bucket, 2u);
  EXPECT_EQ(a.observed_rank_bucket, 0u);
  EXPECT_EQ(a.rank_probabilities, rows[2]);
  // Cumulative 0.1, 0.2, 0.5 against an observation in bucket 0.
  EXPECT_NEAR(a.rps, (0.9 * 0.9 + 0.8 * 0.8 + 0.5 * 0.5) / 3, 1e-15);
  const auto& b = (*s)[1];
  EXPECT_EQ(b.predicted_rank_bucket, 0u);
  EXPECT_EQ(b.observed_rank_bucket, 2u);
  // Cumulative 0.25, 0.5, 0.75 against an observation in bucket 2 leaves gaps of 0.25, 0.5 and
  // 0.25.
  EXPECT_NEAR(b.rps, (0.25 * 0.25 + 0.5 * 0.5 + 0.25 * 0.25) / 3, 1e-15);
  // Breaking a row that an asset reads surfaces its error.
  rows[0] = {0.5, 0.5};
  EXPECT_EQ(error_or_ok(rank_scored_assets(two_rows, 4, rows, 1.0)),
            "invalid input: calibration probability columns must match bucket_count");
}

TEST(PortfolioSummary, SumsAndRefusals) {
  // Fields are side, weight, actual return and predicted return.
  std::vector<PortfolioPosition> p{{PortfolioSide::Long, 0.5, 0.02, 0.1}, {PortfolioSide::Short, -0.5, -0.01, -0.2},
                                   {PortfolioSide::Long, -0.25, 0.04, 0.0}};
  auto s = portfolio_summary(p).value();
  EXPECT_EQ(s.long_count, 2u);
  EXPECT_EQ(s.short_count, 1u);
  // Gross exposure adds the sizes of the weights and net exposure their signed values, so the
  // negative long adds 0.25 to one and takes it from the other.
  EXPECT_EQ(s.gross_exposure, 0.5 + 0.5 + 0.25);
  EXPECT_EQ(s.net_exposure, 0.5 + -0.5 + -0.25);
  EXPECT_EQ(s.long_return, 0.02 * 0.5 + 0.04 * -0.25);  // a long with a negative weight keeps its sign
  EXPECT_EQ(s.short_return, -0.01 * -0.5);
  EXPECT_EQ(s.net_return, s.short_return + s.long_return);
  const char* msg = "invalid input: rank portfolio decision weights and returns must be finite";
  // One non-finite number per case, in the weight, the actual and the predicted return in turn.
  // The predicted return enters none of the sums above, yet it must be finite too.
  for (auto bad : {PortfolioPosition{PortfolioSide::Long, kNaN, 0, 0},
                   PortfolioPosition{PortfolioSide::Short, 0, kInf, 0},
                   PortfolioPosition{PortfolioSide::Long, 0, 0, -kInf}}) {
    // The bad position is appended after three good ones, so the check has to reach the end of the
    // list.
    auto q = p;
    q.push_back(bad);
    EXPECT_EQ(error_or_ok(portfolio_summary(q)), msg);
  }
}

TEST(RankPortfolioDecisionLoss, ChecksInOrder) {
  const char* weight = "invalid input: rank portfolio RPS tie-break weight must be finite and non-negative";
  AssetRows bad_rows{{"", kNaN, 0}};
  // The weight is checked before any row.
  for (double w : {-1.0, kNaN, kInf})
    EXPECT_EQ(error_or_ok(rank_portfolio_decision_loss(bad_rows, 2, {}, 0.5, w)), weight);
  // Negative zero is an acceptable weight, so the call gets past that check and fails on the empty
  // identifier instead.
  EXPECT_EQ(error_or_ok(rank_portfolio_decision_loss(bad_rows, 2, {}, 0.5, -0.0)),
            "invalid input: rank portfolio rank-scored asset ids must be non-empty");
  // With a weight of zero the loss is just the negated net return.
  EXPECT_EQ(rank_portfolio_decision_loss(kTwo, 2, kHalves, 0.0, -0.0).value(), -(0.5 * 0.02 + -0.5 * -0.01));
  // Gross exposure 1 keeps the net return within the largest finite return.
  AssetRows huge{{"A", 1.7e308, 1.0}, {"B", -1.7e308, 0.0}};
  // 0.5 * 1.7e308 is added twice and stays below the largest double, about 1.798e308. Adding the
  // returns before weighting them would overflow to infinity.
  EXPECT_EQ(rank_portfolio_decision_loss(huge, 2, kHalves, 0.0, 0.0).value(), -1.7e308);
  // Calibration errors pass through from the first asset that reads the bad row.
  EXPECT_EQ(error_or_ok(rank_portfolio_decision_loss(kTwo, 2, Matrix{{0.5, 0.5}, {0.7, 0.7}}, 0.5, 1.0)),
            "invalid input: calibration probability rows must sum to 1");
}

TEST(RankPortfolio, ProbabilityVectorsBeyondTheBoundAreRefused) {
  AssetRows rows{{"A", 0.1, 0.2}, {"B", 0.0, 0.1}};
  // 2^40 buckets for two assets make 2^41 values against a limit of 2^28. The matrix is empty, so
  // the size must be refused before the matrix is looked at, and above all before memory is
  // requested.
  EXPECT_EQ(error_or_ok(rank_scored_assets(rows, std::uint64_t{1} << 40, {}, 0.5)),
            "invalid input: rank portfolio probabilities of 2 assets by 1099511627776 buckets exceed the supported "
            "maximum of 268435456 values");
}

TEST(RankPortfolio, ExtremeDecisionsMatchAFullStableSortWithTies) {
  std::mt19937_64 rng(5);
  // The sizes cover one row on both sides, the step from one to two per side between 9 and 10, and
  // larger groups such as 57 / 5 = 11.
  for (std::size_t n : {1u, 2u, 3u, 9u, 10u, 11u, 57u, 1000u}) {
    AssetRows rows(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Few distinct predictions, repeated identifiers, signed zeros.
      const double p = static_cast<double>(static_cast<int>(rng() % 5) - 2) * 0.5;
      // The position stored as the actual return marks the row, because identifiers repeat and
      // could not tell tied rows apart. Identifiers are one or two equal letters from "a" to "c".
      rows[i] = {std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 3)), static_cast<double>(i),
                 p == 0.0 && (rng() & 1) ? -0.0 : p};
    }
    // The definition: stable sort by (prediction under the total order, identifier bytes), shorts from the
    // front, longs from the back, then a stable sort by (side, identifier).
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Rows equal in prediction, sign and identifier must keep their input order, so the sort has
    // to be stable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const double pa = rows[a].predicted_return, pb = rows[b].predicted_return;
      if (pa != pb) return pa < pb;
      if (std::signbit(pa) != std::signbit(pb)) return std::signbit(pa);
      return rows[a].series_id < rows[b].series_id;
    });
    const std::size_t k = std::max<std::size_t>(n / 5, 1);
    std::vector<std::pair<PortfolioSide, std::size_t>> want;
    for (std::size_t i = 0; i < k; ++i) want.push_back({PortfolioSide::Short, order[i]});
    // Longs are taken from the back, so of two fully tied rows the later one is listed first. The
    // stable sort below keeps that order within equal identifiers.
    for (std::size_t i = 0; i < k; ++i) want.push_back({PortfolioSide::Long, order[n - 1 - i]});
    std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
      // Longs come first through the order of the enumerators; the library's output is expected in
      // that same order.
      if (a.first != b.first) return a.first < b.first;
      return rows[a.second].series_id < rows[b.second].series_id;
    });
    auto got = extreme_portfolio_decisions(rows).value();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].side, want[i].first) << "n=" << n << " i=" << i;
      // The actual return is the row's position: it names the very row chosen.
      EXPECT_EQ(got[i].actual_return, static_cast<double>(want[i].second)) << "n=" << n << " i=" << i;
    }
  }
}

TEST(RankPortfolio, TextIsTheSameOnOneAndEightThreads) {
  // Enough assets for several pieces of text, with a non-finite probability written as null.
  const std::size_t n = 2500;
  // Fields are the identifier, actual and predicted return, observed and predicted bucket,
  // probabilities and score. The NaN is planted in asset 1700 alone.
  std::vector<RankScoredAsset> assets(n);
  for (std::size_t i = 0; i < n; ++i)
    assets[i] = {"id" + std::to_string(i), 0.001 * static_cast<double>(i), -0.5, i % 3, 2,
                 {0.25, i == 1700 ? kNaN : 0.75}, 0.125};
  // The writer runs inside the pool, so splitting the work must not show in the text: no missing
  // or doubled comma and no piece out of order.
  const std::string one = venlora::parallel::Pool(1).run([&] { return write_rank_scored_assets(assets); });
  const std::string eight = venlora::parallel::Pool(8).run([&] { return write_rank_scored_assets(assets); });
  EXPECT_EQ(one, eight);
  // Equal texts could still be wrong in the same way, so one of them is parsed and sampled at the
  // first and last asset, two neighbours and the asset with the NaN.
  auto parsed = venlora::json::parse_value_text(one);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), n);
  for (std::size_t i : {0u, 1023u, 1024u, 1700u, 2499u}) {
    const auto& row = parsed->as_array()[i];
    EXPECT_EQ(row.find("series_id")->as_string(), "id" + std::to_string(i));
    EXPECT_EQ(row.find("observed_rank_bucket")->as_u64(), i % 3);
    EXPECT_EQ(row.find("rank_probabilities")->as_array()[1].is_null(), i == 1700);
  }
}

// 0.0 and -0.0 are equal under == and NaN is not equal to itself. Reusing text for numbers that
// merely compare equal would lose a sign, for example between "a" and "b", whose zeros are
// swapped. Asset "c" repeats the probabilities and score of "a" after "b" came between them.
TEST(RankPortfolio, RepeatedNumbersKeepTheirOwnText) {
  // Signed zeros, NaN and values that recur from asset to asset each keep their own text.
  std::vector<RankScoredAsset> assets{
      {"a", 0.0, -0.0, 0, 1, {0.0, -0.0, 0.25}, -0.0},
      {"b", -0.0, 0.0, 1, 0, {-0.0, 0.0, kNaN}, 0.0},
      {"c", 1e-7, 1e16, 2, 2, {0.0, -0.0, 0.25}, -0.0},
  };
  EXPECT_EQ(write_rank_scored_assets(assets),
            R"([{"actual_return":0.0,"observed_rank_bucket":0,"predicted_rank_bucket":1,"predicted_return":-0.0,)"
            R"("rank_probabilities":[0.0,-0.0,0.25],"rps":-0.0,"series_id":"a"},)"
            R"({"actual_return":-0.0,"observed_rank_bucket":1,"predicted_rank_bucket":0,"predicted_return":0.0,)"
            R"("rank_probabilities":[-0.0,0.0,null],"rps":0.0,"series_id":"b"},)"
            R"({"actual_return":1e-7,"observed_rank_bucket":2,"predicted_rank_bucket":2,"predicted_return":1e+16,)"
            R"("rank_probabilities":[0.0,-0.0,0.25],"rps":-0.0,"series_id":"c"}])");
}
