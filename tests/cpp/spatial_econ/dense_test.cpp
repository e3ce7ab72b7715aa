#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numbers.hpp"
#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/likelihood.hpp"
#include "support/random.hpp"

namespace venlora::spatial_econ {
namespace {

using venlora::testing::kNaN;

std::string text_of(const SpatialEconError& e) { return e.message(); }

TEST(SolveLinearSystem, SmallSystems) {
  EXPECT_EQ(*solve_linear_system({{2.0}}, {4.0}), std::vector<double>{2.0});
  EXPECT_EQ(*solve_linear_system({{0.0, 1.0}, {1.0, 0.0}}, {3.0, 5.0}), (std::vector<double>{5.0, 3.0}));
  // [[2, 1], [1, 3]] x = [3, 5]: x = (4/5, 7/5).
  auto x = *solve_linear_system({{2.0, 1.0}, {1.0, 3.0}}, {3.0, 5.0});
  EXPECT_NEAR(x[0], 0.8, 1e-15);
  EXPECT_NEAR(x[1], 1.4, 1e-15);
}

TEST(SolveLinearSystem, Refusals) {
  const std::string singular = "linear system is singular or ill-conditioned";
  const std::string malformed = "linear system must be a finite non-empty square matrix";
  struct Case {
    Matrix a;
    std::vector<double> b;
    std::string message;
  };
  const Case cases[] = {
      {{{1.0, 0.0}, {2.0, 0.0}}, {1.0, 1.0}, singular},   // a zero column
      {{{1.0, 0.0}, {0.0, 1e-15}}, {1.0, 1.0}, singular},  // below 2 * 2^-52 * 64
      {{{1e-20, 0.0}, {0.0, 1e-20}}, {1.0, 1.0}, singular},  // not relative to its own scale
      {{{kNaN}}, {1.0}, malformed},
      {{{1.0}}, {std::numeric_limits<double>::infinity()}, malformed},
      {{}, {}, malformed},
      {{{1.0, 0.0}, {1.0}}, {1.0, 1.0}, malformed},
      {{{1.0}}, {1.0, 2.0}, malformed},
  };
  for (const auto& c : cases) {
    auto r = solve_linear_system(c.a, c.b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(text_of(r.error()), c.message);
  }
  EXPECT_TRUE(solve_linear_system({{1.0, 0.0}, {0.0, 1e-12}}, {1.0, 1.0}).has_value());
}

TEST(LogDeterminant, KnownValues) {
  Matrix a{{2.0, 1.0}, {1.0, 3.0}};
  EXPECT_NEAR(*log_abs_determinant(a, false), std::log(5.0), 1e-15);
  // The sign is not tracked: |det [[0, 2], [3, 0]]| = 6.
  Matrix b{{0.0, 2.0}, {3.0, 0.0}};
  EXPECT_NEAR(*log_abs_determinant(b, false), std::log(6.0), 1e-15);
  Matrix c{{1.0, 2.0}, {2.0, 4.0}};
  EXPECT_EQ(text_of(log_abs_determinant(c, false).error()), "linear system is singular or ill-conditioned");
  Matrix empty;
  EXPECT_EQ(*log_abs_determinant(empty, false), 0.0);
}

// The elimination exactly as stated: every row below, every column right.
double plain_log_det(Matrix a) {
  const std::size_t n = a.size();
  const double tol = pivot_tolerance(a);
  double log_det = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) >= std::fabs(a[p][c])) p = r;
    if (!(std::fabs(a[p][c]) > tol)) return kNaN;
    std::swap(a[c], a[p]);
    const std::vector<double> pivot_row = a[c];
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / pivot_row[c];
      for (std::size_t j = c + 1; j < n; ++j) a[r][j] = a[r][j] - pivot_row[j] * f;
    }
    log_det = log_det + std::log(std::fabs(pivot_row[c]));
  }
  return log_det;
}

TEST(LogDeterminant, SkippedZerosAndRowSplitsGiveTheSameBits) {
  const std::size_t n = 150;
  std::vector<Matrix> cases;
  // A sparse operator with long-range entries, one with exact pivot ties
  // (whole rows repeated up to sign), a lattice-like band, and a dense one.
  Matrix sparse(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    sparse[i][i] = 1.0;
    sparse[i][(i * 7 + 3) % n] -= 0.3 + 0.001 * static_cast<double>(i % 11);
    sparse[i][(i * 13 + 5) % n] -= 0.2;
  }
  cases.push_back(sparse);
  Matrix ties(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    // Columns whose candidates share one magnitude: the last row must win.
    ties[i][i / 2] = (i % 2) ? 1.0 : -1.0;
    ties[i][(i * 3 + 1) % n] += 0.5;
    ties[i][(i * 11 + 7) % n] += 0.25 + 0.01 * static_cast<double>(i % 5);
  }
  cases.push_back(ties);
  Matrix band(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    band[i][i] = 1.0;
    for (std::size_t d : {1u, 10u})
      if (i + d < n) band[i][i + d] = band[i + d][i] = -0.2;
  }
  cases.push_back(band);
  Matrix dense(n, std::vector<double>(n));
  SplitMix64 rng(11);
  for (auto& row : dense)
    for (double& v : row) v = rng.next_f64() - 0.5;
  cases.push_back(dense);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Matrix& m = cases[k];
    Matrix serial = m, split = m;
    const double expected = plain_log_det(m);
    ASSERT_TRUE(std::isfinite(expected)) << k;
    EXPECT_EQ(*log_abs_determinant(serial, false), expected);
    EXPECT_EQ(*log_abs_determinant(split, true), expected);
  }
}

TEST(InvertDenseMatrix, InverseAndSingularity) {
  // [[4, 7], [2, 6]]^-1 = [[0.6, -0.7], [-0.2, 0.4]].
  auto s = *invert_dense_matrix({{4.0, 7.0}, {2.0, 6.0}});
  EXPECT_NEAR(s[0][0], 0.6, 1e-15);
  EXPECT_NEAR(s[0][1], -0.7, 1e-15);
  EXPECT_NEAR(s[1][0], -0.2, 1e-15);
  EXPECT_NEAR(s[1][1], 0.4, 1e-15);
  EXPECT_EQ(text_of(invert_dense_matrix({{1.0, 1.0}, {1.0, 1.0}}).error()),
            "linear system is singular or ill-conditioned");
}

// Rows [1, level + u1, level + u2] for u in multiples of 1/1024 (exact at
// these levels) and the target 3 + 2 x1 - x2, exact too: the constant 3
// absorbs the level, as 3 + level - 2 level + level.
struct CentredCase {
  Matrix rows;
  std::vector<double> target;
};
CentredCase centred_case(double level, std::size_t n = 60) {
  SplitMix64 rng(7);
  CentredCase c;
  for (std::size_t i = 0; i < n; ++i) {
    const double u1 = static_cast<double>(rng.next_u64() % 1024) / 1024.0;
    const double u2 = static_cast<double>(rng.next_u64() % 1024) / 1024.0;
    c.rows.push_back({1.0, level + u1, level + u2});
    c.target.push_back(level + (3.0 + 2.0 * u1 - u2));
  }
  return c;
}

TEST(CentredLeastSquares, SolvesAtAnyLevelWhatThePlainSolveRefuses) {
  for (double level : {0.0, 1e4, 1e7, 1e9}) {
    const CentredCase c = centred_case(level);
    auto b = centred_least_squares(c.rows, c.target);
    ASSERT_TRUE(b.has_value()) << level;
    EXPECT_NEAR((*b)[1], 2.0, 1e-12) << level;
    EXPECT_NEAR((*b)[2], -1.0, 1e-12) << level;
    EXPECT_NEAR((*b)[0], 3.0, 1e-12 * std::max(level, 1.0)) << level;
  }
  // Near zero both solves agree; far from it the plain one's test reads the
  // largest cross product and refuses.
  const CentredCase near = centred_case(0.0);
  auto plain = solve_normal_equations(near.rows, near.target);
  auto centred = centred_least_squares(near.rows, near.target);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR((*plain)[j], (*centred)[j], 1e-12);
  const CentredCase far = centred_case(1e7);
  EXPECT_EQ(text_of(solve_normal_equations(far.rows, far.target).error()), "linear system is singular or ill-conditioned");
  // The constant column alone: the target's mean.
  EXPECT_EQ(*centred_least_squares({{1.0}, {1.0}, {1.0}}, {1.0, 2.0, 6.0}), std::vector<double>{3.0});
}

TEST(CentredLeastSquares, RefusesConstantAndDependentColumnsAtAnyLevel) {
  for (double level : {0.0, 1e7}) {
    const CentredCase base = centred_case(level);
    // Constant (0.1 does not sum exactly), zero, repeated and affinely dependent columns.
    for (int kind = 0; kind < 4; ++kind) {
      Matrix rows = base.rows;
      for (auto& r : rows) {
        const double extra[] = {0.1, 0.0, r[1], 3.0 * r[1] - r[2] + 2.0};
        r.push_back(extra[kind]);
      }
      auto b = centred_least_squares(rows, base.target);
      ASSERT_FALSE(b.has_value()) << level << " " << kind;
      EXPECT_EQ(text_of(b.error()), "linear system is singular or ill-conditioned") << level << " " << kind;
    }
  }
}

// The error model's transformed intercept column 1 - lambda r_i is not the
// constant 1 (and with isolated rows not constant at all): the fit centres on
// that column, and its residuals come from the centred columns. Columns that
// differ by the level times the intercept column span the same model, so the
// plain solve at level 0 is the reference.
TEST(CentredLeastSquares, CentresOnAnInterceptColumnThatIsNotTheConstantOne) {
  const CentredCase base = centred_case(0.0);
  auto at_level = [&](double level) {
    Matrix rows = base.rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double c = i % 3 == 0 ? 1.0 : 0.75;
      rows[i] = {c, base.rows[i][1] + level * c, base.rows[i][2] + level * c};
    }
    return rows;
  };
  std::vector<double> target = base.target;
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = target[i] + (i % 2 ? 0.125 : -0.125);
  const Matrix plain_rows = at_level(0.0);
  const std::vector<double> want = *solve_normal_equations(plain_rows, target);
  EXPECT_FALSE(solve_normal_equations(at_level(1e7), target).has_value());
  for (double level : {0.0, 1e7}) {
    const Matrix rows = at_level(level);
    const auto fit = centred_least_squares_fit(rows, target);
    ASSERT_TRUE(fit.has_value()) << level;
    // Centring on a column other than the constant 1 rounds the products of
    // the level with it: accurate to the level's rounding, not exact.
    const double tol = 1e-12 + level * 1e-15;
    EXPECT_NEAR(fit->coefficients[1], want[1], tol) << level;
    EXPECT_NEAR(fit->coefficients[2], want[2], tol) << level;
    EXPECT_NEAR(fit->coefficients[0] + level * (fit->coefficients[1] + fit->coefficients[2]), want[0], 1e-8) << level;
    ASSERT_EQ(fit->residuals.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double r = target[i] - (want[0] * plain_rows[i][0] + want[1] * plain_rows[i][1] + want[2] * plain_rows[i][2]);
      EXPECT_NEAR(fit->residuals[i], r, tol) << level << " " << i;
    }
    // A column proportional to the intercept column is constant to it.
    Matrix proportional = rows;
    for (auto& r : proportional) r.push_back(0.3 * r[0]);
    EXPECT_EQ(text_of(centred_least_squares_fit(proportional, target).error()),
              "linear system is singular or ill-conditioned") << level;
  }
  EXPECT_EQ(text_of(centred_least_squares_fit({{0.0, 1.0}, {0.0, 2.0}}, {1.0, 2.0}).error()),
            "linear system is singular or ill-conditioned");
}

// The shared retry: a fit the plain solve accepts is returned as it is, one it
// refuses as singular is solved centred, any other failure passes through.
TEST(CentredLeastSquares, RetryOnlyWhereThePlainSolveRefuses) {
  const CentredCase near = centred_case(0.0), far = centred_case(1e7);
  auto kept = retry_centred_when_singular(solve_normal_equations(near.rows, near.target), near.rows, near.target);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->coefficients, *solve_normal_equations(near.rows, near.target));
  EXPECT_TRUE(kept->residuals.empty());
  auto retried = retry_centred_when_singular(solve_normal_equations(far.rows, far.target), far.rows, far.target);
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->coefficients, *centred_least_squares(far.rows, far.target));
  auto passed = retry_centred_when_singular(solve_linear_system({{kNaN}}, {1.0}), far.rows, far.target);
  EXPECT_EQ(text_of(passed.error()), "linear system must be a finite non-empty square matrix");
}

// A column that another repeats to rounding (x1 + 1e-10 v): the plain solve
// accepts it in some column orders, the centred one may too when its pivot
// row is another column's; judged on each column's own remaining diagonal,
// the design is refused in every order, also after a plain solve that
// accepted it. A difference of 1e-5 relative is no repeat.
TEST(CentredLeastSquares, ANearCopyIsRefusedInEveryColumnOrder) {
  const CentredCase base = centred_case(0.0, 150);
  SplitMix64 rng(11);
  std::vector<double> v(base.rows.size());
  for (double& x : v) x = static_cast<double>(rng.next_u64() % 1024) / 1024.0 - 0.5;
  const std::size_t orders[][3] = {{1, 2, 3}, {3, 1, 2}, {1, 3, 2}, {2, 3, 1}};
  for (double spread : {1e-10, 1e-5}) {
    for (const auto& order : orders) {
      Matrix rows;
      for (std::size_t i = 0; i < base.rows.size(); ++i) {
        const std::vector<double> full = {1.0, base.rows[i][1], base.rows[i][2], base.rows[i][1] + spread * v[i]};
        rows.push_back({1.0, full[order[0]], full[order[1]], full[order[2]]});
      }
      auto centred = centred_least_squares(rows, base.target);
      auto retried = retry_centred_when_singular(solve_normal_equations(rows, base.target), rows, base.target);
      if (spread < 1e-9) {
        EXPECT_TRUE(centred_columns_singular(rows)) << order[0] << order[1] << order[2];
        ASSERT_FALSE(centred.has_value()) << order[0] << order[1] << order[2];
        EXPECT_EQ(text_of(centred.error()), "linear system is singular or ill-conditioned");
        ASSERT_FALSE(retried.has_value()) << order[0] << order[1] << order[2];
        EXPECT_EQ(text_of(retried.error()), "linear system is singular or ill-conditioned");
      } else {
        EXPECT_FALSE(centred_columns_singular(rows)) << order[0] << order[1] << order[2];
        ASSERT_TRUE(centred.has_value() && retried.has_value()) << order[0] << order[1] << order[2];
        // The target is 3 + 2 x1 - x2 exactly, and so is the fit.
        for (std::size_t i = 0; i < rows.size(); ++i) {
          double fitted = 0.0;
          for (std::size_t j = 0; j < 4; ++j) fitted += rows[i][j] * (*centred)[j];
          EXPECT_NEAR(fitted, base.target[i], 1e-6) << order[0] << order[1] << order[2] << " " << i;
        }
      }
    }
  }
}

TEST(GaussianLogLikelihood, FormulaAndRefusals) {
  // r = (1, -1): sigma2 = 1, L = ln 3 - (ln 2pi + 1).
  EXPECT_NEAR(*gaussian_log_likelihood({1.0, -1.0}, std::log(3.0)),
              std::log(3.0) - (std::log(2.0 * M_PI) + 1.0), 1e-14);
  const std::string variance = "Gaussian likelihood requires positive finite innovation variance";
  EXPECT_EQ(text_of(gaussian_log_likelihood({0.0, 0.0}, 0.0).error()), variance);
  EXPECT_EQ(text_of(gaussian_log_likelihood({}, 0.0).error()), variance);
  EXPECT_EQ(text_of(gaussian_log_likelihood({1.0}, kNaN).error()), variance);
}

}  // namespace
}  // namespace venlora::spatial_econ
