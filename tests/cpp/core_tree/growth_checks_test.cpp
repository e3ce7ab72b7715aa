/*
 * Calls boosting_growth_error with a round count, a learning rate and a TreeGrowth, and compares
 * the optional message it returns under the Python and Record namings. A table first spoils one
 * setting per row, so each message is tied to a single cause. A second test then spoils several
 * settings together, so the message returned shows which check comes first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "core/tree/growth_checks.hpp"

namespace venlora::core {
namespace {

using venlora::testing::kInf;
using venlora::testing::kNaN;

// One bad setting at a time, and what each naming reports for it.
TEST(GrowthChecks, EachSettingUnderBothNamings) {
  struct Case {
    std::uint64_t rounds;
    double rate;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(TreeGrowth&);
    // nullopt means the settings are accepted under that naming.
    std::optional<std::string> python, record;
  };
  // The first row changes nothing, so it also requires a default TreeGrowth to pass. The -1e-9 row
  // leaves no tolerance below zero, and the NaN row would slip past a bare "less than zero" test.
  const std::vector<Case> cases{
      {100, 0.1, [](TreeGrowth&) {}, std::nullopt, std::nullopt},
      {0, 0.1, [](TreeGrowth&) {}, "n_estimators must be positive", "n_estimators must be positive"},
      {1, 0.0, [](TreeGrowth&) {}, "learning_rate must be positive and finite",
       "learning_rate must be positive and finite"},
      {1, kInf, [](TreeGrowth&) {}, "learning_rate must be positive and finite",
       "learning_rate must be positive and finite"},
      {1, 0.1, [](TreeGrowth& t) { t.min_samples_leaf = 0; }, "min_samples_leaf must be positive",
       "min_samples_leaf must be positive"},
      {1, 0.1, [](TreeGrowth& t) { t.min_gain = -1e-9; }, "min_gain must be finite and non-negative",
       "min_gain must be finite and non-negative"},
      {1, 0.1, [](TreeGrowth& t) { t.linear_lambda_l2 = kNaN; }, "l2_regularization must be finite and non-negative",
       "linear_lambda_l2 must be finite and non-negative"},
      {1, 0.1, [](TreeGrowth& t) { t.constant_lambda_l2 = -1.0; },
       "constant_l2_regularization must be finite and non-negative",
       "constant_lambda_l2 must be finite and non-negative"},
      {1, 0.1, [](TreeGrowth& t) { t.fuzzy_bandwidth = kInf; }, "fuzzy_bandwidth must be finite and non-negative",
       "fuzzy_bandwidth must be finite and non-negative"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh tree per row keeps one row's bad value out of the next.
    TreeGrowth tree;
    cases[i].spoil(tree);
    EXPECT_EQ(boosting_growth_error(cases[i].rounds, cases[i].rate, tree, GrowthNames::Python), cases[i].python);
    EXPECT_EQ(boosting_growth_error(cases[i].rounds, cases[i].rate, tree, GrowthNames::Record), cases[i].record);
  }
}

// With both shrinkages bad, the Python options report the linear leaves'
// first and the records the constant leaves'.
TEST(GrowthChecks, ShrinkageOrderFollowsTheNaming) {
  TreeGrowth tree;
  tree.linear_lambda_l2 = -1.0;
  tree.constant_lambda_l2 = -1.0;
  // Also bad, yet neither naming reports it: both shrinkages come before the bandwidth.
  tree.fuzzy_bandwidth = -1.0;
  EXPECT_EQ(boosting_growth_error(1, 0.1, tree, GrowthNames::Python),
            "l2_regularization must be finite and non-negative");
  EXPECT_EQ(boosting_growth_error(1, 0.1, tree, GrowthNames::Record),
            "constant_lambda_l2 must be finite and non-negative");
  // Four tree fields are now bad, but zero rounds, then a negative rate, are still reported ahead
  // of them.
  tree.min_samples_leaf = 0;
  EXPECT_EQ(boosting_growth_error(0, 0.1, tree, GrowthNames::Record), "n_estimators must be positive");
  EXPECT_EQ(boosting_growth_error(1, -1.0, tree, GrowthNames::Python), "learning_rate must be positive and finite");
}

}  // namespace
}  // namespace venlora::core
