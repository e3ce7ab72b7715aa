/*
 * Checks how an NHiTSForecaster is created, refitted after a device failure and described as JSON.
 * The training test fits on a fake device, switches that device to failing and compares the
 * network and forecasts with those taken before. Frames come from frame_of(), which lays the
 * values out as daily rows.
 */
#include "neural/forecasting/nhits/nhits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fake_device.hpp"
#include "support/json/write.hpp"

namespace venlora::neural {
namespace {

namespace fc = forecasting;

// The rows carry no covariates. Adding to the day count, not the day of the month, lets a series
// run past the end of January.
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

TEST(NHiTSForecaster, PoolingBoundsAndNetworkWidth) {
  const auto cpu = accelerator::cpu_backend_selection();
  EXPECT_EQ(NHiTSForecaster::create(cpu, 12, 16, 80, 0.01, 0).error().message(),
            "invalid argument: pooling_size must be between 1 and input_size");
  EXPECT_EQ(NHiTSForecaster::create(cpu, 12, 16, 80, 0.01, 13).error().message(),
            "invalid argument: pooling_size must be between 1 and input_size");
  // The learning rate is checked before the pooling.
  EXPECT_EQ(NHiTSForecaster::create(cpu, 12, 16, 80, 0.0, 0).error().message(),
            "invalid argument: learning_rate must be finite and positive");
  // Pooling over the whole input is the upper bound and leaves a single value.
  EXPECT_EQ(NHiTSForecaster::create(cpu, 12, 16, 80, 0.01, 12).value().model.network.input_width(), 1u);
  const auto defaults = NHiTSForecaster::create(cpu, 12, 16, 80, 0.01, 2).value();
  EXPECT_EQ(defaults.model.network.input_width(), 6u);
  // The divisor 6 equals the pooled input width, 12 / 2, not the raw input size.
  EXPECT_EQ(defaults.model.network.hidden_weights.values[0], std::sin(0.031) / 6.0);
  // A last partial pool still counts: 12 / 5 is rounded up to 3.
  EXPECT_EQ(NHiTSForecaster::create(cpu, 12, 16, 80, 0.01, 5).value().model.network.input_width(), 3u);
}

TEST(NHiTSForecaster, AFailedTrainingLeavesThePreviousFit) {
  testing::FakeDevice fake;
  auto model = NHiTSForecaster::create(fake.selection(), 4, 3, 5, 0.01, 2).value();
  std::vector<double> v;
  for (int i = 0; i < 20; ++i) v.push_back(std::cos(0.3 * i));
  ASSERT_TRUE(fit_nhits_model(model, frame_of({{"a", v}})).has_value());
  // Forecast and network are copied while the first fit is intact, because the second fit works on
  // the same object.
  const auto before = predict_nhits_model(model, 2).value();
  const auto network = model.model.network;
  fake.state->fail = true;
  ASSERT_FALSE(fit_nhits_model(model, frame_of({{"z", v}})).has_value());
  // The device must work again before predicting, so that a difference can only come from the
  // model's own state.
  fake.state->fail = false;
  EXPECT_EQ(model.model.network, network);
  EXPECT_EQ(predict_nhits_model(model, 2).value(), before);
}

TEST(NHiTSForecaster, MetadataIsTheConfigurationInKeyOrder) {
  // The selection is written out by hand, so the expected text does not depend on what the machine
  // offers. Keys are in alphabetical order at both levels, with no spaces.
  const accelerator::BackendSelection cpu{"cpu", "cpu", {"cpu"}};
  const auto model = NHiTSForecaster::create(cpu, 12, 16, 80, 0.01, 2).value();
  EXPECT_EQ(json::write_compact(model.run_metadata_json()),
            R"({"backend":{"available":["cpu"],"requested":"cpu","selected":"cpu"},"epochs":80,"hidden_size":16,)"
            R"("input_size":12,"learning_rate":0.01,"model":"nhits","pooling_size":2})");
}

}  // namespace
}  // namespace venlora::neural
