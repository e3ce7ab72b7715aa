/*
 * Checks smoothing with a weight per node, which solves (M + lambda L) x = M y, where M holds the
 * node weights divided by their mean. Small graphs are compared with hand-worked fractions, and a
 * random graph with a dense elimination that shares no code with the smoother. The helper
 * undirected stores each edge both ways, which leads to the conjugate gradient route; graphs built
 * directly with one direction take weighted-mean passes instead. Equal weights must reproduce the
 * unweighted overload exactly on both routes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/tree/graph/regularization.hpp"

using namespace venlora::core;

namespace {

// Both directions get the same weight, so the graph stays symmetric even when a pair is listed
// twice. An edge out of range or with a bad weight would make from_edges fail, and the result is
// dereferenced unchecked.
CsrGraphWithDegrees undirected(std::uint64_t n, const std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>& edges) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> both;
  for (const auto& [a, b, w] : edges) {
    both.emplace_back(a, b, w);
    both.emplace_back(b, a, w);
  }
  return attach_weighted_degrees(*CsrGraph::from_edges(n, both));
}

void near(const CoreResult<std::vector<double>>& got, const std::vector<double>& want, double tol) {
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*got)[i], want[i], tol) << i;
}

// (M + lambda L) x = M y by Gaussian elimination with partial pivoting, M the weights
// over their mean.
std::vector<double> dense_solution(const CsrGraphWithDegrees& gd, double lambda, const std::vector<double>& y,
                                   const std::vector<double>& w) {
  const std::size_t n = y.size();
  double mean = 0.0;
  for (double v : w) mean += v / static_cast<double>(n);
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by the mean makes the system independent of the unit of the weights. The mean must
    // not be zero, so all-zero weights cannot be passed here.
    a[i][i] += w[i] / mean;
    a[i][n] = w[i] / mean * y[i];
    for (std::uint64_t k = gd.graph.indptr[i]; k < gd.graph.indptr[i + 1]; ++k) {
      // Adding in place sums parallel edges, and a self-loop cancels itself because both lines
      // then touch a[i][i].
      a[i][i] += lambda * gd.graph.weights[k];
      a[i][gd.graph.indices[k]] -= lambda * gd.graph.weights[k];
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    // Swapping whole rows carries the right-hand side in column n along with its equation.
    std::swap(a[c], a[p]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      // The loop includes k == n so that the right-hand side is eliminated together with the
      // matrix.
      for (std::size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::vector<double> x(n);
  // The test compares before it decrements, so the body sees n - 1 down to 0 and the unsigned
  // index never goes below zero inside it.
  for (std::size_t c = n; c-- > 0;) {
    double s = a[c][n];
    for (std::size_t k = c + 1; k < n; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
  }
  return x;
}

}  // namespace

TEST(GraphWeightedSmoothing, TwoJoinedNodesMeetTheirWeightedSolutionInOnePass) {
  // Weights 1 and 3 are 0.5 and 1.5 of their mean: [[1.5, -1], [-1, 2.5]] x = (0, 1.5)
  // gives (6/11, 9/11), whose weighted total 1.5 is the values' own.
  auto pair = undirected(2, {{0, 1, 1.0}});
  const std::vector<double> y{0.0, 1.0};
  // One pass suffices because the change needed, (6/11, -2/11), is 3/11 of the residual (1, -1)
  // divided by the node weights (0.5, 1.5), that is of (2, -2/3). Further passes must leave the
  // solution alone.
  for (std::uint64_t passes : {1, 2, 5}) {
    for (double unit : {1.0, 1e-6, 1e6}) {
      const std::vector<double> w{unit, 3.0 * unit};
      near(smooth_graph_values(1.0, passes, y, w, pair, std::nullopt), {6.0 / 11.0, 9.0 / 11.0}, 1e-15);
    }
  }
}

TEST(GraphWeightedSmoothing, EqualWeightsAreThePlainSystemBitForBit) {
  auto path = undirected(5, {{0, 1, 1.0}, {1, 2, 150.0}, {2, 3, 3.0}, {3, 4, 40.0}});
  const std::vector<double> y{1.0, -2.0, 0.5, 3.0, 0.1};
  // These sets are harder than they look: the mean of five 0.1s may not round back to 0.1, and the
  // all-zero set has mean 0, where w / mean is undefined. Zeros of either sign must count as
  // equal.
  const std::vector<std::vector<double>> equal = {
      {2.5, 2.5, 2.5, 2.5, 2.5}, {0.1, 0.1, 0.1, 0.1, 0.1}, {0.0, -0.0, 0.0, 0.0, -0.0}, {1, 1, 1, 1, 1}};
  // Stored one way, the same graph takes the weighted-mean passes.
  auto one_way = attach_weighted_degrees(*CsrGraph::try_new(5, {0, 1, 2, 3, 4, 4}, {1, 2, 3, 4}, {1.0, 150.0, 3.0, 40.0}));
  for (const auto* graph : {&path, &one_way})
    for (double lambda : {0.01, 1.0, 100.0})
      for (std::uint64_t passes : {1, 3, 8}) {
        const auto plain = *smooth_graph_values(lambda, passes, y, *graph, std::nullopt);
        // The comparison is exact, so a rounding difference in the last bit fails.
        for (const auto& w : equal) EXPECT_EQ(*smooth_graph_values(lambda, passes, y, w, *graph, std::nullopt), plain);
      }
}

TEST(GraphWeightedSmoothing, PassesKeepTheWeightedTotalAndNeverMoveAwayFromTheSolution) {
  // The seed fixes the engine's sequence, but uniform_real_distribution may map it differently in
  // each standard library, so the checks below must hold for any draw.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::uint64_t n = 12;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges;
  // This chain keeps the graph connected; its weights run from 1 to about 403.
  for (std::uint64_t i = 0; i + 1 < n; ++i) edges.emplace_back(i, i + 1, std::exp(6.0 * unit(rng)));
  for (int e = 0; e < 10; ++e) {
    std::uint64_t a = rng() % n, b = rng() % n;
    // Self-loops are skipped, and subtracting 0.5 still leaves weights of at least 0.5. A pair may
    // repeat an edge of the chain, which gives parallel edges.
    if (a != b) edges.emplace_back(a, b, std::exp(6.0 * unit(rng)) - 0.5);
  }
  auto gd = undirected(n, edges);
  std::vector<double> y(n), w(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    y[i] = 1e6 + 4.0 * unit(rng) - 2.0;  // far from zero
    w[i] = std::exp(8.0 * unit(rng));    // weights from 1 to 3000
  }
  double mean = 0.0;
  for (double v : w) mean += v / static_cast<double>(n);
  for (double lambda : {0.01, 1.0, 100.0}) {
    const auto exact = dense_solution(gd, lambda, y, w);
    // The squared distance to the solution in the norm of M + lambda L.
    auto distance = [&](const std::vector<double>& x) {
      std::vector<double> e(n);
      for (std::uint64_t i = 0; i < n; ++i) e[i] = x[i] - exact[i];
      double s = 0.0;
      for (std::uint64_t i = 0; i < n; ++i) {
        s += w[i] / mean * e[i] * e[i];
        // Each edge is met from both of its ends, so the factor 0.5 makes it count once.
        for (std::uint64_t k = gd.graph.indptr[i]; k < gd.graph.indptr[i + 1]; ++k)
          s += 0.5 * lambda * gd.graph.weights[k] * (e[i] - e[gd.graph.indices[k]]) * (e[i] - e[gd.graph.indices[k]]);
      }
      return s;
    };
    double total = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) total += w[i] * y[i];
    double last = distance(y);
    // Each call starts again from y, so successive counts show successive states of one iteration.
    // The range runs past n = 12, where exact arithmetic would already have finished.
    for (std::uint64_t passes = 1; passes <= 14; ++passes) {
      const auto x = *smooth_graph_values(lambda, passes, y, w, gd, std::nullopt);
      double kept = 0.0;
      for (std::uint64_t i = 0; i < n; ++i) kept += w[i] * x[i];
      // The columns of a symmetric L sum to zero, so summing both sides of the system gives equal
      // weighted totals for x and y.
      EXPECT_NEAR(kept, total, 1e-13 * total) << lambda << " " << passes;
      const double now = distance(x);
      // The relative slack covers rounding in the sums, and the absolute one covers distances that
      // have already shrunk to rounding noise.
      EXPECT_LE(now, last * (1 + 1e-9) + 1e-18) << lambda << " " << passes;
      last = now;
    }
    near(smooth_graph_values(lambda, 400, y, w, gd, std::nullopt), exact, 1e-6);
  }
}

TEST(GraphWeightedSmoothing, AWeightlessNodeFollowsItsNeighbours) {
  // The path 0 - 1 - 2 holding (0, 5, 2), the middle node of weight 0: it takes the mean
  // of its neighbours, which keep their weighted total: (0.4, 1, 1.6).
  auto path = undirected(3, {{0, 1, 1.0}, {1, 2, 1.0}});
  const std::vector<double> y{0.0, 5.0, 2.0}, w{1.0, 0.0, 1.0};
  // The starting value 5 has no influence, since its weight is 0. Dividing the residual by the
  // node weights, as works for positive ones, would divide by zero at this node.
  near(smooth_graph_values(1.0, 4, y, w, path, std::nullopt), {0.4, 1.0, 1.6}, 1e-9);
  near(smooth_graph_values(1.0, 50, y, w, path, std::nullopt), {0.4, 1.0, 1.6}, 1e-9);
}

TEST(GraphWeightedSmoothing, AGraphStoredOneWayTakesWeightedMeanPasses) {
  // 0 -> 1 of weight 1, node weights 0.5 and 1.5 of their mean, (0, 1) at lambda 1:
  // x0 = (0.5 * 0 + (1 * 0 + 1)) / (0.5 + 2) = 0.4, then (0.4 + 1) / 2.5 = 0.56; node 1
  // has no edges of its own and keeps 1.
  auto one_way = attach_weighted_degrees(*CsrGraph::try_new(2, {0, 1, 1}, {1}, {1.0}));
  const std::vector<double> y{0.0, 1.0}, w{1.0, 3.0};
  // The weighted total is not kept on this route: 1 * 0 + 3 * 1 = 3 becomes 3.4.
  near(smooth_graph_values(1.0, 1, y, w, one_way, std::nullopt), {0.4, 1.0}, 1e-15);
  near(smooth_graph_values(1.0, 2, y, w, one_way, std::nullopt), {0.56, 1.0}, 1e-15);
}

TEST(GraphWeightedSmoothing, ChecksInOrder) {
  auto pair = undirected(2, {{0, 1, 1.0}});
  const std::vector<double> y{0.0, 1.0};
  auto message = [&](double lambda, std::uint64_t passes, std::vector<double> v, std::vector<double> w) {
    auto r = smooth_graph_values(lambda, passes, v, w, pair, std::nullopt);
    return r ? std::string("ok") : r.error().message();
  };
  // The first three calls also pass too few weights, which proves that the weight count is checked
  // after values and lambda.
  EXPECT_EQ(message(1.0, 1, {1.0}, {1.0}), "invalid input: graph value count must match node_count");
  EXPECT_EQ(message(1.0, 1, {1.0, NAN}, {1.0}), "invalid input: graph values must be finite");
  EXPECT_EQ(message(-1.0, 1, y, {1.0}), "invalid input: graph smoothing lambda must be finite and non-negative");
  EXPECT_EQ(message(1.0, 1, y, {1.0}), "invalid input: graph node weight count must match node_count");
  // Lambda 0 with no passes would return the values unchanged, yet the weights are still checked
  // first.
  EXPECT_EQ(message(0.0, 0, y, {1.0, 2.0, 3.0}), "invalid input: graph node weight count must match node_count");
  for (double bad : {-1e-300, double(NAN), double(INFINITY)})
    EXPECT_EQ(message(0.0, 1, y, {1.0, bad}), "invalid input: graph node weights must be finite and non-negative");
  EXPECT_EQ(message(0.0, 1, y, {1.0, -0.0}), "ok");
  // Valid weights with lambda 0 return the values before the backend name matters.
  EXPECT_EQ(*smooth_graph_values(0.0, 3, y, std::vector<double>{1.0, 5.0}, pair, std::string("no-such-backend")), y);
}
