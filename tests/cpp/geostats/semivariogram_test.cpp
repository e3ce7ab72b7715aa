/*
 * Checks the empirical semivariogram, which sorts pairs of observations into distance bins and
 * averages half the squared difference of their values. A sequential reference built from the
 * definition supplies the expected bins for random data, and small hand-made inputs fix the edges.
 * Another table fixes which error is reported when several apply. The last tests require the same
 * output and the same reported error for one and eight threads, and pin the JSON text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geostats/variogram/bin_json.hpp"
#include "geostats/variogram/semivariogram.hpp"
#include "geostats_test_util.hpp"

namespace gs = venlora::geostats;
using gs::Point;
using gs::VariogramBin;
using gs::testing::error_text;

namespace {

// The pair list and one running sum per bin, sequentially, straight from the
// definition (identity anisotropy).
std::vector<VariogramBin> reference_bins(const std::vector<Point>& p, const std::vector<double>& z, std::uint64_t bins,
                                         std::optional<double> max_distance) {
  std::vector<std::pair<double, double>> pairs;
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = i + 1; j < p.size(); ++j) {
      const double d = std::sqrt((p[i].x - p[j].x) * (p[i].x - p[j].x) + (p[i].y - p[j].y) * (p[i].y - p[j].y));
      // The comparison is strict, so a pair at exactly the limit stays in.
      if (max_distance && d > *max_distance) continue;
      pairs.push_back({d, 0.5 * (z[i] - z[j]) * (z[i] - z[j])});
    }
  double m = 0.0;
  for (auto& pr : pairs) m = std::max(m, pr.first);
  // A given limit sets the bin width even when no pair comes near it. Otherwise the largest
  // distance found is used.
  if (max_distance) m = *max_distance;
  const double w = m / static_cast<double>(bins);
  std::vector<double> sums(bins, 0.0);
  std::vector<std::uint64_t> counts(bins, 0);
  for (auto& [d, s] : pairs) {
    // The largest distance divides to bins itself, one past the end, and is pulled back into the
    // last bin. With distance 5 and width 1.25 the quotient 4 becomes bin 3.
    const auto k = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(d / w)), bins - 1);
    sums[k] += s;
    ++counts[k];
  }
  std::vector<VariogramBin> out;
  // Empty bins are left out, so a position in the result is not a bin number, and lag_start has to
  // be used to identify the bin.
  for (std::uint64_t k = 0; k < bins; ++k)
    if (counts[k] > 0) {
      // The edge is a product and not a running sum, so rounding does not build up over the bins
      // and the edges can be compared exactly.
      const double start = static_cast<double>(k) * w;
      out.push_back({start, w + start, (start + w + start) * 0.5, sums[k] / static_cast<double>(counts[k]), counts[k]});
    }
  return out;
}

void expect_same_bins(const std::vector<VariogramBin>& got, const std::vector<VariogramBin>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t b = 0; b < got.size(); ++b) {
    EXPECT_EQ(got[b].lag_start, want[b].lag_start) << b;
    EXPECT_EQ(got[b].lag_end, want[b].lag_end) << b;
    EXPECT_EQ(got[b].lag_center, want[b].lag_center) << b;
    EXPECT_EQ(got[b].pair_count, want[b].pair_count) << b;
    // Edges and counts must match exactly, but sums may be added in another order, so the mean has
    // a relative tolerance. Where the expected value is 0 the tolerance is 0 too.
    EXPECT_NEAR(got[b].semivariance, want[b].semivariance, 1e-12 * want[b].semivariance) << b;
  }
}

// The defaults mean no limit, no rotation, no scaling and no named backend, so each test spells
// out just what it changes.
gs::GeostatsResult<std::vector<VariogramBin>> run(const std::vector<Point>& p, const std::vector<double>& z,
                                                  std::uint64_t bins, std::optional<double> max = std::nullopt,
                                                  double angle = 0.0, double scaling = 1.0,
                                                  std::optional<std::string_view> backend = std::nullopt) {
  return gs::empirical_semivariogram(p, z, bins, max, angle, scaling, backend);
}

}  // namespace

TEST(Semivariogram, MatchesThePairListDefinition) {
  struct Case {
    std::size_t n;
    std::uint64_t bins;
    std::optional<double> max;
  };
  // The table covers a single bin, 5000 bins for 19900 pairs, a limit of 100 that stretches the
  // bins, and three points whose three pairs cannot fill four bins.
  const Case cases[] = {{300, 12, std::nullopt}, {300, 12, 4.0}, {257, 1, std::nullopt},
                        {200, 5000, std::nullopt}, {150, 7, 100.0}, {3, 4, std::nullopt}};
  for (const auto& c : cases) {
    const auto p = gs::testing::random_points(c.n, c.n);
    const auto z = gs::testing::random_values(c.n, c.n + 1, 3.0, -1.0);
    auto got = run(p, z, c.bins, c.max);
    ASSERT_TRUE(got.has_value()) << error_text(got);
    expect_same_bins(*got, reference_bins(p, z, c.bins, c.max));
  }
}

TEST(Semivariogram, BinEdges) {
  // Two points: the single pair is the maximum and lands in the last bin.
  auto two = *run({{0, 0}, {3, 4}}, {1.0, 4.0}, 4);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].lag_start, 3.75);
  EXPECT_EQ(two[0].lag_end, 5.0);
  EXPECT_EQ(two[0].semivariance, 4.5);
  EXPECT_EQ(two[0].pair_count, 1u);
  // A pair at exactly max_distance is kept, in the last bin; the farther one is not.
  auto at_max = *run({{0, 0}, {2, 0}, {0, 3}}, {0, 1, 1}, 2, 2.0);
  ASSERT_EQ(at_max.size(), 1u);
  EXPECT_EQ(at_max[0].lag_start, 1.0);
  EXPECT_EQ(at_max[0].pair_count, 1u);
  // One bin holds everything; empty classes between occupied ones are left out.
  auto one = *run({{0, 0}, {1, 0}, {10, 0}}, {0, 2, 4}, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].pair_count, 3u);
  // The width is 1 and the distances are 1, 9 and 10. The last would open an eleventh bin, so it
  // joins 9 in the final one.
  auto gaps = *run({{0, 0}, {1, 0}, {10, 0}}, {0, 2, 4}, 10);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].lag_start, 1.0);
  EXPECT_EQ(gaps[1].lag_start, 9.0);
  EXPECT_EQ(gaps[1].pair_count, 2u);
  // Anisotropy: 90 degrees and scaling 2 halve distances along x.
  auto aniso = *run({{0, 0}, {2, 0}}, {0, 1}, 1, 5.0, 90.0, 2.0);
  EXPECT_EQ(aniso[0].lag_start, 0.0);
  // Distances 2 (along y), 1 (along x) and about 2.24; bins 1.5 wide.
  auto ref = *run({{0, 0}, {0, 2}, {2, 0}}, {0, 1, 1}, 2, 3.0, 90.0, 2.0);
  ASSERT_EQ(ref.size(), 2u);
  EXPECT_EQ(ref[0].pair_count, 1u);
  EXPECT_EQ(ref[0].semivariance, 0.5);
  EXPECT_EQ(ref[1].pair_count, 2u);
  EXPECT_EQ(ref[1].semivariance, 0.25);
}

TEST(Semivariogram, FailuresComeInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Point> p{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const std::vector<double> z{1, 2, 3, 4};
  std::vector<Point> bad_p = p;
  bad_p[3].x = nan;
  std::vector<double> bad_z = z;
  bad_z[1] = nan;
  struct Case {
    gs::GeostatsResult<std::vector<VariogramBin>> result;
    const char* message;
  };
  // The first row is wrong in every argument after the coordinates and must report the backend.
  // Later rows remove faults step by step: row counts, minimum sizes, limit, values, coordinates,
  // then anisotropy. Errors found while forming pairs name both rows. In the final row a third of
  // the smallest positive double rounds to 0, so the bin width is refused although the limit
  // itself is positive.
  const Case cases[] = {
      {run(p, {1, 2}, 0, -1.0, nan, 0.0, "nonesuch"),
       "unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {run(p, {1, 2}, 0), "coords and values must have the same row count"},
      {run(p, z, 0), "at least two observations and one bin are required"},
      {run({{0, 0}}, {1}, 3), "at least two observations and one bin are required"},
      {run(p, z, 3, 0.0), "max variogram distance must be finite and positive"},
      {run(p, z, 3, -0.0), "max variogram distance must be finite and positive"},
      {run(p, z, 3, INFINITY), "max variogram distance must be finite and positive"},
      {run(bad_p, bad_z, 3), "variogram value must be finite at row 1"},
      {run(bad_p, z, 3), "variogram coordinates must be finite at row 3"},
      {run(bad_p, z, 3, std::nullopt, 0.0, 0.0), "variogram coordinates must be finite at row 3"},
      {run(p, z, 3, std::nullopt, 0.0, 0.0), "anisotropy scaling must be finite and positive"},
      {run(p, z, 3, std::nullopt, INFINITY), "anisotropy angle must be finite"},
      // 2e154 apart is a length double holds, though its square is not; 2e308 apart is none.
      {run({{0, 0}, {-1e308, 0}, {1e308, 0}}, {1, 2, 3}, 3), "variogram distance is not finite for rows 1 and 2"},
      {run({{0, 0}, {1, 0}, {2, 0}}, {1, -1e154, 1e154}, 3), "variogram semivariance is not finite for rows 1 and 2"},
      {run({{0, 0}, {1, 0}, {2, 0}}, {-1e154, 1, 1e154}, 3), "variogram semivariance is not finite for rows 0 and 2"},
      {run(p, z, 3, 0.5), "no coordinate pairs are available for variogram bins"},
      {run({{1, 1}, {1, 1}, {1, 1}}, {1, 2, 3}, 3), "max variogram distance must be positive"},
      {run({{0, 0}, {5e-324, 0}}, {1, 2}, 3, 5e-324), "variogram bin width must be finite and positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.result), std::string("invalid input: ") + c.message);
  // A pair beyond max_distance never has its semivariance computed.
  auto skipped = run({{0, 0}, {1, 0}, {2, 0}}, {-1e154, 1, 1e154}, 3, 1.5);
  ASSERT_TRUE(skipped.has_value()) << error_text(skipped);
  EXPECT_EQ(skipped->back().pair_count, 2u);
}

TEST(Semivariogram, SameBitsForOneAndEightThreads) {
  const auto p = gs::testing::random_points(1500, 5, 1000.0);
  const auto z = gs::testing::random_values(1500, 6, 10.0);
  // Floating-point addition depends on order, so equal text requires partial sums to be combined
  // in a way that does not follow the thread count. The large bin count tests this with far more
  // bins than observations.
  for (std::uint64_t bins : {12ull, 100000ull}) {
    auto go = [&] { return *run(p, z, bins); };
    const auto one = gs::testing::with_threads(1, go);
    const auto eight = gs::testing::with_threads(8, go);
    EXPECT_EQ(gs::semivariogram_json(one), gs::semivariogram_json(eight));
  }
}

TEST(Semivariogram, EarliestFailureIsReportedOnAnyThreadCount) {
  auto p = gs::testing::random_points(2000, 8);
  auto z = gs::testing::random_values(2000, 9);
  // Row 1900 overflows against both 40 and 1700, while 40 and 1700 hold the same value and do not
  // clash. A thread working on later rows may meet the second failure first, yet the pair with the
  // lowest rows must be reported.
  z[1700] = 1e154;
  z[1900] = -1e154;
  z[40] = 1e154;
  for (std::size_t threads : {1, 8}) {
    auto r = gs::testing::with_threads(threads, [&] { return run(p, z, 12); });
    EXPECT_EQ(error_text(r), "invalid input: variogram semivariance is not finite for rows 40 and 1900") << threads;
  }
}

TEST(Semivariogram, JsonTextKeepsFieldOrder) {
  const std::vector<VariogramBin> bins{{0.0, 2.0, 1.0, 0.5, 3}, {2.0, 4.0, 3.0, 1.25e-7, 1}};
  // Whole numbers keep their ".0", small ones use a short exponent such as 1.25e-7, and the pair
  // count is written as an integer. No bins give an empty array.
  EXPECT_EQ(gs::semivariogram_json(bins),
            "[{\"lag_start\":0.0,\"lag_end\":2.0,\"lag_center\":1.0,\"semivariance\":0.5,\"pair_count\":3},"
            "{\"lag_start\":2.0,\"lag_end\":4.0,\"lag_center\":3.0,\"semivariance\":1.25e-7,\"pair_count\":1}]");
  EXPECT_EQ(gs::semivariogram_json({}), "[]");
}
