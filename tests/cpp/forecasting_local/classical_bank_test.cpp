// The classical expert bank: roster checks, eligibility and ranking.
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/local/bank/classical_bank.hpp"
#include "local_test_util.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting::local {
namespace {

using local_test::error_of;
using local_test::frame_of;
using namespace experts;

// Gives each scored expert as compact JSON, in the order of the fitted score list, so whole
// rosters compare as plain strings. It reads bank.fitted directly, so the bank must have been
// fitted successfully first.
std::vector<std::string> scored(const ClassicalExpertBank& bank) {
  std::vector<std::string> out;
  for (const auto& s : bank.fitted->scores) out.push_back(json::write_compact(expert_json(s.expert)));
  return out;
}

TEST(ClassicalBank, ConfigurationChecksInOrder) {
  // The first three rows peel off one fault at a time: no experts, window 0 and seasonality 0
  // together report the empty roster; with an expert added the window is reported; with window 1
  // only the seasonality is left. The row with parameters {0, 0} does the same inside one expert,
  // where season_length is checked before the window count.
  struct Case {
    std::vector<ClassicalExpertConfig> experts;
    std::optional<std::uint64_t> window;
    ClassicalValidationObjective objective;
    std::string message;
  } cases[] = {
      {{}, 0, {0}, "invalid input: classical expert bank requires at least one expert"},
      {{Naive{}}, 0, {0}, "invalid input: validation_window must be positive when provided"},
      {{Naive{}}, 1, {0}, "invalid input: smape_mase_average seasonality must be positive"},
      {{Naive{}, WindowAverage{3}, WindowAverage{3}}, std::nullopt, {},
       "invalid input: classical expert bank contains duplicate expert window_average at index 2"},
      {{Naive{}, SeasonalNaive{0}}, std::nullopt, {},
       "invalid input: classical expert seasonal_naive at index 1 is invalid: invalid input: season_length must be positive"},
      {{SeasonalWindowAverage{0, 0}}, std::nullopt, {},
       "invalid input: classical expert seasonal_window_average at index 0 is invalid: invalid input: season_length must be "
       "positive"},
      {{OptimizedTheta{1}}, std::nullopt, {},
       "invalid input: classical expert optimized_theta at index 0 is invalid: invalid input: season_length must be greater "
       "than 1 for theta seasonality"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_classical_bank_config(c.experts, c.window, c.objective)), c.message);
  // NaN parameters never compare equal, so they are not duplicates of each other.
  EXPECT_FALSE(experts_equal(Theta{NAN, 0.2}, Theta{NAN, 0.2}));
  // Absent parameters do compare equal, unlike NaN ones, so two default OptimizedTheta entries
  // count as the same expert, while giving one of them a season makes them differ.
  EXPECT_TRUE(experts_equal(OptimizedTheta{}, OptimizedTheta{}));
  EXPECT_FALSE(experts_equal(OptimizedTheta{}, OptimizedTheta{2}));
  EXPECT_EQ(model_name(build_forecaster(SeasonalEts{0.3, 0.1, 0.1, 4}).value()), "ets");
  // The roster size depends on the season length: 12 yields seven more experts than 1.
  EXPECT_EQ(autostats_roster(1).size(), 13u);
  EXPECT_EQ(autostats_roster(12).size(), 20u);
}

TEST(ClassicalBank, MinimumRowsDecideEligibility) {
  // Window 2 and a shortest series of 7 rows: 5 training rows.
  auto bank = validate_classical_bank_config({SeasonalNaive{5}, SeasonalNaive{6}, AutoEts{2}, AutoEts{3}}, 2, {}).value();
  // Series a, with 7 rows, sets the limit for the whole bank even though b has 12.
  // SeasonalNaive{5} just fits into the 5 training rows and SeasonalNaive{6} does not; likewise
  // AutoEts{2} stays and AutoEts{3} is left out.
  std::vector<double> a, b;
  for (int t = 0; t < 7; ++t) a.push_back(10.0 + (t % 5));
  for (int t = 0; t < 12; ++t) b.push_back(20.0 + std::sin(t));
  ASSERT_TRUE(bank.fit(frame_of({{"a", a}, {"b", b}})).has_value());
  auto names = scored(bank);
  // The score list is ranked by loss, which is not the subject here, so the names are sorted to
  // compare membership alone.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"{\"model\":\"auto_ets\",\"season_length\":2}",
                                             "{\"model\":\"seasonal_naive\",\"season_length\":5}"}));
  // 2^40 x 2^40 is 2^80, and twice 2^63 is 2^64; neither fits in 64 bits. The answer must be no
  // minimum at all, since a wrapped product would look like a tiny, easily met requirement.
  EXPECT_EQ(expert_minimum_rows(SeasonalWindowAverage{1ull << 40, 1ull << 40}), std::nullopt);
  EXPECT_EQ(expert_minimum_rows(AutoEts{1ull << 63}), std::nullopt);
}

TEST(ClassicalBank, EqualLossesGoByTieRankThenName) {
  // A constant series: every one of these forecasts it exactly.
  auto bank = validate_classical_bank_config({OptimizedTheta{}, AutoEts{2}, WindowAverage{3}, WindowAverage{2}, Theta{2.0, 0.5},
                                              Naive{}},
                                             std::nullopt, {})
                  .value();
  // The roster above is listed in an order that differs from the expected ranking, so the ranking
  // has to come from the tie rules.
  ASSERT_TRUE(bank.fit(frame_of({{"s", std::vector<double>(20, 4.0)}})).has_value());
  std::vector<std::string> models;
  for (const auto& s : bank.fitted->scores) {
    // The comparison with zero is exact: a rounding error in one model would break the tie and let
    // the loss decide the order.
    EXPECT_EQ(s.validation_loss, 0.0) << expert_name(s.expert);
    models.push_back(std::string(expert_name(s.expert)));
  }
  EXPECT_EQ(models, (std::vector<std::string>{"naive", "window_average", "window_average", "theta", "auto_ets",
                                                "optimized_theta"}));
  // Both window averages share rank and name. The one with window 3 was listed before the one with
  // window 2 and stays ahead of it.
  EXPECT_EQ(json::write_compact(expert_json(bank.fitted->scores[1].expert)), "{\"model\":\"window_average\",\"window_size\":3}");
}

// The bank is the automatic forecaster's "classical_expert_bank" candidate.
TEST(ClassicalBank, AsForecastExpert) {
  auto bank = validate_classical_bank_config({Naive{}, WindowAverage{2}}, 2, {}).value();
  // The wrapper is made before either fit, and wrapper and bank are then fitted separately on the
  // same frame. Equal metadata and predictions show that the wrapper forwards to the bank's own
  // behaviour.
  ForecastExpert held(bank);
  EXPECT_EQ(held.model_name(), "classical_expert_bank");
  auto frame = frame_of({{"s", {1, 2, 3, 4, 5, 6}}});
  ASSERT_TRUE(held.fit(frame).has_value());
  ASSERT_TRUE(bank.fit(frame).has_value());
  EXPECT_EQ(json::write_compact(held.metadata_json()), json::write_compact(bank.metadata_json()));
  EXPECT_EQ(held.predict(2).value().predictions, bank.predict(2).value().predictions);
}

}  // namespace
}  // namespace venlora::forecasting::local
