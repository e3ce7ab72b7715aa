/*
 * Pins the nearest-neighbour Gaussian process on the CPU: its predictions, the order and wording
 * of its refusals, and what a failed fit leaves behind. A model is created from a configuration,
 * then fitted with coordinates or with a distance matrix, and only the matching predict call works
 * afterwards. Predictions are compared with a reference that sorts all points and solves by
 * Gaussian elimination, or with a second model that must agree exactly. The last test calls the
 * solver directly with nearly singular matrices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "available_list.hpp"
#include "geostats/gp/cholesky.hpp"
#include "geostats/gp/nngp.hpp"
#include "geostats_test_util.hpp"

namespace gs = venlora::geostats;
using gs::NearestNeighborGp;
using gs::Point;
using gs::testing::error_text;

namespace {

gs::NearestNeighborGpConfig config_with(const char* kernel, std::uint64_t k, double angle = 0.0, double scaling = 1.0) {
  gs::NearestNeighborGpConfig c;
  c.kernel = *gs::parse_covariance_kernel(kernel);
  c.n_neighbors = k;
  c.range = 2.5;
  c.sill = 1.7;
  c.nugget = 0.01;
  c.anisotropy_angle_degrees = angle;
  c.anisotropy_scaling = scaling;
  return c;
}

// Uses EXPECT because a function that returns a value cannot contain a fatal ASSERT. A failed fit
// is therefore recorded and the unfitted model still returned.
NearestNeighborGp fitted(const gs::NearestNeighborGpConfig& c, const std::vector<Point>& x, const std::vector<double>& y) {
  auto model = *NearestNeighborGp::create(c, "cpu");
  auto st = model.fit(x, y);
  EXPECT_TRUE(st.has_value()) << st.error().message();
  return model;
}

// Gaussian elimination with partial pivoting, a different route from the
// regressor's Cholesky factorisation.
std::vector<double> gauss_solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t m = b.size();
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[p], a[c]);
    std::swap(b[p], b[c]);
    for (std::size_t r = c + 1; r < m; ++r) {
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < m; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(m);
  for (std::size_t r = m; r-- > 0;) {
    double s = b[r];
    for (std::size_t k = r + 1; k < m; ++k) s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  return x;
}

struct Reference {
  std::vector<std::uint64_t> neighbors;
  double mean, variance;
};

// The local Gaussian process written out from its definition.
Reference reference_prediction(const gs::NearestNeighborGpConfig& c, const std::vector<Point>& x,
                               const std::vector<double>& y, Point q) {
  const double t = c.anisotropy_angle_degrees * M_PI / 180.0;
  // Rotates by the angle, then divides the second axis by the scaling, so distance along it counts
  // for less when the scaling exceeds 1. At 30 degrees and scaling 2, (0, 2) becomes (1, 0.866).
  auto img = [&](Point p) { return Point{std::cos(t) * p.x + std::sin(t) * p.y, (std::cos(t) * p.y - std::sin(t) * p.x) / c.anisotropy_scaling}; };
  auto cov = [&](Point a, Point b) {
    const Point ia = img(a), ib = img(b);
    return c.sill * c.kernel.correlation(std::hypot(ia.x - ib.x, ia.y - ib.y) / c.range);
  };
  std::vector<std::pair<double, std::uint64_t>> order;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Point a = img(x[i]), b = img(q);
    // Squared distance first, index second: the pair's ordering breaks exact ties by the lower
    // row, and the regressor's lists are held to that order.
    order.push_back({(a.y - b.y) * (a.y - b.y) + (a.x - b.x) * (a.x - b.x), i});
  }
  std::sort(order.begin(), order.end());
  const std::size_t m = std::min<std::size_t>(c.n_neighbors, x.size());
  double ybar = 0.0;
  for (double v : y) ybar += v / y.size();
  Reference ref;
  std::vector<std::vector<double>> k(m, std::vector<double>(m));
  std::vector<double> kq(m);
  for (std::size_t a = 0; a < m; ++a) {
    ref.neighbors.push_back(order[a].second);
    kq[a] = cov(q, x[order[a].second]);
    // The nugget goes on the diagonal only and not into kq, even when the query coincides with a
    // training point.
    for (std::size_t b = 0; b < m; ++b) k[a][b] = cov(x[order[a].second], x[order[b].second]) + (a == b ? c.nugget : 0.0);
  }
  // Solves K w = kq once and uses w twice: the mean is the average target plus w times the centred
  // targets, and the variance is the prior, sill + nugget, minus w times kq.
  const auto w = gauss_solve(k, kq);
  ref.mean = ybar;
  ref.variance = c.sill + c.nugget;
  for (std::size_t a = 0; a < m; ++a) {
    ref.mean += w[a] * (y[ref.neighbors[a]] - ybar);
    ref.variance -= w[a] * kq[a];
  }
  return ref;
}

}  // namespace

TEST(NearestNeighborGp, ConstructionChecksTheBackendFirst) {
  // The range is invalid in all three refused calls, but an unknown or unavailable backend is
  // reported first; the range error shows only with cpu.
  auto bad = config_with("exp", 16);
  bad.range = -1.0;
  EXPECT_EQ(error_text(NearestNeighborGp::create(bad, "nonesuch")),
            "invalid input: unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, "
            "or webgpu");
  EXPECT_EQ(error_text(NearestNeighborGp::create(bad, "cpu")), "invalid input: range must be finite and positive");
  EXPECT_EQ(error_text(NearestNeighborGp::create(bad, "cuda")),
            "invalid input: " + venlora::testing::unavailable_message("cuda"));
  auto model = *NearestNeighborGp::create(config_with("exp", 16), "CPU");
  EXPECT_EQ(model.backend.selected, "cpu");
  EXPECT_FALSE(model.fitted);
  EXPECT_EQ(error_text(model.predict(std::vector<Point>{})), "model is not fitted");
  EXPECT_EQ(error_text(model.predict_from_distance_matrix({})), "model is not fitted");
}

TEST(NearestNeighborGp, PredictionsMatchTheLocalModelSolvedIndependently) {
  const auto x = gs::testing::random_points(80, 21);
  std::vector<double> y;
  for (const Point& p : x) y.push_back(std::sin(p.x) + 0.3 * p.y);
  auto queries = gs::testing::random_points(25, 22);
  queries.push_back(x[5]);
  for (const char* kernel : {"exp", "rbf", "matern32", "matern52"})
    for (auto [angle, scaling] : {std::pair{0.0, 1.0}, std::pair{30.0, 2.0}}) {
      const auto c = config_with(kernel, 9, angle, scaling);
      const auto model = fitted(c, x, y);
      const auto got = *model.predict(queries);
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto ref = reference_prediction(c, x, y, queries[i]);
        // Lists must match in order as well as content. The values come from two different solvers
        // and are allowed 1e-9.
        EXPECT_EQ(got[i].neighbors, ref.neighbors) << kernel << " " << i;
        EXPECT_NEAR(got[i].mean, ref.mean, 1e-9) << kernel << " " << i;
        EXPECT_NEAR(got[i].variance, ref.variance, 1e-9) << kernel << " " << i;
      }
    }
}

TEST(NearestNeighborGp, TreeAndScanGiveIdenticalPredictionsOnAnyThreadCount) {
  auto x = gs::testing::grid_points(18);  // many equal distances
  for (auto& p : gs::testing::random_points(200, 31, 17.0)) x.push_back(p);
  std::vector<double> y;
  for (const Point& p : x) y.push_back(std::cos(p.x / 3) * p.y);
  const auto queries = gs::testing::random_points(300, 32, 18.0, -0.5);
  auto with_tree = config_with("matern52", 12, 20.0, 1.5);
  // 324 grid points and 200 random ones make 524. A threshold of 523 builds the tree, while 524,
  // equal to the count, keeps the scan: the tree needs strictly more points than the threshold.
  with_tree.brute_force_threshold = x.size() - 1;
  auto without = with_tree;
  without.brute_force_threshold = x.size();
  const auto a = fitted(with_tree, x, y), b = fitted(without, x, y);
  ASSERT_TRUE(a.tree.has_value());
  ASSERT_FALSE(b.tree.has_value());
  // Search method and thread count change together, so one comparison covers both. Exact equality
  // needs the neighbours to enter the local system in the same order, since the order affects
  // rounding.
  const auto one = gs::testing::with_threads(1, [&] { return *a.predict(queries); });
  const auto eight = gs::testing::with_threads(8, [&] { return *b.predict(queries); });
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(one[i].neighbors, eight[i].neighbors);
    EXPECT_EQ(one[i].mean, eight[i].mean);
    EXPECT_EQ(one[i].variance, eight[i].variance);
  }
}

TEST(NearestNeighborGp, SmallAndDegenerateNeighbourhoods) {
  const std::vector<Point> x{{0, 0}, {1, 0}, {0, 1}, {3, 3}};
  const std::vector<double> y{1.0, 2.0, -1.0, 0.5};
  // n_neighbors far above n uses every point.
  auto huge = config_with("exp", 1000000000000ull);
  auto exact = config_with("exp", 4);
  const std::vector<Point> q{{0.3, 0.2}, {2, 2}};
  const auto ph = *fitted(huge, x, y).predict(q), pe = *fitted(exact, x, y).predict(q);
  for (std::size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(ph[i].neighbors.size(), 4u);
    EXPECT_EQ(ph[i].neighbors, pe[i].neighbors);
    EXPECT_EQ(ph[i].mean, pe[i].mean);
  }
  // One training point: K = [sill + nugget].
  auto c1 = config_with("exp", 16);
  const auto p1 = *fitted(c1, {{2, 2}}, {4.0}).predict(std::vector<Point>{{2, 3}});
  // Here k = 1.7 * exp(-0.4), about 1.140, and the prior is 1.71, so the variance is about 0.951.
  // The mean is 4 whatever the weight, because the single centred target is zero.
  const double k = c1.sill * std::exp(-1.0 / c1.range), prior = c1.sill + c1.nugget;
  EXPECT_EQ(p1[0].neighbors, (std::vector<std::uint64_t>{0}));
  EXPECT_NEAR(p1[0].mean, 4.0, 1e-15);
  EXPECT_NEAR(p1[0].variance, prior - k * k / prior, 1e-14);
  // At a training point: the mean is near its target, the variance small.
  auto tiny = config_with("exp", 4);
  tiny.nugget = 1e-6;
  // The nugget is in the prior and on the diagonal, so the variance at a training point is close
  // to twice the nugget, 2e-6, hence the bound of 1e-5.
  const auto at = *fitted(tiny, x, y).predict(std::vector<Point>{{1, 0}});
  EXPECT_NEAR(at[0].mean, 2.0, 1e-5);
  EXPECT_GT(at[0].variance, 0.0);
  EXPECT_LT(at[0].variance, 1e-5);
  tiny.nugget = 0.0;
  const auto exact_hit = *fitted(tiny, x, y).predict(std::vector<Point>{{1, 0}});
  EXPECT_GE(exact_hit[0].variance, 0.0);
  // Without a nugget the exact variance is 0 and rounding can carry it below. The result must not
  // be negative, and since -0.0 passes the comparison with 0.0, the sign bit is checked
  // separately.
  EXPECT_FALSE(std::signbit(exact_hit[0].variance));
  EXPECT_LT(exact_hit[0].variance, 1e-9);
  // Equidistant neighbours enter in index order.
  const auto tie = *fitted(config_with("exp", 2), {{5, 5}, {-1, 0}, {1, 0}}, {0, 1, 2}).predict(std::vector<Point>{{0, 0}});
  EXPECT_EQ(tie[0].neighbors, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(fitted(config_with("exp", 2), x, y).predict(std::vector<Point>{})->empty());
}

TEST(NearestNeighborGp, FitChecks) {
  auto model = *NearestNeighborGp::create(config_with("exp", 4), "cpu");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN in row 5 makes the order of the checks visible: a wrong row count is reported ahead of
  // it, and so is a NaN target in the earlier row 3.
  const std::vector<Point> six{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {nan, 0}};
  struct Case {
    std::vector<Point> x;
    std::vector<double> y;
    const char* message;
  };
  const Case cases[] = {
      {six, {1, 2, 3}, "coords and y must have the same row count"},
      {{}, {}, "at least one observation is required"},
      {six, {1, 2, 3, nan, 5, 6}, "non-finite coordinate or target at row 3"},
      {six, {1, 2, 3, 4, 5, 6}, "non-finite coordinate or target at row 5"},
      {{{0, 0}, {7, 7}, {0, 0}}, {1, 2, 3}, "duplicate coordinates at rows 0 and 2; jitter or aggregate duplicates before fitting"},
      {{{1, 0.0}, {1, -0.0}}, {1, 2}, "duplicate coordinates at rows 0 and 1; jitter or aggregate duplicates before fitting"},
      // The first row that repeats an earlier point.
      {{{0, 0}, {1, 1}, {1, 1}, {0, 0}}, {1, 2, 3, 4}, "duplicate coordinates at rows 1 and 2; jitter or aggregate duplicates before fitting"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text<void>(model.fit(c.x, c.y)), std::string("invalid input: ") + c.message);
  EXPECT_FALSE(model.fitted);
  // The squared distance, 1e-600, underflows to zero, so without a tolerance duplicates have to be
  // told from the coordinates themselves.
  EXPECT_TRUE(model.fit(std::vector<Point>{{0, 0}, {1e-300, 0}}, std::vector<double>{1, 2}).has_value());
}

TEST(NearestNeighborGp, DuplicatesWithinATolerance) {
  auto c = config_with("exp", 4);
  c.duplicate_tolerance = 5.0;
  auto model = *NearestNeighborGp::create(c, "cpu");
  // The two points are exactly 5 apart: the tolerance is inclusive.
  EXPECT_EQ(error_text<void>(model.fit(std::vector<Point>{{0, 0}, {3, 4}}, std::vector<double>{1, 2})),
            "invalid input: duplicate coordinates at rows 0 and 1; jitter or aggregate duplicates before fitting");
  // With a tolerance the smallest first row wins, then its smallest partner.
  EXPECT_EQ(error_text<void>(model.fit(std::vector<Point>{{0, 0}, {100, 100}, {100, 101}, {0, 4}}, std::vector<double>{1, 2, 3, 4})),
            "invalid input: duplicate coordinates at rows 0 and 3; jitter or aggregate duplicates before fitting");

  // Against the pairwise scan on larger sets, with and without duplicates;
  // the last tolerance is too fine for cells around 1e4 and takes the sweep.
  for (double tol : {0.004, 0.02, 0.5, 1e-12}) {
    auto x = gs::testing::random_points(2000, 41, 20.0, -1e4);
    if (tol < 1e-9) {
      x[1500] = x[700];
      // Doubles near 1e4 are about 1.8e-12 apart, so one step in y puts row 1900 just outside the
      // tolerance of 1e-12 from row 1200, while rows 700 and 1500 are exactly equal.
      x[1900] = {x[1200].x, std::nextafter(x[1200].y, 0.0)};
    }
    // The scan takes i and then j in rising order, so its first hit has the smallest first row and
    // that row's smallest partner. The initial text has to equal what error_text returns on
    // success.
    std::string expected = "<no error>";
    for (std::size_t i = 0; i < x.size() && expected == "<no error>"; ++i)
      for (std::size_t j = i + 1; j < x.size(); ++j)
        if (std::hypot(x[i].x - x[j].x, x[i].y - x[j].y) <= tol) {
          expected = "invalid input: duplicate coordinates at rows " + std::to_string(i) + " and " + std::to_string(j) +
                     "; jitter or aggregate duplicates before fitting";
          break;
        }
    auto ct = config_with("exp", 4);
    ct.duplicate_tolerance = tol;
    auto m = *NearestNeighborGp::create(ct, "cpu");
    EXPECT_EQ(error_text<void>(m.fit(x, std::vector<double>(x.size(), 1.0))), expected) << tol;
    if (tol < 1e-9) {
      // Confirms that the scan found the planted pair, so the comparison above cannot pass with
      // both sides reporting nothing.
      EXPECT_NE(expected.find("rows 700 and 1500"), std::string::npos);
    }
  }
}

TEST(NearestNeighborGp, DistanceMatrixChecksNameTheMatrix) {
  auto model = *NearestNeighborGp::create(config_with("exp", 4), "cpu");
  const std::string label = "invalid input: training distance matrix";
  using M = std::vector<std::vector<double>>;
  struct Case {
    M d;
    std::vector<double> y;
    std::string message;
  };
  // The infinite entry below the diagonal is reported as asymmetry, not as a non-finite distance.
  // An asymmetry or a diagonal entry of 2e-10 is refused, while the accepted matrix after the loop
  // is off by 1e-11 in both places.
  const Case cases[] = {
      {{{0, 1}, {1, 0}}, {1, 2, 3}, label + " must be square with one row per target"},
      {{{0, 1}, {1}}, {1, 2}, label + " must be square with one row per target"},
      {{{0, -1}, {-1, 0}}, {1, 2}, label + " must contain finite non-negative distances"},
      {{{0, 1}, {1.0 + 2e-10, 0}}, {1, 2}, label + " must be symmetric"},
      {{{0, 1}, {INFINITY, 0}}, {1, 2}, label + " must be symmetric"},
      {{{2e-10, 1}, {1, 0}}, {1, 2}, label + " diagonal must be zero"},
      {{}, {}, "invalid input: at least one observation is required"},
      {{{0, 1}, {1, 0}}, {1, INFINITY}, "invalid input: training targets must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text<void>(model.fit_from_distance_matrix(c.d, c.y)), c.message);
  EXPECT_TRUE(model.fit_from_distance_matrix({{1e-11, 1}, {1 + 1e-11, 0}}, std::vector<double>{1, 2}).has_value());
}

TEST(NearestNeighborGp, ModesAndTheirErrors) {
  auto model = *NearestNeighborGp::create(config_with("exp", 2), "cpu");
  const std::vector<Point> x{{0, 0}, {1, 0}, {0, 2}};
  const std::vector<double> y{1, 2, 3};
  ASSERT_TRUE(model.fit(x, y).has_value());
  EXPECT_FALSE(model.training_distances.has_value());
  EXPECT_EQ(error_text(model.predict_from_distance_matrix({{0, 1, 2}})),
            "invalid input: model was fit with coordinates; use predict for coordinate queries");
  EXPECT_EQ(error_text(model.predict(std::vector<Point>{{0, INFINITY}})),
            "invalid input: prediction coordinates must be finite");

  // Distances equal to the coordinates' give the coordinate predictions.
  const auto by_coords = *model.predict(std::vector<Point>{{0.5, 0.5}});
  std::vector<std::vector<double>> d(3, std::vector<double>(3));
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) d[i][j] = std::hypot(x[i].x - x[j].x, x[i].y - x[j].y);
  ASSERT_TRUE(model.fit_from_distance_matrix(d, y).has_value());
  EXPECT_EQ(error_text(model.predict(std::vector<Point>{{0, 0}})),
            "invalid input: model was fit with a distance matrix; use predict_from_distance_matrix");
  // The query is about 0.707 from points 0 and 1 and 1.58 from point 2, so with two neighbours
  // both routes meet a tie. The rows hold plain distances, which match the coordinate model
  // because its anisotropy is the identity.
  const std::vector<double> row{std::hypot(0.5, 0.5), std::hypot(0.5, 0.5), std::hypot(0.5, 1.5)};
  const auto by_rows = *model.predict_from_distance_matrix({row});
  EXPECT_EQ(by_rows[0].neighbors, by_coords[0].neighbors);
  EXPECT_NEAR(by_rows[0].mean, by_coords[0].mean, 1e-14);
  EXPECT_NEAR(by_rows[0].variance, by_coords[0].variance, 1e-14);
  const std::string bad_rows = "invalid input: prediction distance matrix must be finite query-by-training distances";
  EXPECT_EQ(error_text(model.predict_from_distance_matrix({{1, 2}})), bad_rows);
  EXPECT_EQ(error_text(model.predict_from_distance_matrix({row, {1, -1, 2}})), bad_rows);

  // A failed fit leaves the distance model answering as before.
  EXPECT_FALSE(model.fit(std::vector<Point>{{0, 0}, {0, 0}}, std::vector<double>{1, 2}).has_value());
  EXPECT_TRUE(model.training_distances.has_value());
  const auto again = *model.predict_from_distance_matrix({row});
  EXPECT_EQ(again[0].mean, by_rows[0].mean);
  EXPECT_EQ(again[0].variance, by_rows[0].variance);
}

TEST(NearestNeighborGp, IndefiniteCovarianceFailsAfterTheJitterSchedule) {
  auto c = config_with("exp", 3);
  c.range = 1.0;
  c.sill = 1.0;
  c.nugget = 0.0;
  auto model = *NearestNeighborGp::create(c, "cpu");
  // Point 0 at distance zero from two points 100 apart: no such plane.
  ASSERT_TRUE(model.fit_from_distance_matrix({{0, 0, 0}, {0, 0, 100}, {0, 100, 0}}, std::vector<double>{1, 2, 3}).has_value());
  // With sill and range 1 the covariance is nearly [[1, 1, 1], [1, 1, 0], [1, 0, 1]]. Its smallest
  // eigenvalue is 1 - sqrt(2), about -0.41, which a jitter of 1e-8 cannot lift above zero. The fit
  // accepts the distances, as they are symmetric with a zero diagonal, so the failure appears at
  // prediction.
  EXPECT_EQ(error_text(model.predict_from_distance_matrix({{1, 1, 1}})),
            "linear solve failed: covariance matrix is not positive definite after jitter 0.00000001");
}

TEST(NearestNeighborGp, APivotAtRoundingLevelTakesTheJitter) {
  // [[a, a], [a, a]] is singular; its second pivot a - sqrt(a)^2 comes out of
  // rounding as +4.4e-16 at a = 3, 6 and 1.5 and as a negative number at 5 and
  // 7. Either way the solve is the jitter's limit, an even split of b = (a, a).
  for (double a : {1.5, 3.0, 5.0, 6.0, 7.0, 3e-12, 3e12}) {
    // The last argument carries the matrix's scale, and the jitter has to follow it: an absolute
    // 1e-11 at a = 3e-12 would give 3e-12 / 1.6e-11, about 0.19, instead of 0.5.
    const auto x = gs::solve_spd_with_jitter({a, a, a, a}, 2, {a, a}, a);
    ASSERT_TRUE(x.has_value()) << a;
    EXPECT_NEAR((*x)[0], 0.5, 1e-4) << a;
    EXPECT_NEAR((*x)[1], 0.5, 1e-4) << a;
  }
  // A small pivot well above rounding is the matrix's own: [[1, c], [c, 1]]
  // with c = 1 - 1e-10 solves as it is (a jitter of 1e-11 would move x by
  // about 5 %), against the closed-form inverse with 1 - c^2 = (1 - c)(1 + c).
  const double c = 1.0 - 1e-10;
  // The factored form avoids the cancellation in 1 - c * c. The determinant is about 2e-10, so the
  // entries of x are near 5e9 in size and are checked as ratios.
  const double det = (1.0 - c) * (1.0 + c);
  const auto x = *gs::solve_spd_with_jitter({1.0, c, c, 1.0}, 2, {1.0, 0.0}, 1.0);
  EXPECT_NEAR(x[0] / (1.0 / det), 1.0, 1e-5);
  EXPECT_NEAR(x[1] / (-c / det), 1.0, 1e-5);
}
