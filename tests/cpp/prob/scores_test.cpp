/*
 * Tests the probabilistic scores through their public calls, which take an optional backend name
 * and, for some scores, optional weights. Small inputs pin the hand-computed values, and a table
 * of bad inputs pins the exact message and with it the order of the checks. Larger seeded inputs
 * then run once without a backend and once on a fake device, whose call counter shows which path
 * was taken and whose failure flag shows that errors reach the caller. The last test repeats the
 * weighted sums under two pool sizes and compares the results bit by bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "fake_device.hpp"
#include "numbers.hpp"
#include "prob_test_util.hpp"
#include "prob/scores/brier_pit.hpp"
#include "prob/scores/quantile_scores.hpp"
#include "result_text.hpp"
#include "support/random.hpp"

using namespace venlora::prob;
using venlora::testing::FakeDevice;
using venlora::testing::with_threads;
using Rows = std::vector<std::vector<double>>;

namespace {

using venlora::testing::kNaN;
// The whole message is compared, so a change to the list of backend names has to be repeated here.
const std::string kBadBackend =
    "unknown compute backend tpu; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu";

using venlora::testing::error_or_ok;

// Draws n values from a generator seeded on each call, so the same seed gives the same vector on
// every run. Each draw is mapped linearly: with lo = -1 and hi = 0.4, a draw of 0.5 becomes -0.3.
std::vector<double> uniform(std::size_t n, std::uint64_t seed, double lo = 0.0, double hi = 1.0) {
  venlora::SplitMix64 rng(seed);
  std::vector<double> v(n);
  for (auto& x : v) x = lo + (hi - lo) * rng.next_f64();
  return v;
}

// Compares the bytes, which is stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the
// same pattern match.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ProbScores, PinballCoverageAndWidthMatchHandValues) {
  // The errors y - p are -1, 0 and 2. At quantile 0.9 they cost 0.1, 0 and 1.8, which gives 1.9 /
  // 3.
  const std::vector<double> y{1, 2, 3}, p{2, 2, 1};
  EXPECT_DOUBLE_EQ(*prob_pinball_loss(y, p, 0.5, std::nullopt, std::nullopt), 0.5);  // half the MAE of 1
  EXPECT_DOUBLE_EQ(*prob_pinball_loss(y, p, 0.9, std::nullopt, std::nullopt), 1.9 / 3.0);
  // The weighted loss divides by the sum of the weights, not by the row count: (0.5 + 1) / 2 =
  // 0.75. Equal weights therefore cancel, as the next check shows.
  EXPECT_DOUBLE_EQ(*prob_pinball_loss(y, p, 0.5, std::nullopt, std::vector<double>{1, 0, 1}), 0.75);
  EXPECT_DOUBLE_EQ(*prob_pinball_loss(y, p, 0.9, std::nullopt, std::vector<double>{2, 2, 2}), 1.9 / 3.0);

  // Only y = 1 is covered, sitting on the bound of [1, 2]; 2 is above [0, 1] and 3 is below [3.5,
  // 4]. The widths are 1, 1 and 0.5.
  const std::vector<double> lo{1, 0, 3.5}, hi{2, 1, 4};
  EXPECT_DOUBLE_EQ(*prob_interval_coverage(y, lo, hi, std::nullopt, std::nullopt), 1.0 / 3.0);  // on a bound counts
  EXPECT_DOUBLE_EQ(*prob_mean_interval_width(lo, hi, std::nullopt, std::nullopt), 2.5 / 3.0);
  // Weight zero removes the one covered row, so the coverage drops to 0 and the width becomes (1 +
  // 0.5) / 2.
  const std::vector<double> w{0, 1, 1};
  EXPECT_DOUBLE_EQ(*prob_interval_coverage(y, lo, hi, std::nullopt, w), 0.0);
  EXPECT_DOUBLE_EQ(*prob_mean_interval_width(lo, hi, std::nullopt, w), 0.75);
  // Touching bounds are a valid interval of width zero; only lower > upper is refused.
  EXPECT_DOUBLE_EQ(*prob_mean_interval_width(std::vector<double>{1, 1}, std::vector<double>{1, 1}, std::nullopt,
                                             std::nullopt),
                   0.0);
}

// Several rows break two rules at once, and the message then tells which check ran first. Moving a
// check inside a score can fail a row here even though the same inputs are still refused.
TEST(ProbScores, ChecksFireInTheirDocumentedOrder) {
  const std::vector<double> y{1, 2}, p{1, 2}, nan2{1, kNaN}, one{1}, none{};
  const std::vector<double> neg{-1, 1}, zeros{0, 0};
  // Despite its name, cpu holds no text at all: it stands for a call that names no backend. tpu is
  // a name the scores do not know.
  const OptionalText tpu = std::string("tpu"), cpu = std::nullopt;
  struct Case {
    const char* what;
    // The call is wrapped so that it runs in the loop below and yields its message, or "ok" when
    // the input was accepted. The lambdas capture the vectors above by reference.
    std::function<std::string()> run;
    std::string expected;
  };
  // The order is not the same for every score. Pinball looks up the backend before it reads the
  // weights, while coverage, width and Brier read the weights first, so tpu together with a
  // negative weight gives different messages. For two empty inputs pinball reports the missing
  // values, but for one empty input the lengths. Width has no actual argument, yet its messages
  // call the lower bounds "actual". The zero-bins row also names tpu, so the bin count has to be
  // checked before the backend.
  const Case cases[] = {
      {"pinball nan before length", [&] { return error_or_ok(prob_pinball_loss(one, nan2, 0.5, cpu, std::nullopt)); },
       "prediction must contain only finite values"},
      {"pinball empty", [&] { return error_or_ok(prob_pinball_loss(none, none, 0.5, cpu, std::nullopt)); },
       "actual and prediction must contain at least one value"},
      {"pinball one empty", [&] { return error_or_ok(prob_pinball_loss(none, one, 0.5, cpu, std::nullopt)); },
       "actual and prediction must have the same length"},
      {"pinball quantile", [&] { return error_or_ok(prob_pinball_loss(y, p, 1.0, tpu, std::nullopt)); },
       "quantile must be finite and strictly between zero and one"},
      {"pinball backend before weights", [&] { return error_or_ok(prob_pinball_loss(y, p, 0.5, tpu, neg)); }, kBadBackend},
      {"pinball negative weight", [&] { return error_or_ok(prob_pinball_loss(y, p, 0.5, cpu, neg)); },
       "sample_weight must be nonnegative"},
      {"pinball zero weights", [&] { return error_or_ok(prob_pinball_loss(y, p, 0.5, cpu, zeros)); },
       "sample_weight must contain at least one positive value"},
      {"pinball weight length", [&] { return error_or_ok(prob_pinball_loss(y, p, 0.5, cpu, one)); },
       "actual and sample_weight must have the same length"},
      {"coverage weights before backend", [&] { return error_or_ok(prob_interval_coverage(y, y, y, tpu, neg)); },
       "sample_weight must be nonnegative"},
      {"coverage backend", [&] { return error_or_ok(prob_interval_coverage(y, y, y, tpu, std::nullopt)); }, kBadBackend},
      {"coverage upper", [&] { return error_or_ok(prob_interval_coverage(y, y, nan2, cpu, std::nullopt)); },
       "upper must contain only finite values"},
      {"coverage crossed",
       [&] { return error_or_ok(prob_interval_coverage(y, std::vector<double>{0, 3}, y, cpu, std::nullopt)); },
       "lower bounds must be less than or equal to upper bounds"},
      {"width names lower actual", [&] { return error_or_ok(prob_mean_interval_width(nan2, y, cpu, std::nullopt)); },
       "actual must contain only finite values"},
      {"width short upper", [&] { return error_or_ok(prob_mean_interval_width(y, one, cpu, std::nullopt)); },
       "actual and upper must have the same length"},
      {"width no bounds", [&] { return error_or_ok(prob_mean_interval_width(none, none, cpu, std::nullopt)); },
       "actual and lower must contain at least one value"},
      {"width weights before backend", [&] { return error_or_ok(prob_mean_interval_width(y, y, tpu, neg)); },
       "sample_weight must be nonnegative"},
      {"crps empty actual", [&] { return error_or_ok(prob_crps_approximation(none, one, Rows{}, cpu)); },
       "actual must contain at least one value"},
      {"crps rows", [&] { return error_or_ok(prob_crps_approximation(y, one, Rows{{1}}, cpu)); },
       "actual and predictions must have the same row count"},
      {"crps level", [&] { return error_or_ok(prob_crps_approximation(one, std::vector<double>{0.0}, Rows{{1}}, cpu)); },
       "alpha must be finite and in (0, 1)"},
      {"crps row width", [&] { return error_or_ok(prob_crps_approximation(one, std::vector<double>{0.5}, Rows{{1, 2}}, cpu)); },
       "each prediction row must match quantiles length"},
      {"crps row nan", [&] { return error_or_ok(prob_crps_approximation(one, std::vector<double>{0.5}, Rows{{kNaN}}, cpu)); },
       "prediction row must contain only finite values"},
      {"crps actual nan last",
       [&] { return error_or_ok(prob_crps_approximation(std::vector<double>{kNaN}, std::vector<double>{0.5}, Rows{{1}}, cpu)); },
       "actual must contain only finite values"},
      {"crps no levels", [&] { return error_or_ok(prob_crps_approximation(y, none, Rows{{}, {}}, tpu)); },
       "quantiles must contain at least one value"},
      {"crps backend", [&] { return error_or_ok(prob_crps_approximation(one, std::vector<double>{0.5}, Rows{{1}}, tpu)); },
       kBadBackend},
      {"wis median", [&] { return error_or_ok(prob_weighted_interval_score(y, one, {{0.5, y, y}}, cpu)); },
       "actual and median must have the same length"},
      {"wis no intervals", [&] { return error_or_ok(prob_weighted_interval_score(y, p, {}, tpu)); },
       "intervals must contain at least one central interval"},
      {"wis alpha", [&] { return error_or_ok(prob_weighted_interval_score(y, p, {{1.0, y, y}}, tpu)); },
       "alpha must be finite and in (0, 1)"},
      {"wis lower", [&] { return error_or_ok(prob_weighted_interval_score(y, p, {{0.5, one, y}}, tpu)); },
       "actual and lower must have the same length"},
      {"wis crossed", [&] { return error_or_ok(prob_weighted_interval_score(y, p, {{0.5, y, std::vector<double>{1, 1}}}, tpu)); },
       "lower bounds must be less than or equal to upper bounds"},
      {"wis backend", [&] { return error_or_ok(prob_weighted_interval_score(y, p, {{0.5, y, y}}, tpu)); }, kBadBackend},
      {"brier target", [&] { return error_or_ok(prob_brier_score(std::vector<double>{0.5}, one, tpu, std::nullopt)); },
       "targets must contain only zero and one"},
      {"brier probability", [&] { return error_or_ok(prob_brier_score(one, std::vector<double>{1.5}, tpu, std::nullopt)); },
       "probabilities must be between zero and one"},
      {"brier weights before backend", [&] { return error_or_ok(prob_brier_score(one, one, tpu, std::vector<double>{-1})); },
       "sample_weight must be nonnegative"},
      {"brier weight names targets", [&] { return error_or_ok(prob_brier_score(one, one, cpu, y)); },
       "targets and sample_weight must have the same length"},
      {"brier backend", [&] { return error_or_ok(prob_brier_score(one, one, tpu, std::nullopt)); }, kBadBackend},
      {"pit zero bins after checks", [&] { return error_or_ok(prob_pit_bins(one, std::vector<double>{0.5}, Rows{{1}}, 0, tpu)); },
       "bins must be positive"},
      {"pit too many bins",
       [&] { return error_or_ok(prob_pit_bins(one, std::vector<double>{0.5}, Rows{{1}}, kMaxPitBins + 1, cpu)); },
       "bins must be at most 16777216"},
      {"pit backend", [&] { return error_or_ok(prob_pit_bins(one, std::vector<double>{0.5}, Rows{{1}}, 4, tpu)); }, kBadBackend},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the label tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ProbScores, CrpsAndWeightedIntervalScoreMatchHandValues) {
  // For the single level the absolute errors are 1 and 2, mean 1.5. In the interval score the
  // median weighs 0.5 and an interval alpha / 2, and the sum is divided by those weights: for
  // alpha 0.2 that is 0.5 + 0.1 = 0.6 per row, or 1.2 for two rows.
  const std::vector<double> y{1, 4}, med{2, 2};
  // One level at 0.5: the mean absolute error.
  EXPECT_DOUBLE_EQ(*prob_crps_approximation(y, std::vector<double>{0.5}, Rows{{2}, {2}}, std::nullopt), 1.5);
  // 2 / 2 * (rho_0.1(1) + rho_0.9(-1)) = 0.2; levels need not be sorted.
  EXPECT_DOUBLE_EQ(*prob_crps_approximation(std::vector<double>{1}, std::vector<double>{0.9, 0.1}, Rows{{2, 0}},
                                            std::nullopt),
                   0.2);
  // Every observation inside: (0.5 * sum |y - m| + 0.1 * sum widths) / (0.6 n).
  EXPECT_DOUBLE_EQ(*prob_weighted_interval_score(y, med, {{0.2, {0, 3}, {3, 5}}}, std::nullopt),
                   (0.5 * 3.0 + 0.1 * 5.0) / 1.2);
  // Below the interval: IS = 1 + 4 * 1 = 5; (0.5 + 5 * 0.25) / 0.75.
  EXPECT_DOUBLE_EQ(*prob_weighted_interval_score(std::vector<double>{0}, std::vector<double>{1}, {{0.5, {1}, {2}}},
                                                 std::nullopt),
                   1.75 / 0.75);
}

TEST(ProbScores, BrierAndPitHistogram) {
  const std::vector<double> t{1, 0, 1, 0};
  EXPECT_EQ(*prob_brier_score(t, t, std::nullopt, std::nullopt), 0.0);
  EXPECT_EQ(*prob_brier_score(t, std::vector<double>(4, 0.5), std::nullopt, std::nullopt), 0.25);
  // The second row has weight zero, which leaves (1 - 0.8)^2 = 0.04. The tolerance is there
  // because 0.8 has no exact binary form.
  EXPECT_NEAR(*prob_brier_score(std::vector<double>{1, 0}, std::vector<double>{0.8, 0.3}, std::nullopt,
                                std::vector<double>{1, 0}),
              0.04, 1e-15);
  // A negative zero passes as target 0, and the surest wrong forecast then scores (1 - 0)^2 = 1.
  EXPECT_EQ(*prob_brier_score(std::vector<double>{-0.0}, std::vector<double>{1.0}, std::nullopt, std::nullopt), 1.0);

  // An observation takes the level of the last prediction that does not exceed it, or 0 if there
  // is none. 0.5 gives 0 and lands in bin 0; 2.5 and 2.0 both give level 0.5 and land in bin 0.5 *
  // 4 = 2. A tie with a prediction thus counts as reached.
  const std::vector<double> levels{0.1, 0.5, 0.9};
  const std::vector<std::vector<double>> rows(3, std::vector<double>{1, 2, 3});
  auto h = prob_pit_bins(std::vector<double>{0.5, 2.5, 2.0}, levels, rows, 4, std::nullopt);
  ASSERT_TRUE(h) << h.error().message();
  std::string text;
  write_pit_histogram_json(*h, text);
  // The text is compared exactly, so edges must keep their decimal point and counts must stay
  // whole numbers.
  EXPECT_EQ(text, R"({"edges":[0.0,0.25,0.5,0.75,1.0],"counts":[1,0,2,0]})");

  struct Case {
    double actual;
    std::vector<double> row;
    std::uint64_t bins;
    std::size_t bin;
  };
  // The bin is the level times the bin count, cut to a whole number. In the unsorted row 2.5
  // passes 1 and stops at 3, so the level is 0.1 and the bin 0.1 * 10 = 1, although the later 2
  // lies below 2.5.
  const Case cases[] = {
      {2.5, {1, 2, 3}, 10, 5},  // between the second and third prediction: level 0.5
      {2.5, {1, 3, 2}, 10, 1},  // the scan stops at the first prediction above
      {9.0, {1, 2, 3}, 10, 9},  // above every prediction: the last level
      {0.0, {1, 2, 3}, 10, 0},  // below every prediction: 0
      {2.0, {1, 2, 3}, 1, 0},
  };
  for (const auto& c : cases) {
    auto r = prob_pit_bins(std::vector<double>{c.actual}, levels, Rows{c.row}, c.bins, std::nullopt);
    ASSERT_TRUE(r);
    // One observation fills one bin; comparing the whole vector also catches a stray count
    // elsewhere.
    std::vector<std::uint64_t> expected(c.bins, 0);
    expected[c.bin] = 1;
    EXPECT_EQ(r->counts, expected) << c.actual;
    EXPECT_EQ(r->edges.size(), c.bins + 1);
  }
  // No levels are accepted here, unlike in the CRPS, which refuses them. Without a prediction to
  // pass, both observations get 0 and fall into the first bin.
  auto empty_levels = prob_pit_bins(std::vector<double>{1, 2}, std::vector<double>{}, Rows{{}, {}}, 3, std::nullopt);
  EXPECT_EQ(empty_levels->counts, (std::vector<std::uint64_t>{2, 0, 0}));
}

TEST(ProbScores, OffloadStartsAtTheWorkloadThresholdAndFailuresAreNotRetried) {
  // The fake is not handed to any score; its shared state is how the test sees the device calls
  // and makes them fail.
  FakeDevice fake;
  const OptionalText gpu = std::string("webgpu");
  struct Case {
    const char* what;
    std::function<ProbResult<double>(std::size_t, const OptionalText&)> run;
    // The sizes imply a workload per row of 2 for pinball and Brier, 4 for coverage and width, 8
    // for CRPS with four levels and 6 for one interval plus the median. The last does not divide
    // evenly: 2730 * 6 = 16380 stays below, 2731 * 6 = 16386 passes. Weights do not move the
    // threshold for pinball.
    std::size_t below, at;  // sizes on both sides of a workload of 16384
  };
  // Different seeds keep the vectors from being equal, which would make the pinball loss zero on
  // both paths and prove nothing.
  auto y = uniform(9000, 1), p = uniform(9000, 2), lo = uniform(9000, 3, -1.0, 0.4), w = uniform(9000, 4);
  // Returns a view, not a copy: v must outlive the call and n must not exceed its 9000 values.
  auto head = [](const std::vector<double>& v, std::size_t n) { return std::span<const double>(v.data(), n); };
  std::vector<double> hi(9000);
  // Adding a constant keeps lower below upper in every row, so no size is refused for crossed
  // bounds.
  for (std::size_t i = 0; i < hi.size(); ++i) hi[i] = lo[i] + 1.0;
  const Case cases[] = {
      {"pinball", [&](std::size_t n, const OptionalText& b) {
         return prob_pinball_loss(head(y, n), head(p, n), 0.3, b, std::vector<double>(w.begin(), w.begin() + n)); },
       8191, 8192},
      {"pinball unweighted", [&](std::size_t n, const OptionalText& b) {
         return prob_pinball_loss(head(y, n), head(p, n), 0.3, b, std::nullopt); }, 8191, 8192},
      {"coverage", [&](std::size_t n, const OptionalText& b) {
         return prob_interval_coverage(head(y, n), head(lo, n), head(hi, n), b, std::nullopt); }, 4095, 4096},
      {"width", [&](std::size_t n, const OptionalText& b) {
         return prob_mean_interval_width(head(lo, n), head(hi, n), b, std::vector<double>(w.begin(), w.begin() + n)); },
       4095, 4096},
      {"crps", [&](std::size_t n, const OptionalText& b) {
         std::vector<std::vector<double>> rows(n);
         // The row need not be sorted, since the CRPS scores each level against its own
         // prediction.
         for (std::size_t i = 0; i < n; ++i) rows[i] = {lo[i], p[i], hi[i], p[i] + 0.5};
         return prob_crps_approximation(head(y, n), std::vector<double>{0.1, 0.5, 0.9, 0.95}, rows, b); },
       2047, 2048},
      {"wis", [&](std::size_t n, const OptionalText& b) {
         return prob_weighted_interval_score(head(y, n), head(p, n), {{0.2, {lo.begin(), lo.begin() + static_cast<long>(n)},
                                                                      {hi.begin(), hi.begin() + static_cast<long>(n)}}}, b); },
       2730, 2731},
      {"brier", [&](std::size_t n, const OptionalText& b) {
         std::vector<double> t(n);
         for (std::size_t i = 0; i < n; ++i) t[i] = y[i] < 0.5 ? 0.0 : 1.0;
         return prob_brier_score(t, head(p, n), b, std::nullopt); }, 8191, 8192},
  };
  for (const auto& c : cases) {
    for (std::size_t n : {c.below, c.at}) {
      // The counter is reset for each size because it is compared with an exact number below. The
      // run without a backend has to leave it at zero, so what is counted afterwards belongs to
      // the named backend alone.
      fake.state->affine_calls = 0;
      auto cpu_value = c.run(n, std::nullopt);
      ASSERT_TRUE(cpu_value) << c.what;
      EXPECT_EQ(fake.state->affine_calls, 0) << c.what << ": no backend means the CPU";
      auto gpu_value = c.run(n, gpu);
      ASSERT_TRUE(gpu_value) << c.what;
      // Below the threshold the named backend still yields a value, but without a device call.
      EXPECT_EQ(fake.state->affine_calls, n == c.at ? 1 : 0) << c.what << " n=" << n;
      // The tolerance is relative, as the two paths may round their sums differently.
      EXPECT_NEAR(*gpu_value, *cpu_value, 1e-12 * std::fabs(*cpu_value)) << c.what;
    }
    fake.state->affine_calls = 0;
    // The flag is cleared right after the call and before the checks, so the next score starts
    // with a working device. The device's own message has to come back, not a value computed on
    // the CPU instead.
    fake.state->fail = true;
    auto failed = c.run(c.at, gpu);
    fake.state->fail = false;
    EXPECT_EQ(error_or_ok(failed), "fake device lost") << c.what;
    EXPECT_EQ(fake.state->affine_calls, 1) << c.what << ": a failure is never retried";
  }
  // "auto" picks the accelerator when one exists.
  fake.state->affine_calls = 0;
  EXPECT_TRUE(prob_pinball_loss(head(y, 8192), head(p, 8192), 0.5, std::string("auto"), std::nullopt));
  EXPECT_EQ(fake.state->affine_calls, 1);

  // PIT counts agree between the paths.
  std::vector<std::vector<double>> rows(4096);
  // With levels 0.25 and 0.75 the only possible values are 0, 0.25 and 0.75, which fall into bins
  // 0, 1 and 5 of 7.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {lo[i], p[i]};
  auto cpu_h = prob_pit_bins(head(y, 4096), std::vector<double>{0.25, 0.75}, rows, 7, std::nullopt);
  fake.state->affine_calls = 0;
  auto gpu_h = prob_pit_bins(head(y, 4096), std::vector<double>{0.25, 0.75}, rows, 7, gpu);
  EXPECT_EQ(fake.state->affine_calls, 1);
  // Counts are whole numbers, so the two histograms must be equal without a tolerance.
  EXPECT_EQ(*cpu_h, *gpu_h);
}

// Floating-point addition depends on its order, so equal bits require that the way a sum is split
// and joined does not depend on the number of threads.
TEST(ProbScores, WeightedSumsAreIdenticalForOneAndEightThreads) {
  const std::size_t n = 300000;
  auto y = uniform(n, 11, -5, 5), p = uniform(n, 12, -5, 5), w = uniform(n, 13), lo = uniform(n, 14, -6, 0);
  std::vector<double> hi(n), t(n), pr = uniform(n, 15);
  // Upper bounds lie 6 above the lower ones, and the targets are made from the sign of y because
  // Brier accepts only zero and one.
  for (std::size_t i = 0; i < n; ++i) {
    hi[i] = lo[i] + 6.0;
    t[i] = y[i] > 0 ? 1.0 : 0.0;
  }
  // Naming no backend keeps the sums on the CPU, where the pool size matters. The width is taken
  // without weights, so that sum is covered too.
  auto run = [&] {
    return std::array<double, 4>{*prob_pinball_loss(y, p, 0.3, std::nullopt, w),
                                 *prob_interval_coverage(y, lo, hi, std::nullopt, w),
                                 *prob_mean_interval_width(lo, hi, std::nullopt, std::nullopt),
                                 *prob_brier_score(t, pr, std::nullopt, w)};
  };
  // Each call builds its own pool and runs the same lambda on the same vectors, which leaves the
  // thread count as the only difference.
  auto one = with_threads(1, run), eight = with_threads(8, run);
  for (std::size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(same_bits(one[k], eight[k])) << k;
}
