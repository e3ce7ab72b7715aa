// Reconciliation: the worked example, the method checks in their order,
// agreement with a step-by-step dense computation, and the accelerator
// thresholds with a fake device.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "numbers.hpp"
#include "forecasting/hierarchy/reconcile.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::hierarchy {
namespace {

using Matrix = std::vector<std::vector<double>>;
using venlora::testing::kNaN;

// Calling value() on a refused node list throws, so a mistake in a fixture ends the test rather
// than being carried on.
ForecastHierarchy tree(std::vector<HierarchyNode> nodes) { return ForecastHierarchy::create(std::move(nodes)).value(); }

// Rows of a base matrix for this tree stand in the order R, X, Y.
ForecastHierarchy rxy() { return tree({{"R", std::nullopt}, {"X", "R"}, {"Y", "R"}}); }

// Errors from building the reconciler and errors from reconciling leave through the same result,
// so a test can compare either kind of message without knowing which step refused. The backend
// defaults to "cpu", which keeps a test on the processor unless it asks for something else.
CoreResult<Matrix> run(ForecastHierarchy h, ReconciliationMethod m, const Matrix& base, std::string backend = "cpu") {
  auto rec = HierarchyReconciler::create(std::move(h), std::move(m), backend);
  if (!rec) return std::unexpected(rec.error());
  return reconcile_hierarchy(*rec, base);
}

std::string error_of(const CoreResult<Matrix>& r) {
  return r ? std::string("<ok>") : std::get<InvalidInput>(r.error().value).message;
}

// The forecast 10 for R is 3 above the sum of its children. Bottom-up drops the 10 and keeps 3 + 4
// = 7. Top-down keeps it and shares it as 3/7 and 4/7. Least squares solves 2x + y = 13 and x + 2y
// = 14, which gives x = 4, y = 5 and R = 9. Equal variances give Wls the same equations as Ols.
TEST(Reconcile, WorkedExample) {
  const Matrix base = {{10}, {3}, {4}};
  EXPECT_EQ(*run(rxy(), BottomUp{}, base), (Matrix{{7}, {3}, {4}}));
  auto td = run(rxy(), TopDown{}, base).value();
  EXPECT_DOUBLE_EQ(td[1][0], 30.0 / 7.0);
  EXPECT_DOUBLE_EQ(td[2][0], 40.0 / 7.0);
  EXPECT_DOUBLE_EQ(td[0][0], 10.0);
  EXPECT_EQ(*run(rxy(), Ols{}, base), (Matrix{{9}, {4}, {5}}));
  EXPECT_EQ(*run(rxy(), Wls{{1, 1, 1}}, base), (Matrix{{9}, {4}, {5}}));
}

TEST(Reconcile, ChecksInOrder) {
  const auto forest = [] { return tree({{"A", std::nullopt}, {"a1", "A"}, {"a2", "A"}, {"B", std::nullopt}, {"b1", "B"}}); };
  const Matrix ok = {{10}, {3}, {4}};
  const Matrix residuals = {{1, 2, 4}, {0, 1, 1}, {2, 2, 5}};
  // Each case owns its hierarchy and method, because run takes both by value and the loop below
  // moves them out.
  struct Case {
    ForecastHierarchy h;
    ReconciliationMethod method;
    Matrix base;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({rxy(), BottomUp{}, {{10}, {3}}, "expected 3 forecast rows, got 2"});
  // The base matrix is checked before the method's own checks.
  cases.push_back({rxy(), Wls{{1}}, {{10}, {3}}, "expected 3 forecast rows, got 2"});
  cases.push_back({rxy(), BottomUp{}, {{}, {}, {}}, "forecasts must contain at least one horizon"});
  // This case and the next fix that rows are checked one after another, each for length and then
  // for finite values. Here the short row 1 comes before the NaN in row 2 and is reported. In the
  // next case the NaN in row 1 comes before the long row 2.
  cases.push_back({rxy(), BottomUp{}, {{1, 2}, {3}, {kNaN}}, "all forecast rows must have the same horizon length"});
  cases.push_back({rxy(), BottomUp{}, {{1}, {kNaN}, {1, 2}}, "forecasts must contain only finite values"});
  cases.push_back({forest(), TopDown{}, {{1}, {1}, {1}, {1}, {1}}, "top-down reconciliation requires exactly one hierarchy root"});
  cases.push_back({rxy(), TopDown{}, {{10}, {-1}, {4}}, "top-down and middle-out allocation bases must be finite and nonnegative"});
  // Each middle node shares its own forecast over its own bottom nodes.
  cases.push_back({rxy(), MiddleOut{1}, {{10}, {0}, {4}}, "top-down and middle-out allocation bases must have a positive finite sum"});
  // The tree has levels 0 and 1, so level 5 holds no node to share from.
  cases.push_back({rxy(), MiddleOut{5}, ok, "hierarchy has no nodes at middle-out level 5"});
  cases.push_back({rxy(), Wls{{1, 1}}, ok, "expected 3 reconciliation variances, got 2"});
  cases.push_back({rxy(), Wls{{1, 0, 1}}, ok, "reconciliation variances must be finite and positive"});
  cases.push_back({rxy(), Wls{{1, kNaN, 1}}, ok, "reconciliation variances must be finite and positive"});
  cases.push_back({rxy(), MinTrace{residuals, 1.5}, ok, "MinT shrinkage must be finite and between 0 and 1"});
  cases.push_back({rxy(), MinTrace{residuals, kNaN}, ok, "MinT shrinkage must be finite and between 0 and 1"});
  // The residuals have a row too few and the shrinkage is out of range. The shrinkage is reported
  // first, and the next case, with a valid shrinkage, gets to the row count.
  cases.push_back({rxy(), MinTrace{{{1, 2}, {1, 2}}, 1.5}, ok, "MinT shrinkage must be finite and between 0 and 1"});
  cases.push_back({rxy(), MinTrace{{{1, 2}, {1, 2}}, 0.5}, ok, "expected 3 forecast rows, got 2"});
  cases.push_back({rxy(), MinTrace{{{1}, {2}, {3}}, 0.5}, ok, "MinT residuals require at least two observations"});
  // The constant residual row {3, 3, 3} has variance 0, which leaves a zero row and column in the
  // covariance matrix. Shrinking towards the diagonal doesn't help, since that diagonal entry is 0
  // as well, so the next case fails in the same way at full shrinkage.
  cases.push_back({rxy(), MinTrace{{{1, 2, 4}, {3, 3, 3}, {2, 2, 5}}, 0.0}, ok, "reconciliation normal equations are singular"});
  cases.push_back({rxy(), MinTrace{{{1, 2, 4}, {3, 3, 3}, {2, 2, 5}}, 1.0}, ok, "reconciliation normal equations are singular"});
  // Negative zero counts as being within 0 and 1. Without shrinkage the covariance of three nodes
  // needs at least four observations to be invertible, because centring each row costs one rank.
  cases.push_back({rxy(), MinTrace{{{1, 2, 4, 0}, {0, 1, 1, 3}, {2, 2, 5, 1}}, -0.0}, ok, "<ok>"});
  // An overflow of the bottom-level values is caught before the sums.
  cases.push_back({rxy(), Wls{{1e-300, 1e-300, 1e-300}}, {{1e300}, {1e300}, {1e300}}, "bottom values must be finite"});
  // Each case is used once, since its hierarchy and method are moved from. The last one passes the
  // input checks because its numbers are all finite, but a weight of 1 / 1e-300 times a forecast
  // of 1e300 is beyond the range of a double.
  for (auto& c : cases) EXPECT_EQ(error_of(run(std::move(c.h), std::move(c.method), c.base)), c.message) << c.message;
}

TEST(Reconcile, MiddleOutAndSingleNode) {
  auto forest = [] { return tree({{"A", std::nullopt}, {"a1", "A"}, {"a2", "A"}, {"B", std::nullopt}, {"b1", "B"}}); };
  // Level 0 of a forest: each root shares its own forecast.
  EXPECT_EQ(*run(forest(), MiddleOut{0}, {{12}, {1}, {3}, {5}, {9}}), (Matrix{{12}, {3}, {9}, {5}, {5}}));
  // At the bottom level the result is bottom-up.
  auto balanced = [] { return tree({{"T", std::nullopt}, {"a", "T"}, {"b", "T"}, {"a1", "a"}, {"a2", "a"}, {"b1", "b"}, {"b2", "b"}}); };
  // At level 1 the 40 of the root is ignored. The 11 of a is shared 2 to 3, giving 11 * 2/5 = 4.4
  // and 11 * 3/5 = 6.6. The 12 of b is shared 5 to 7, which leaves 5 and 7. The root becomes 11 +
  // 12 = 23.
  const Matrix base = {{40}, {11}, {12}, {2}, {3}, {5}, {7}};
  EXPECT_EQ(*run(balanced(), MiddleOut{2}, base), *run(balanced(), BottomUp{}, base));
  // Level 1 shares a and b over their own children only.
  EXPECT_EQ(*run(balanced(), MiddleOut{1}, base), (Matrix{{23}, {11}, {12}, {4.4}, {6.6}, {5}, {7}}));

  const Matrix one = {{2, -3, 0}};
  const Matrix residuals = {{1, 2, 4}};
  // With one node the summing matrix is the single entry 1, so each of these methods must give the
  // forecast back whatever its weight. The weight is multiplied in and divided out again, hence
  // the tolerance.
  for (ReconciliationMethod m : std::vector<ReconciliationMethod>{BottomUp{}, Ols{}, Wls{{2}}, MinTrace{residuals, 0.3}}) {
    auto r = run(tree({{"s", std::nullopt}}), m, one).value();
    for (std::size_t t = 0; t < 3; ++t) EXPECT_NEAR(r[0][t], one[0][t], 1e-12);
  }
  // The allocation checks hold even when there is a single node and nothing to share: the -3 in
  // the second step is refused.
  EXPECT_EQ(error_of(run(tree({{"s", std::nullopt}}), TopDown{}, one)),
            "top-down and middle-out allocation bases must be finite and nonnegative");
  // The sum is judged for each step on its own. The 2 of the first step passes, and the 0 of the
  // second does not.
  EXPECT_EQ(error_of(run(tree({{"s", std::nullopt}}), MiddleOut{0}, {{2, 0}})),
            "top-down and middle-out allocation bases must have a positive finite sum");
}

// The methods written out step by step: dense S, one solve per step on a
// fresh copy, and for MinT one solve per unit vector.
std::vector<double> solve_one(Matrix a, std::vector<double> r) {
  const std::size_t k = a.size();
  for (std::size_t j = 0; j < k; ++j) {
    // Takes the row with the largest entry in column j. The strict comparison keeps the upper row
    // on a tie. Callers compare results exactly, so the choice of pivot row matters as much as the
    // arithmetic.
    std::size_t d = j;
    for (std::size_t i = j + 1; i < k; ++i)
      if (std::fabs(a[i][j]) > std::fabs(a[d][j])) d = i;
    EXPECT_GT(std::fabs(a[d][j]), 1e-12);
    std::swap(a[j], a[d]);
    std::swap(r[j], r[d]);
    // The pivot is copied first because the loop below overwrites a[j][j] with 1 on its first
    // pass. Columns left of j are already zero in this row and are left out.
    const double p = a[j][j];
    for (std::size_t c = j; c < k; ++c) a[j][c] /= p;
    r[j] /= p;
    // Clears column j above the pivot as well as below, so r holds the solution at the end and no
    // back substitution is needed.
    for (std::size_t i = 0; i < k; ++i) {
      if (i == j || a[i][j] == 0.0) continue;
      // The factor is copied because the first pass of the loop sets a[i][j] to zero.
      const double f = a[i][j];
      for (std::size_t c = j; c < k; ++c) a[i][c] -= f * a[j][c];
      r[i] -= f * r[j];
    }
  }
  return r;
}

// Computes the reconciled forecasts from the textbook formula. With S the summing matrix and P the
// precision matrix, it solves (S'PS) b = S'P y for each step and returns S b. The tests compare
// with EXPECT_EQ, and floating-point sums depend on their order, so the order of the loops here is
// part of what is tested.
Matrix reference(const ForecastHierarchy& h, const Matrix& base, const Matrix& precision) {
  const std::size_t n = h.node_count(), m = h.bottom_count(), steps = base[0].size();
  Matrix s(n, std::vector<double>(m, 0.0));
  for (const auto& row : h.summing_rows())
    for (const auto& e : row.entries) s[row.node][e.position] = e.weight;
  // The normal matrix S'PS doesn't depend on the step and is built once.
  Matrix a(m, std::vector<double>(m, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t p = 0; p < m; ++p)
        for (std::size_t q = 0; q < m; ++q)
          if (s[i][p] != 0.0 && s[j][q] != 0.0 && precision[i][j] != 0.0) a[p][q] += s[i][p] * precision[i][j] * s[j][q];
  Matrix out(n, std::vector<double>(steps));
  for (std::size_t t = 0; t < steps; ++t) {
    // The forecasts are weighted first, z = P y, and then gathered per bottom node, r = S'z.
    std::vector<double> z(n, 0.0), r(m, 0.0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) z[i] += precision[i][j] * base[j][t];
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t p = 0; p < m; ++p)
        if (s[i][p] != 0.0) r[p] += s[i][p] * z[i];
    // The matrix is passed by value, so the elimination works on a copy and a is intact for the
    // next step.
    auto b = solve_one(a, r);
    for (std::size_t i = 0; i < n; ++i) {
      // Starting from negative zero keeps the sign when all the terms are negative zeros; any
      // other sum is unaffected.
      double v = -0.0;
      for (std::size_t p = 0; p < m; ++p)
        if (s[i][p] != 0.0) v += s[i][p] * b[p];
      out[i][t] = v;
    }
  }
  return out;
}

// The rows of both matrices follow the node order of h.
struct Panel {
  ForecastHierarchy h;
  Matrix base, residuals;
};

// Puts total at index 0, the groups at 1 to groups, and then the leaves group by group; the
// coherence check below relies on those indices. Each node draws its own forecasts around 10, the
// total included, so the base is far from adding up and reconciliation has real work to do. The
// fixed seed repeats the same draws on each run.
Panel random_panel(std::size_t groups, std::size_t per_group, std::size_t steps, std::size_t obs, unsigned seed) {
  std::vector<HierarchyNode> nodes{{"total", std::nullopt}};
  for (std::size_t g = 0; g < groups; ++g) nodes.push_back({"g" + std::to_string(g), "total"});
  for (std::size_t g = 0; g < groups; ++g)
    for (std::size_t k = 0; k < per_group; ++k) nodes.push_back({"g" + std::to_string(g) + "_" + std::to_string(k), "g" + std::to_string(g)});
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  Panel p{tree(nodes), {}, {}};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::vector<double> row(steps), res(obs);
    for (auto& v : row) v = 10.0 + noise(rng);
    for (auto& v : res) v = noise(rng);
    p.base.push_back(row);
    p.residuals.push_back(res);
  }
  return p;
}

TEST(Reconcile, LeastSquaresAndMinTraceMatchStepByStepSolves) {
  // 41 nodes, 36 bottom: the eliminations span several blocks of steps.
  auto p = random_panel(4, 9, 5, 60, 7);
  const std::size_t n = p.h.node_count();
  std::vector<double> variances(n);
  // The variances run from 0.5 to 4.5 and differ for each node, so a weight applied to the wrong
  // row would change the result.
  for (std::size_t i = 0; i < n; ++i) variances[i] = 0.5 + 0.1 * static_cast<double>(i);
  Matrix diag(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) diag[i][i] = 1.0 / variances[i];
  EXPECT_EQ(*run(p.h, Wls{variances}, p.base), reference(p.h, p.base, diag));

  // MinT: the precision matrix by one solve per unit vector.
  const double lambda = 0.25;
  // Sixty observations are more than the 41 nodes, so the sample covariance isn't short of rank
  // from the start.
  const std::size_t obs = p.residuals[0].size();
  Matrix w(n, std::vector<double>(n));
  std::vector<double> mean(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (double v : p.residuals[i]) mean[i] += v;
    mean[i] /= static_cast<double>(obs);
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double c = 0.0;
      // The factor of the higher index always comes first, so w[i][j] and w[j][i] go through the
      // same operations and agree to the last bit.
      for (std::size_t t = 0; t < obs; ++t) c += (p.residuals[std::max(i, j)][t] - mean[std::max(i, j)]) * (p.residuals[std::min(i, j)][t] - mean[std::min(i, j)]);
      c /= static_cast<double>(obs - 1);
      // Off the diagonal the covariance is scaled by 1 - 0.25 = 0.75. On the diagonal the two
      // parts add up to the variance itself, apart from rounding.
      w[i][j] = c * (1.0 - lambda) + (i == j ? c : 0.0) * lambda;
    }
  Matrix precision(n, std::vector<double>(n));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> e(n, 0.0);
    e[j] = 1.0;
    // Solving against unit vector j gives column j of the inverse of w.
    auto x = solve_one(w, e);
    for (std::size_t i = 0; i < n; ++i) precision[i][j] = x[i];
  }
  auto mint = run(p.h, MinTrace{p.residuals, lambda}, p.base).value();
  EXPECT_EQ(mint, reference(p.h, p.base, precision));

  // Coherent: every parent is the sum of its children.
  for (std::size_t t = 0; t < p.base[0].size(); ++t) {
    double groups = 0.0;
    // Indices 1 to 4 are the four groups, the direct children of total.
    for (std::size_t g = 1; g <= 4; ++g) groups += mint[g][t];
    EXPECT_NEAR(mint[0][t], groups, 1e-9);
  }
}

TEST(Reconcile, SameResultOnOneAndEightThreads) {
  auto p = random_panel(6, 12, 9, 100, 11);
  // Runs the same reconciliation inside a pool of the given size. The comparison below is exact,
  // so the result must not depend on how the work is split among threads.
  auto run_on = [&](std::size_t threads) {
    return parallel::cached_pool(threads).run([&] { return run(p.h, MinTrace{p.residuals, 0.2}, p.base).value(); });
  };
  EXPECT_EQ(run_on(1), run_on(8));
}

TEST(Reconcile, MultipleRightHandSidesEqualSeparateSolves) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::size_t k = 37, cols = 6;
  Matrix a(k, std::vector<double>(k));
  for (auto& row : a)
    for (auto& v : row) v = u(rng);
  // For i = 0 this zeroes a[0][0], so the very first elimination step has to swap rows.
  for (std::size_t i = 0; i < k; i += 3) a[i][i % 5] = 0.0;  // zero factors are skipped
  std::vector<double> flat, r(k * cols);
  for (const auto& row : a) flat.insert(flat.end(), row.begin(), row.end());
  for (auto& v : r) v = u(rng);
  // The solver writes its solutions over the right-hand sides, so r is kept unchanged for the
  // separate solves. Both are stored row by row: entry i of column c is at i * cols + c.
  auto r_all = r;
  ASSERT_TRUE(solve_reconciliation_normal_equations(flat, k, r_all, cols).has_value());
  for (std::size_t c = 0; c < cols; ++c) {
    std::vector<double> col(k);
    for (std::size_t i = 0; i < k; ++i) col[i] = r[i * cols + c];
    auto x = solve_one(a, col);
    for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(r_all[i * cols + c], x[i]) << i << "," << c;
  }
  // The second row is twice the first, so nothing is left to pivot on after the first step.
  std::vector<double> singular{1, 2, 2, 4}, rhs{1, 1};
  auto failed = solve_reconciliation_normal_equations(singular, 2, rhs, 1);
  EXPECT_EQ(std::get<InvalidInput>(failed.error().value).message, "reconciliation normal equations are singular");
}

TEST(Reconcile, BackendIsSettledBeforeForecastsAreRead) {
  // No forecasts have been given at this point, so an unknown name is refused by create itself.
  auto rec = HierarchyReconciler::create(rxy(), BottomUp{}, std::string("nope"));
  ASSERT_FALSE(rec.has_value());
  EXPECT_EQ(std::get<InvalidInput>(rec.error().value).message,
            "unknown compute backend nope; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
  // A missing backend is recorded as a request for "auto".
  auto automatic = HierarchyReconciler::create(rxy(), BottomUp{}, std::nullopt).value();
  EXPECT_EQ(automatic.backend.requested, "auto");
}

// n = 3, m = 2: the output product H·m·n reaches 16384 at H = 2731; the
// precision-weighted forecasts (H·n·n) at H = 1821.
TEST(Reconcile, DenseOffloadAtThresholds) {
  // The fake device counts the dense products it is given and can be told to fail. It is declared
  // first so that it stays in place for all the runs below.
  testing::FakeDevice fake;
  auto base_of = [](std::size_t steps) {
    Matrix b(3, std::vector<double>(steps));
    for (std::size_t t = 0; t < steps; ++t) {
      b[1][t] = 1.0 + 0.37 * static_cast<double>(t % 11);
      b[2][t] = 2.0 + 0.11 * static_cast<double>(t % 7);
      // R is 0.5 above the sum of its children at each step, so Ols and MinTrace have something to
      // correct.
      b[0][t] = b[1][t] + b[2][t] + 0.5;
    }
    return b;
  };
  const Matrix residuals = {{1, 2, 4, 0}, {0.5, 1, 1, 0}, {0, 2, 2.5, 1}};
  struct Case {
    ReconciliationMethod method;
    std::size_t steps;
    int dense_calls;
  };
  // The steps sit on both sides of the limits: 2730 * 2 * 3 = 16380 stays on the processor and
  // 2731 * 2 * 3 = 16386 goes out. For MinTrace 1820 * 3 * 3 = 16380 stays and 1821 * 3 * 3 =
  // 16389 goes out, and at 2731 both products do. Ols at 2731 counts one call, so its weighting
  // isn't sent as a dense product.
  const std::vector<Case> cases = {
      {BottomUp{}, 100, 0}, {Ols{}, 2730, 0}, {Ols{}, 2731, 1}, {BottomUp{}, 2731, 1},
      {MinTrace{residuals, 0.5}, 1820, 0}, {MinTrace{residuals, 0.5}, 1821, 1}, {MinTrace{residuals, 0.5}, 2731, 2},
  };
  for (const auto& c : cases) {
    // The count is reset before both runs, so it also shows that the "cpu" run sends nothing to
    // the device.
    fake.state->dense_calls = 0;
    const Matrix base = base_of(c.steps);
    auto cpu = run(rxy(), c.method, base, "cpu").value();
    auto gpu = run(rxy(), c.method, base, "webgpu").value();
    EXPECT_EQ(fake.state->dense_calls, c.dense_calls) << c.steps;
    // Below the limits the results must be identical. Above them a small relative and absolute
    // difference is allowed.
    if (c.dense_calls == 0) {
      EXPECT_EQ(gpu, cpu);
    } else {
      for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t t = 0; t < c.steps; ++t) EXPECT_NEAR(gpu[i][t], cpu[i][t], 1e-5 * std::fabs(cpu[i][t]) + 1e-5);
    }
  }
  // A failing device fails the call; nothing falls back to the processor.
  fake.state->fail = true;
  EXPECT_EQ(error_of(run(rxy(), Ols{}, base_of(2731), "webgpu")), "fake device lost");
  EXPECT_EQ(error_of(run(rxy(), MinTrace{residuals, 0.5}, base_of(1821), "webgpu")), "fake device lost");
  // One step below the limit the device isn't asked, so its failure doesn't matter.
  EXPECT_EQ(error_of(run(rxy(), Ols{}, base_of(2730), "webgpu")), "<ok>");
}

}  // namespace
}  // namespace venlora::forecasting::hierarchy
