/*
 * Tests the N-BEATS forecaster through its whole cycle: creation with checked settings, fitting on
 * a frame of daily series, and multi-step prediction. A FakeDevice stands in for the accelerator
 * where a test has to count trainings or make one fail. Fitted state lives inside the model
 * object, so several tests compare it or its forecasts around a call.
 */
#include "neural/forecasting/nbeats/nbeats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fake_device.hpp"

namespace venlora::neural {
namespace {

namespace fc = forecasting;

// Gives each series consecutive days from 2024-01-01, one row per value, so the dates have no
// gaps.
fc::ForecastFrame frame_of(const std::map<std::string, std::vector<double>>& series) {
  std::vector<fc::ForecastRow> rows;
  for (const auto& [id, values] : series)
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto t = fc::Timestamp::from_parts(2024, 1, 1).value();
      t.days += static_cast<int>(i);
      rows.push_back(fc::ForecastRow{id, t, values[i], {}});
    }
  return fc::ForecastFrame::from_rows(std::move(rows), fc::ForecastFrequency::daily()).value();
}

// A sine around 10 with amplitude 1; the phase makes series differ while sharing level and spread.
std::vector<double> wave(std::size_t n, double phase) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(10.0 + std::sin(0.4 * static_cast<double>(i) + phase));
  return v;
}

TEST(NBeatsForecaster, SettingsAreCheckedInOrder) {
  const auto cpu = accelerator::cpu_backend_selection();
  struct Case {
    std::uint64_t input, hidden, epochs;
    double lr;
    const char* text;
  };
  // The first four cases repair one setting at a time while the later ones stay invalid, so each
  // message proves which check runs first. The rest cover a negative, a NaN and an infinite rate;
  // NaN fails ordinary comparisons, so a plain test for rate <= 0 would let it through.
  const Case cases[] = {
      {0, 0, 0, 0.0, "invalid argument: input_size must be positive"},
      {1, 0, 0, 0.0, "invalid argument: hidden_size must be positive"},
      {1, 1, 0, 0.0, "invalid argument: epochs must be positive"},
      {1, 1, 1, 0.0, "invalid argument: learning_rate must be finite and positive"},
      {1, 1, 1, -0.01, "invalid argument: learning_rate must be finite and positive"},
      {1, 1, 1, std::numeric_limits<double>::quiet_NaN(), "invalid argument: learning_rate must be finite and positive"},
      {1, 1, 1, std::numeric_limits<double>::infinity(), "invalid argument: learning_rate must be finite and positive"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NBeatsForecaster::create(cpu, c.input, c.hidden, c.epochs, c.lr).error().message(), c.text);
  // 5e-324 is the smallest positive double, so there is no lower limit on the rate beyond being
  // above zero.
  EXPECT_TRUE(NBeatsForecaster::create(cpu, 1, 1, 1, 5e-324).has_value());
}

TEST(NBeatsForecaster, AFailedTrainingLeavesThePreviousFit) {
  testing::FakeDevice fake;
  auto model = NBeatsForecaster::create(fake.selection(), 4, 3, 5, 0.01).value();
  ASSERT_TRUE(fit_nbeats_model(model, frame_of({{"a", wave(30, 0.0)}, {"b", wave(30, 1.0)}})).has_value());
  // Two series but one training call: a single network is shared by the whole frame.
  EXPECT_EQ(fake.state->tanh_mlp_calls.load(), 1);
  const auto before = predict_nbeats_model(model, 3).value();
  const auto network = model.model.network;
  // From here on the device's training reports an error, while the model still holds its first
  // fit.
  fake.state->fail = true;
  auto failed = fit_nbeats_model(model, frame_of({{"c", wave(40, 2.0)}}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid input: invalid argument: fake device lost");
  fake.state->fail = false;
  // Network, tails and forecasts must all be the earlier ones. A fit may therefore store its
  // results only after training has succeeded, or the model would mix old and new state.
  EXPECT_EQ(model.model.network, network);
  EXPECT_EQ(model.model.fitted->value_tails.count("c"), 0u);
  EXPECT_EQ(predict_nbeats_model(model, 3).value(), before);
}

TEST(NBeatsForecaster, ConstantSeriesForecastTheirValue) {
  auto model = NBeatsForecaster::create(accelerator::cpu_backend_selection(), 3, 4, 10, 0.01).value();
  ASSERT_TRUE(fit_nbeats_model(model, frame_of({{"a", std::vector<double>(8, 5.0)}, {"b", std::vector<double>(6, 5.0)}}))
                  .has_value());
  // A constant series has no spread, so the scale falls to its floor of 1e-12 instead of a zero
  // that would be divided by.
  EXPECT_EQ(model.model.fitted->scaler.scale, 1e-12);
  const auto result = predict_nbeats_model(model, 4).value();
  // Two series times four steps.
  ASSERT_EQ(result.predictions.size(), 8u);
  for (const auto& p : result.predictions) {
    // Exact equality works because the network output is multiplied by 1e-12 on the way back:
    // anything below roughly 4e-4 is lost in rounding at 5.0.
    EXPECT_EQ(p.mean, 5.0);
    EXPECT_EQ(p.model, "nbeats");
  }
}

TEST(NBeatsForecaster, HorizonChecksComeFirstAndHugeHorizonsAreRefused) {
  auto model = NBeatsForecaster::create(accelerator::cpu_backend_selection(), 2, 2, 1, 0.01).value();
  // The model is also unfitted here, so the horizon message shows that check comes first.
  EXPECT_EQ(predict_nbeats_model(model, 0).error().message(), "invalid input: forecast horizon must be positive");
  EXPECT_EQ(predict_nbeats_model(model, 1).error().message(),
            "invalid input: NBeatsForecaster must be fit before predict");
  ASSERT_TRUE(fit_nbeats_model(model, frame_of({{"a", wave(6, 0.0)}})).has_value());
  // 2^31 is one more than a signed 32-bit integer can hold, and it is refused even after a
  // successful fit.
  EXPECT_EQ(predict_nbeats_model(model, 2147483648ull).error().message(),
            "invalid input: forecast horizon is too large");
}

}  // namespace
}  // namespace venlora::neural
