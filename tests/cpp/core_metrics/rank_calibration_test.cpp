/*
 * Covers the path from validation pairs to calibrated bucket probabilities.
 * rank_probability_calibration counts actual buckets per predicted bucket, smooths the counts and
 * derives a shrinkage from the support; calibrated_rank_bucket_probabilities then picks the row of
 * one predicted bucket and mixes it with the uniform distribution. Shrinkage is the share given to
 * the row, so 0 means uniform and 1 means the row as it stands. The refusal tables fix the order
 * of the checks, and the last test fixes the text form of the record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "result_text.hpp"
#include "core/metrics/rank_calibration.hpp"
#include "core/metrics/rank_calibration_json.hpp"

using namespace venlora::core;
using namespace venlora::core::metrics;

namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;
using ProbabilityRows = std::vector<std::vector<double>>;
using Ids = std::vector<std::uint64_t>;

using venlora::testing::error_or_ok;

}  // namespace

TEST(RankCalibration, SmoothedConfusionAndShrinkage) {
  // Without pairs a cell holds just the added count of 1, so a row of three becomes 1/3
  // throughout.
  auto none = rank_probability_calibration({}, {}, 3, 0).value();
  ASSERT_EQ(none.probabilities.size(), 3u);
  for (const auto& row : none.probabilities) EXPECT_EQ(row, (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
  EXPECT_EQ(none.shrinkage, 0.0);
  EXPECT_EQ(none.metadata.fallback, "uniform_when_no_validation_support");
  EXPECT_EQ(none.metadata.method, "dirichlet_confusion_with_uniform_shrinkage");
  EXPECT_EQ(none.metadata.dirichlet_prior, 1.0);

  // The support is an argument of its own: two pairs here, but a support of 10. Row 0 counts 2 + 1
  // and 0 + 1, giving 0.75 and 0.25, while row 1 was never predicted and stays uniform.
  auto two = rank_probability_calibration(Ids{0, 0}, Ids{0, 0}, 2, 10).value();
  EXPECT_EQ(two.probabilities, (ProbabilityRows{{0.75, 0.25}, {0.5, 0.5}}));
  EXPECT_EQ(two.shrinkage, 0.2);  // 10 / (20 * 2 + 10)
  EXPECT_EQ(two.metadata.shrinkage_to_confusion, 0.2);
  EXPECT_EQ(two.metadata.fallback, "none");
  EXPECT_EQ(two.metadata.validation_support, 10u);
  EXPECT_EQ(two.metadata.bucket_count, 2u);

  auto one = rank_probability_calibration(Ids{0}, Ids{0}, 1, 20).value();
  EXPECT_EQ(one.probabilities, (ProbabilityRows{{1.0}}));
  // With one bucket the formula is 20 / (20 * 1 + 20).
  EXPECT_EQ(one.shrinkage, 0.5);

  // Row p counts the actual buckets of the pairs predicted into p, plus one per cell.
  auto mixed = rank_probability_calibration(Ids{2, 0, 2, 1}, Ids{0, 0, 0, 2}, 3, 7).value();
  // Predicted bucket 0 saw actual buckets 2, 0 and 2, so its counts 1, 0, 2 become 2, 1, 3 over 6.
  // Swapping the two list arguments would give a different matrix.
  EXPECT_EQ(mixed.probabilities, (ProbabilityRows{{2.0 / 6, 1.0 / 6, 3.0 / 6}, {1.0 / 3, 1.0 / 3, 1.0 / 3},
                                       {1.0 / 4, 2.0 / 4, 1.0 / 4}}));
  EXPECT_EQ(mixed.shrinkage, 7.0 / 67.0);
}

TEST(RankCalibration, RefusalsInCheckOrder) {
  struct Case {
    Ids actual, predicted;
    std::uint64_t bucket_count;
    const char* message;
  };
  // The first case also has lists of unequal length, which shows that the count is checked first.
  // The third and fourth put the outside bucket on the actual and then on the predicted side.
  const std::vector<Case> cases = {
      {{0}, {}, 0, "invalid input: bucket_count must be positive"},
      {{0}, {}, 2, "invalid input: actual and predicted bucket lists must have the same length"},
      {{0, 1, 2}, {0, 1, 0}, 2, "invalid input: actual and predicted buckets must be inside bucket_count"},
      {{0, 1, 0}, {0, 1, 2}, 2, "invalid input: actual and predicted buckets must be inside bucket_count"},
      {{}, {}, kMaxCalibrationBuckets + 1,
       "invalid input: bucket_count 4097 exceeds the supported maximum of 4096 buckets"},
      {{}, {}, UINT64_MAX,
       "invalid input: bucket_count 18446744073709551615 exceeds the supported maximum of 4096 buckets"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_or_ok(rank_probability_calibration(c.actual, c.predicted, c.bucket_count, 5)), c.message);
  // The maximum itself is still accepted, which builds a full matrix of 4096 by 4096 cells.
  EXPECT_TRUE(rank_probability_calibration({}, {}, kMaxCalibrationBuckets, 0));
}

TEST(CalibratedRankBucketProbabilities, MixesTheSelectedRowWithUniform) {
  const ProbabilityRows calibration{{0.75, 0.25}, {0.5, 0.5}};
  auto p = calibrated_rank_bucket_probabilities(0, 2, calibration, 0.2).value();
  ASSERT_EQ(p.size(), 2u);
  // 0.2 * 0.75 + 0.8 * 0.5 = 0.55, and for the second bucket 0.2 * 0.25 + 0.8 * 0.5 = 0.45.
  EXPECT_NEAR(p[0], 0.55, 1e-15);
  EXPECT_NEAR(p[1], 0.45, 1e-15);
  EXPECT_EQ(calibrated_rank_bucket_probabilities(0, 2, calibration, 0.0).value(), (std::vector<double>{0.5, 0.5}));
  // Negative zero passes the range check and behaves like zero.
  EXPECT_EQ(calibrated_rank_bucket_probabilities(0, 2, calibration, -0.0).value(), (std::vector<double>{0.5, 0.5}));
  // At full shrinkage the row must come back bit for bit, with no rounding from the mixing.
  EXPECT_EQ(calibrated_rank_bucket_probabilities(0, 2, calibration, 1.0).value(), calibration[0]);

  // Unselected rows are never read: ragged or NaN rows elsewhere pass.
  auto q = calibrated_rank_bucket_probabilities(1, 3, ProbabilityRows{{kNaN}, {0.2, 0.3, 0.5}, {}}, 1.0);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(*q, (std::vector<double>{0.2, 0.3, 0.5}));

  // These rows bracket the tolerance of the sum check: an excess of 5e-10 passes and one of 2e-9
  // is refused.
  const ProbabilityRows near_one{{0.5, 0.5 + 5e-10}, {1.0, 0.0}};
  EXPECT_TRUE(calibrated_rank_bucket_probabilities(0, 2, near_one, 0.5));
  const ProbabilityRows off_one{{0.5, 0.5 + 2e-9}, {1.0, 0.0}};
  EXPECT_EQ(error_or_ok(calibrated_rank_bucket_probabilities(0, 2, off_one, 0.5)),
            "invalid input: calibration probability rows must sum to 1");
}

TEST(CalibratedRankBucketProbabilities, RefusalsInCheckOrder) {
  struct Case {
    std::uint64_t predicted_bucket, bucket_count;
    ProbabilityRows calibration;
    double shrinkage;
    const char* message;
  };
  // The first case is wrong in several ways at once, and the following ones mend one fault at a
  // time, so a reordered check changes a message. The row count is checked for the whole matrix,
  // but columns and values just for the selected row: the empty second row does not disturb the
  // cases for bucket 0. The pair 1.5, -0.5 sums to 1, so the sign alone refuses it.
  const std::vector<Case> cases = {
      {3, 0, {}, kNaN, "invalid input: bucket_count must be positive"},
      {2, 2, {}, kNaN, "invalid input: predicted_bucket must be inside bucket_count"},
      {1, 2, {}, kNaN, "invalid input: shrinkage must be finite and between 0 and 1"},
      {1, 2, {}, kInf, "invalid input: shrinkage must be finite and between 0 and 1"},
      {1, 2, {}, -0.1, "invalid input: shrinkage must be finite and between 0 and 1"},
      {1, 2, {}, 1.0000001, "invalid input: shrinkage must be finite and between 0 and 1"},
      {1, 2, {{0.5, 0.5}}, 0.5, "invalid input: calibration probability rows must match bucket_count"},
      {1, 2, {{0.5, 0.5}, {1.0}}, 0.5, "invalid input: calibration probability columns must match bucket_count"},
      {0, 2, {{1.0, kNaN}, {}}, 0.5, "invalid input: calibration probabilities must be finite and non-negative"},
      {0, 2, {{1.5, -0.5}, {}}, 0.5, "invalid input: calibration probabilities must be finite and non-negative"},
      {0, 2, {{0.5, 0.4}, {}}, 0.5, "invalid input: calibration probability rows must sum to 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_or_ok(calibrated_rank_bucket_probabilities(c.predicted_bucket, c.bucket_count, c.calibration,
                                                               c.shrinkage)),
              c.message);
  // -0.0 is a non-negative probability.
  EXPECT_TRUE(calibrated_rank_bucket_probabilities(0, 2, ProbabilityRows{{1.0, -0.0}, {}}, 0.5));
}

TEST(ShrinkBucketProbabilities, TowardUniform) {
  auto s = shrink_bucket_probabilities(std::vector<double>{0.7, 0.2, 0.1}, 0.5, 3);
  ASSERT_EQ(s.size(), 3u);
  // Half of 0.7 plus half of the uniform 1/3; the other cells follow the same way.
  EXPECT_NEAR(s[0], 0.35 + 0.5 / 3, 1e-15);
  EXPECT_NEAR(s[1], 0.10 + 0.5 / 3, 1e-15);
  EXPECT_NEAR(s[2], 0.05 + 0.5 / 3, 1e-15);
}

TEST(RankCalibrationText, RecordOrderCompact) {
  // Keys follow the order of the record, not the alphabet, and whole doubles keep their ".0".
  EXPECT_EQ(write_rank_probability_calibration(rank_probability_calibration({}, {}, 2, 0).value()),
            R"({"probabilities":[[0.5,0.5],[0.5,0.5]],"shrinkage":0.0,"metadata":{"method":)"
            R"("dirichlet_confusion_with_uniform_shrinkage","bucket_count":2,"validation_support":0,)"
            R"("dirichlet_prior":1.0,"shrinkage_to_confusion":0.0,"fallback":"uniform_when_no_validation_support"}})");
  // Still no pairs, but a support of 40 gives 40 / (20 * 2 + 40) = 0.5 and turns the fallback to
  // "none". The fallback therefore follows the support and not the pair lists.
  EXPECT_EQ(write_rank_probability_calibration(rank_probability_calibration({}, {}, 2, 40).value()),
            R"({"probabilities":[[0.5,0.5],[0.5,0.5]],"shrinkage":0.5,"metadata":{"method":)"
            R"("dirichlet_confusion_with_uniform_shrinkage","bucket_count":2,"validation_support":40,)"
            R"("dirichlet_prior":1.0,"shrinkage_to_confusion":0.5,"fallback":"none"}})");
  // A hand-built record: a non-finite cell is written as null.
  RankProbabilityCalibration built;
  built.probabilities = {{kNaN}};
  built.shrinkage = 0.25;
  built.metadata.bucket_count = 1;
  built.metadata.validation_support = 5;
  built.metadata.shrinkage_to_confusion = 0.25;
  EXPECT_EQ(write_rank_probability_calibration(built),
            R"({"probabilities":[[null]],"shrinkage":0.25,"metadata":{"method":)"
            R"("dirichlet_confusion_with_uniform_shrinkage","bucket_count":1,"validation_support":5,)"
            R"("dirichlet_prior":1.0,"shrinkage_to_confusion":0.25,"fallback":"none"}})");
}
