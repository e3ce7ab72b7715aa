/*
 * Covers sets of quantile models from fitting through prediction to saving. Fitting trains one
 * model per level; prediction raises a value to the running maximum over the levels before it,
 * whether the scores come from the CPU or from one dense layer on a device. The JSON functions
 * then write and read the set. Where no training is needed, constant_model supplies models whose
 * scores can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "fake_device.hpp"
#include "booster_test_data.hpp"
#include "tree_builders.hpp"
#include "core/booster/quantile_set.hpp"
#include "core/booster/quantile_set_json.hpp"
#include "core/booster/model_json.hpp"
#include "support/parallel.hpp"

using namespace venlora::core;
using venlora::testing::FakeDevice;

namespace {

// std::get throws if the error is of another kind, so a use of this also checks the kind. The text
// lacks the "invalid input: " prefix that message() puts in front.
std::string invalid_input_message(const CoreError& e) { return std::get<InvalidInput>(e.value).message; }

BoosterConfig small_config(std::uint64_t trees = 10) {
  BoosterConfig c;
  c.n_estimators = trees;
  c.learning_rate = 0.2;
  c.tree.max_depth = 3;
  c.tree.min_samples_leaf = 5;
  return c;
}

using venlora::testing::leaf;

// A model of `trees` constant trees on one feature, predicting init + the leaves.
Model constant_model(double init, std::size_t trees, double leaf_value) {
  // Rows with x <= 0 go left and score init + trees x leaf_value, the others init - trees x
  // leaf_value. With 0.5, 10 and 0.25 that is 3.0 and -2.0; with a leaf_value of 0 the score is
  // init for both sides.
  Model m;
  m.init_prediction = init;
  m.learning_rate = 1.0;
  m.feature_count = 1;
  for (std::size_t t = 0; t < trees; ++t)
    m.trees.push_back(Tree{Node{Branch{Split{AxisSplit{0, 0.0, true}}, venlora::core::Box<Node>(leaf(leaf_value)),
                                       venlora::core::Box<Node>(leaf(-leaf_value)), 0.0, 2.0}}});
  return m;
}

}  // namespace

TEST(QuantileSet, HelpersByHand) {
  struct Name {
    double level;
    const char* name;
  };
  // Names round to three decimals, so different levels can share one, as 0.9995 and 0.9999 do; a
  // name does not identify a level.
  for (const Name& n : {Name{0.5, "quantile_0.500"}, Name{0.05, "quantile_0.050"}, Name{0.1, "quantile_0.100"},
                        Name{0.9995, "quantile_1.000"}, Name{0.9999, "quantile_1.000"}})
    EXPECT_EQ(quantile_target_name(n.level), n.name);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Pairing {
    std::vector<double> levels, values;
    std::string message;
  };
  // The second case has both a NaN and too few values, and the NaN is reported, so that check
  // precedes the length check. Two empty lists agree in length and are still refused.
  const Pairing pairings[] = {
      {{0.1, 0.5, 0.9}, {1.0, 2.0}, "quantiles and values must have the same length"},
      {{0.1, 0.5, 0.9}, {1.0, nan}, "values must contain only finite values"},
      {{0.5, 0.5}, {1.0, 2.0}, "quantiles must be strictly increasing"},
      {{}, {}, "quantiles must contain at least one level"},
      {{0.0, 0.5}, {1.0, 2.0}, "quantile must be finite and in (0, 1)"},
  };
  for (const Pairing& p : pairings) {
    auto got = build_quantile_prediction(p.levels, p.values);
    ASSERT_FALSE(got);
    EXPECT_EQ(invalid_input_message(got.error()), p.message);
  }
  auto ok = build_quantile_prediction({0.1, 0.9}, {1.0, 2.0});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->values, (std::vector<double>{1.0, 2.0}));

  // The outer index is the model and the inner one the row, so row 1 picks the second entry of
  // each list.
  std::vector<std::vector<double>> per_model{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  EXPECT_EQ(gather_row_values(per_model, 1), (std::vector<double>{2.0, 4.0, 6.0}));
  // Half of a probability is kept and half of the uniform share 1/3 is added: 0.7 becomes 0.35 +
  // 0.1667 = 0.5167. The three results still sum to 1.
  auto shrunk = shrink_bucket_probabilities(std::vector<double>{0.7, 0.2, 0.1}, 0.5, 3);
  EXPECT_NEAR(shrunk[0], 0.5 * 0.7 + 0.5 / 3.0, 1e-15);
  EXPECT_NEAR(shrunk[1], 0.5 * 0.2 + 0.5 / 3.0, 1e-15);
  EXPECT_NEAR(shrunk[2], 0.5 * 0.1 + 0.5 / 3.0, 1e-15);
}

TEST(QuantileSet, FitChecksInOrder) {
  auto data = venlora::testing::make_regression(60, 3, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> short_y(data.y.begin(), data.y.end() - 1);
  std::vector<double> nan_y = data.y;
  nan_y[3] = nan;
  struct Case {
    std::vector<double> levels;
    const std::vector<double>* y;
    const char* backend;
    std::string message;
  };
  // Each case carries a second fault that must stay unreported: bad levels come with a y that is
  // one entry short, and a bad y comes with an unknown backend. This fixes the order as levels,
  // targets, backend.
  const Case cases[] = {
      {{}, &short_y, "cpu", "quantiles must contain at least one level"},
      {{0.5, 1.0}, &short_y, "cpu", "quantile must be finite and in (0, 1)"},
      {{0.5, 0.5}, &short_y, "cpu", "quantiles must be strictly increasing"},
      {{0.5}, &short_y, "nope", "X row count must match y length"},
      {{0.5}, &nan_y, "nope", "targets must be finite"},
  };
  for (const Case& c : cases) {
    auto got = fit_quantile_set(small_config(), c.levels, c.backend, data.x, *c.y, std::nullopt);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(invalid_input_message(got.error()), c.message);
  }
  // An unknown backend is refused by the selection, before any model is fitted.
  auto unknown = fit_quantile_set(small_config(), std::vector<double>{0.5}, "nope", data.x, data.y, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_NE(invalid_input_message(unknown.error()).find("nope"), std::string::npos);
}

TEST(QuantileSet, FitsOneModelPerLevelThreadsAgree) {
  auto data = venlora::testing::make_regression(400, 3, 2);
  const std::vector<double> levels{0.1, 0.5, 0.9};
  auto fit_on = [&](std::size_t threads) {
    return venlora::parallel::cached_pool(threads).run(
        [&] { return fit_quantile_set(small_config(), levels, "cpu", data.x, data.y, std::nullopt); });
  };
  auto one = fit_on(1), eight = fit_on(8);
  ASSERT_TRUE(one && eight);
  ASSERT_EQ(one->models.size(), 3u);
  EXPECT_EQ(one->models[0].target_name, "quantile_0.100");
  EXPECT_EQ(one->models[1].target_name, "quantile_0.500");
  EXPECT_EQ(one->models[2].target_name, "quantile_0.900");
  ASSERT_TRUE(one->backend);
  EXPECT_EQ(one->backend->selected, "cpu");
  // Equal text means that the thread count changed nothing that is saved.
  EXPECT_EQ(write_quantile_regressor_set(*one), write_quantile_regressor_set(*eight));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* loss = std::get_if<QuantileLossConfig>(&one->models[i].training_config->config.loss.value);
    ASSERT_TRUE(loss);
    // The loss keeps the level unrounded, whereas the target name has three decimals.
    EXPECT_EQ(loss->alpha, levels[i]);
  }
  auto rows = predict_quantiles(*one, data.x);
  ASSERT_TRUE(rows);
  // Each level's model predicts as it does alone; the running maximum orders them.
  std::vector<std::vector<double>> alone;
  for (const Model& m : one->models) alone.push_back(*predict_dataset(m.ensemble_view(), data.x));
  for (std::size_t r = 0; r < rows->size(); ++r) {
    double running = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < 3; ++j) {
      // Separately fitted models may cross, so a lower value is lifted: outputs 1.0, 0.8, 1.2
      // become 1.0, 1.0, 1.2.
      running = std::max(running, alone[j][r]);
      EXPECT_EQ((*rows)[r].values[j], running);
    }
    EXPECT_EQ((*rows)[r].quantiles, levels);
  }
}

TEST(QuantileSet, RunningMaximumAndWidthChecks) {
  QuantileRegressorSet set;
  set.quantiles = {0.5, 0.9};
  // Zero leaves reduce the models to their initial predictions, 2.0 and 1.0, which cross on
  // purpose.
  set.models.push_back(constant_model(2.0, 1, 0.0));
  set.models.push_back(constant_model(1.0, 1, 0.0));
  auto x = *Dataset::from_row_major(2, 1, {0.0, 1.0});
  auto rows = predict_quantiles(set, x);
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) EXPECT_EQ(row.values, (std::vector<double>{2.0, 2.0}));

  QuantileRegressorSet empty;
  EXPECT_EQ(invalid_input_message(predict_quantiles(empty, x).error()), "quantile regressor set must contain at least one model");
  // The second model alone is widened, so the width check has to look beyond the first.
  set.models[1].feature_count = 3;
  EXPECT_EQ(invalid_input_message(predict_quantiles(set, x).error()), "X has 1 features, but model expects 3");
}

TEST(QuantileSet, DenseLayerFromTheMultiplyAddCount) {
  FakeDevice fake;
  QuantileRegressorSet set;
  set.quantiles = {0.25, 0.75};
  set.models.push_back(constant_model(0.5, 10, 0.25));
  set.models.push_back(constant_model(1.0, 10, 0.5));
  set.backend = fake.selection();
  auto data_of = [](std::size_t rows) {
    std::vector<double> v(rows);
    // Even rows go left and odd rows go right, which gives the sign in the expected values below.
    for (std::size_t r = 0; r < rows; ++r) v[r] = r % 2 == 0 ? -1.0 : 1.0;
    return *Dataset::from_row_major(rows, 1, std::move(v));
  };
  // 2 x 300 x 22 = 13,200: below the minimum, the CPU path.
  auto small = predict_quantiles(set, data_of(300));
  ASSERT_TRUE(small);
  EXPECT_EQ(fake.state->dense_calls.load(), 0);
  // 2 x 400 x 22 = 17,600: one dense layer for all levels.
  auto large = predict_quantiles(set, data_of(400));
  ASSERT_TRUE(large);
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  for (std::size_t r = 0; r < 400; ++r) {
    const double sign = r % 2 == 0 ? 1.0 : -1.0;
    // Ten trees add 2.5 and 5.0 in size. Even rows give 3.0 and 6.0; odd rows give -2.0 and -4.0,
    // and the latter is raised to -2.0, so the running maximum also applies to device results.
    const double lo = 0.5 + sign * 2.5, hi = std::max(lo, 1.0 + sign * 5.0);
    EXPECT_NEAR((*large)[r].values[0], lo, 1e-5);
    EXPECT_NEAR((*large)[r].values[1], hi, 1e-5);
  }
  // A transformed model, or a CPU selection, never calls the device.
  set.models[0].prediction_transform = PredictionTransform::Expm1;
  // One transformed model keeps the whole set on the CPU. It is restored before the next step, so
  // the backend alone is tested there.
  ASSERT_TRUE(predict_quantiles(set, data_of(400)));
  set.models[0].prediction_transform = PredictionTransform::Identity;
  set.backend->selected = "cpu";
  ASSERT_TRUE(predict_quantiles(set, data_of(400)));
  set.backend.reset();
  ASSERT_TRUE(predict_quantiles(set, data_of(400)));
  // Still 1 from the large call, although the three predictions since then had the same 400 rows.
  EXPECT_EQ(fake.state->dense_calls.load(), 1);
  // A device failure is an error.
  set.backend = fake.selection();
  fake.state->fail = true;
  auto failed = predict_quantiles(set, data_of(400));
  ASSERT_FALSE(failed);
  EXPECT_NE(invalid_input_message(failed.error()).find("fake device lost"), std::string::npos);
}

TEST(QuantileSet, RecordTextAndChecks) {
  QuantileRegressorSet set;
  set.quantiles = {0.25, 0.75};
  set.models.push_back(constant_model(0.5, 1, 0.25));
  set.models.push_back(constant_model(1.0, 1, 0.5));
  const std::string text = write_quantile_regressor_set(set);
  EXPECT_EQ(text.find(' '), std::string::npos);
  // rfind at position 0 is a starts-with test; it fixes the field order as levels, then models.
  EXPECT_EQ(text.rfind(R"({"quantiles":[0.25,0.75],"models":[{)", 0), 0u);
  EXPECT_EQ(text.find("backend"), std::string::npos);
  auto back = read_quantile_regressor_set(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->backend);
  // Writing the set again and comparing texts checks the round trip without comparing models field
  // by field.
  EXPECT_EQ(write_quantile_regressor_set(*back), text);
  set.backend = venlora::accelerator::BackendSelection{"auto", "cpu", {"cpu"}};
  const std::string with_backend = write_quantile_regressor_set(set);
  EXPECT_EQ(write_quantile_regressor_set(*read_quantile_regressor_set(with_backend)), with_backend);

  const std::string model = model_compact_json(set.models[0]);
  struct Case {
    std::string text;
    std::string start;  // the start of the message; empty: accepted
  };
  // The positional array form may leave off the backend but not the models. Unknown fields are
  // ignored, while duplicates and text after the closing brace are refused. One level with an
  // empty model list is accepted, so reading does not compare the two counts.
  const Case cases[] = {
      {R"({"models":[]})", "missing field `quantiles`"},
      {R"({"quantiles":[0.5]})", "missing field `models`"},
      {R"({"quantiles":[0.5],"models":[],"models":[]})", "duplicate field `models`"},
      {R"([[0.5]])", "invalid length 1, expected struct QuantileRegressorSet with 3 elements"},
      {"[[0.5],[" + model + "]]", ""},
      {R"({"quantiles":[0.5],"models":[],"backend":null,"other":{"x":1}})", ""},
      {R"({"quantiles":[0.5],"models":[]} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto got = read_quantile_regressor_set(c.text);
    if (c.start.empty()) {
      EXPECT_TRUE(got) << c.text << (got ? std::string() : got.error().message());
    } else {
      ASSERT_FALSE(got) << c.text;
      // These errors start with the reason itself, without the "invalid input: " prefix, so
      // message() is compared directly.
      EXPECT_EQ(got.error().message().rfind(c.start, 0), 0u) << got.error().message();
    }
  }

  // Loaded models get the checks of loaded model files; unsavable numbers are refused up front.
  QuantileRegressorSet bad = set;
  // The model has one feature, so index 4 is out of range. The message counts models from 0.
  std::get<AxisSplit>(std::get<Branch>(bad.models[1].trees[0].root.value).split.value).feature = 4;
  auto refused = check_quantile_set(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(invalid_input_message(refused.error()).rfind("model 1 of the quantile set: ", 0), 0u);
  EXPECT_TRUE(check_quantile_set(set));
  bad = set;
  // JSON has no number for NaN or infinity. bad is copied afresh before each change, so a message
  // stems from one defect.
  bad.quantiles[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(invalid_input_message(check_quantile_set_writable(bad).error()),
            "quantile set holds a non-finite `quantiles` value at 1, which cannot be saved");
  bad = set;
  bad.models[0].init_prediction = std::numeric_limits<double>::infinity();
  EXPECT_EQ(invalid_input_message(check_quantile_set_writable(bad).error()),
            "model 0 of `models`: model holds a non-finite `init_prediction`, which cannot be saved");
}
