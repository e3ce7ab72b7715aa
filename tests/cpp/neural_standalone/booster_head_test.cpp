// The boosted head's settings checks, its feature rows (layout, 32-bit
// arithmetic of the pair terms, row checks) and the records' readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "neural/standalone/booster_head.hpp"
#include "neural/standalone/regressor_artifacts_json.hpp"
#include "result_text.hpp"
#include "support/json/record.hpp"

namespace venlora::neural::standalone {
namespace {

using venlora::testing::text;

TEST(BoosterHead, SettingsChecksInOrder) {
  struct Case {
    StandaloneBoosterConfig c;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  StandaloneBoosterConfig base;
  // Each case edits its own copy, so base keeps the defaults and one case's change does not reach
  // the next.
  auto with = [&](auto edit) {
    StandaloneBoosterConfig c = base;
    edit(c);
    return c;
  };
  // The rows with two bad settings pin the order: zero estimators is reported ahead of a NaN rate,
  // and zero depth ahead of a zero leaf size.
  const Case cases[] = {
      {with([&](auto& c) { c.n_estimators = 0; c.learning_rate = nan; }), "n_estimators must be positive"},
      {with([](auto& c) { c.learning_rate = 0.0; }), "learning_rate must be positive and finite"},
      {with([](auto& c) { c.learning_rate = -0.0; }), "learning_rate must be positive and finite"},
      {with([](auto& c) { c.learning_rate = -1.0; }), "learning_rate must be positive and finite"},
      {with([&](auto& c) { c.learning_rate = inf; }), "learning_rate must be positive and finite"},
      {with([](auto& c) { c.max_depth = 0; c.min_samples_leaf = 0; }), "max_depth must be positive"},
      {with([](auto& c) { c.min_samples_leaf = 0; }), "min_samples_leaf must be positive"},
  };
  for (const auto& k : cases) {
    auto status = k.c.validate();
    ASSERT_FALSE(status);
    EXPECT_EQ(text(status.error()), std::string("invalid argument: ") + k.expected);
  }
  // 5e-324 is the smallest positive double, so the rate has no lower limit but zero. validate()
  // leaves a negative min_gain and the backend name alone; an unknown name is refused later, in
  // fit_booster_head.
  EXPECT_TRUE(with([](auto& c) { c.learning_rate = 5e-324; c.min_gain = -1.0; c.backend = "nonsense"; }).validate());
}

TEST(BoosterHead, ConfigHasOneHistogramSplitterOf256Bins) {
  StandaloneBoosterConfig s{7, 0.5, 3, 5, -2.0, "cpu"};
  const core::BoosterConfig c = s.to_booster_config();
  EXPECT_EQ(c.n_estimators, 7u);
  EXPECT_EQ(c.learning_rate, 0.5);
  EXPECT_EQ(c.tree.max_depth, 3u);
  EXPECT_EQ(c.tree.min_samples_leaf, 5u);
  EXPECT_EQ(c.tree.min_gain, -2.0);
  ASSERT_EQ(c.tree.splitters.size(), 1u);
  // get_if gives null when the splitter holds another alternative, hence the assertion before h is
  // read.
  const auto* h = std::get_if<core::AxisHistogramSplitter>(&c.tree.splitters[0].value);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->bins, 256u);
  EXPECT_FALSE(c.graph_split_regularization.has_value());
}

TEST(BoosterHead, PairRowsHoldDenseBothEmbeddingsDifferenceAndProductIn32Bits) {
  // Values whose 32-bit difference and product differ from the 64-bit ones.
  const EmbeddingRows e = {{0.1f, -1.7f}, {1.0f / 3.0f, 2.2f}, {5.0f, 0.0f}};
  // Row 0 pairs node 1 with node 0, and row 1 pairs node 2 with itself, so its difference terms
  // are 0 and its first product is 5 x 5 = 25.
  const std::vector<std::uint64_t> nodes = {1, 2};
  const std::optional<std::vector<std::uint64_t>> targets = std::vector<std::uint64_t>{0, 2};
  const DenseRows dense = std::vector<std::vector<double>>{{9.0}, {-9.5}};
  auto rows = build_graph_feature_rows(e, nodes, targets, dense);
  ASSERT_TRUE(rows) << text(rows.error());
  ASSERT_EQ(rows->size(), 2u);
  // The operands stay float so that difference and product round to 32 bits before widening;
  // double operands would give other last bits and the exact vector comparison would fail.
  const float a0 = 1.0f / 3.0f, a1 = 2.2f, b0 = 0.1f, b1 = -1.7f;
  const std::vector<double> first = {9.0,
                                     double(a0),
                                     double(a1),
                                     double(b0),
                                     double(b1),
                                     double(std::fabs(a0 - b0)),
                                     double(std::fabs(a1 - b1)),
                                     double(a0 * b0),
                                     double(a1 * b1)};
  EXPECT_EQ((*rows)[0], first);
  EXPECT_EQ((*rows)[1], (std::vector<double>{-9.5, 5.0, 0.0, 5.0, 0.0, 0.0, 0.0, 25.0, 0.0}));

  // With neither targets nor dense rows, a row is just the node's embedding.
  auto node_rows = build_graph_feature_rows(e, nodes, std::nullopt, std::nullopt);
  ASSERT_TRUE(node_rows);
  EXPECT_EQ((*node_rows)[1], (std::vector<double>{5.0, 0.0}));
}

TEST(BoosterHead, RowChecksInOrder) {
  // Four fitted nodes make 0 to 3 the valid ids.
  const EmbeddingRows e(4, std::vector<float>{1.0f});
  const std::vector<std::uint64_t> nodes = {0, 3, 1};
  using Targets = std::optional<std::vector<std::uint64_t>>;
  const DenseRows two_dense = std::vector<std::vector<double>>{{1.0}, {2.0}};
  auto fails = [&](const std::vector<std::uint64_t>& n, const Targets& t, const DenseRows& d) {
    auto r = build_graph_feature_rows(e, n, t, d);
    return r ? std::string("ok") : text(r.error());
  };
  // An empty target list is present, unlike nullopt, so its length 0 is checked against 3. Here
  // the dense length is wrong as well and is reported first.
  EXPECT_EQ(fails(nodes, Targets{std::vector<std::uint64_t>{}}, two_dense),
            "invalid argument: dense length 2 does not match row_nodes length 3");
  EXPECT_EQ(fails(nodes, Targets{std::vector<std::uint64_t>{}}, std::nullopt),
            "invalid argument: row_targets length 0 does not match row_nodes length 3");
  EXPECT_EQ(fails({0, 4, 9}, std::nullopt, std::nullopt), "invalid argument: row node id exceeds fitted node count");
  EXPECT_EQ(fails(nodes, Targets{std::vector<std::uint64_t>{0, 4, 0}}, std::nullopt),
            "invalid argument: row target id exceeds fitted node count");
  // 3 is the last valid id, and repeated targets and a node paired with itself are accepted.
  EXPECT_EQ(fails(nodes, Targets{std::vector<std::uint64_t>{3, 3, 3}}, std::nullopt), "ok");
}

TEST(BoosterHead, DenseWidthAndPredictionChecks) {
  // Absent dense input, no rows, and rows without columns all count as width 0. That is why a
  // fitted width of 0 accepts two empty rows below, and why absent input fails against a fitted
  // width of 3.
  EXPECT_EQ(*dense_feature_width(std::nullopt), 0u);
  EXPECT_EQ(*dense_feature_width(std::vector<std::vector<double>>{}), 0u);
  EXPECT_EQ(*dense_feature_width(std::vector<std::vector<double>>{{}, {}}), 0u);
  EXPECT_EQ(*dense_width_of(std::vector<std::vector<double>>{{1, 2}, {3, 4}}), 2u);
  auto ragged = dense_feature_width(std::vector<std::vector<double>>{{1, 2}, {3}});
  ASSERT_FALSE(ragged);
  EXPECT_EQ(text(ragged.error()), "invalid argument: dense rows must have a consistent width");
  auto wrong = check_prediction_dense(std::nullopt, 3);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(text(wrong.error()), "invalid argument: dense feature width does not match fitted model");
  EXPECT_TRUE(check_prediction_dense(std::vector<std::vector<double>>{{}, {}}, 0));
}

TEST(BoosterHead, TargetChecksAndCoreErrorsBehindBothPrefixes) {
  auto empty = check_regression_target({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(text(empty.error()), "invalid argument: target must not be empty");
  const std::vector<double> bad = {1.0, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(text(check_regression_target(bad).error()), "invalid argument: target values must be finite");
  // The core's own errors keep their invalid input prefix and gain the outer one, so both appear
  // in the text.
  auto no_rows = fit_booster_head(StandaloneBoosterConfig{}, {}, {});
  ASSERT_FALSE(no_rows);
  EXPECT_EQ(text(no_rows.error()), "invalid argument: invalid input: dataset must contain at least one row");
  StandaloneBoosterConfig unknown;
  unknown.backend = "nonsense";
  const std::vector<double> y = {1.0, 2.0};
  auto refused = fit_booster_head(unknown, {{1.0}, {2.0}}, y);
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test and
  // leaves the rest of the message free.
  EXPECT_EQ(text(refused.error()).rfind("invalid argument: invalid input: unknown compute backend", 0), 0u)
      << text(refused.error());
}

TEST(BoosterHeadRecord, ObjectAndArrayForms) {
  auto read = [](std::string_view t) { return json::parse_json_text<StandaloneBoosterConfig>(t); };
  // Keys come in any order, whole numbers are taken for the double fields, the unknown note is
  // skipped with all it nests, and a missing backend becomes cpu.
  auto object = read(R"({"min_gain": 0, "n_estimators": 3, "learning_rate": 1, "max_depth": 2,
                         "min_samples_leaf": 1, "note": {"x": [1, {}]}})");
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(*object, (StandaloneBoosterConfig{3, 1.0, 2, 1, 0.0, "cpu"}));
  EXPECT_EQ(json::to_json(*object, json::Layout::compact),
            R"({"n_estimators":3,"learning_rate":1.0,"max_depth":2,"min_samples_leaf":1,"min_gain":0.0,"backend":"cpu"})");
  // In the array form the last element, backend, may be left out; four elements are too few and
  // seven too many.
  auto five = read("[3, 1.0, 2, 1, 0.0]");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->backend, "cpu");
  EXPECT_NE(read("[3, 1.0, 2, 1]").error().message().find("invalid length 4, expected struct StandaloneBoosterConfig with 6 elements"),
            std::string::npos);
  EXPECT_FALSE(read(R"([3, 1.0, 2, 1, 0.0, "cpu", 7])"));
  // A null backend is refused, though a missing one is filled in.
  EXPECT_FALSE(read(R"({"n_estimators": 3, "learning_rate": 1, "max_depth": 2, "min_samples_leaf": 1,
                        "min_gain": 0, "backend": null})"));
  for (const char* depth : {"-1", "2.5", "\"2\"", "null"})
    EXPECT_FALSE(read(std::string(R"({"n_estimators": 3, "learning_rate": 1, "max_depth": )") + depth +
                      R"(, "min_samples_leaf": 1, "min_gain": 0})"))
        << depth;
  // The repeated key is reported even though other fields are missing, so it is found before the
  // check for absent ones.
  EXPECT_NE(read(R"({"min_gain": 0, "min_gain": 1})").error().message().find("duplicate field `min_gain`"),
            std::string::npos);
  EXPECT_NE(read(R"({"learning_rate": 1})").error().message().find("missing field `n_estimators`"),
            std::string::npos);
  // Reading checks form and types, not ranges: zero estimators loads here and is refused by
  // validate().
  auto unchecked = read(R"({"n_estimators": 0, "learning_rate": 1, "max_depth": 2, "min_samples_leaf": 1,
                            "min_gain": 0})");
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->n_estimators, 0u);
}

}  // namespace
}  // namespace venlora::neural::standalone
