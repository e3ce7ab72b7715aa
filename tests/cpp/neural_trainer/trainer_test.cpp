/*
 * Checks embedding training piece by piece against formulas written out here, then as a whole. The
 * random priors are recomputed by a second generator, the linear solver gets small systems with
 * known answers, and the step for one entity is compared with a closed-form minimiser. The table
 * tests then run the full training and look at order, bounds, finiteness, argument checks and
 * equality across thread counts. The helpers hold no state, so the tests do not depend on the
 * order they run in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "neural/trainer/trainer.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::trainer {
namespace {

// SplitMix64 written out: seeded with s the state starts at mix(s + gamma).
std::uint64_t mix(std::uint64_t z) {
  // The multiplications rely on unsigned wrap-around modulo 2^64. An input of 0 stays 0, which is
  // why gamma is added before each call.
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
std::vector<float> reference_prior(std::uint64_t id, std::uint64_t seed, std::size_t dim) {
  const std::uint64_t gamma = 0x9E3779B97F4A7C15ull;
  // The id and the seed are combined by exclusive or, so id 7 with seed 0 yields the same prior as
  // id 0 with seed 7.
  std::uint64_t state = mix((id ^ seed) + gamma);
  std::vector<float> out;
  for (std::size_t k = 0; k < dim; ++k) {
    state += gamma;
    // Divides by 2^64. Integers close to 2^64 round up in the conversion to double, so u can be
    // exactly 1 as well as 0.
    double u = static_cast<double>(mix(state)) / 18446744073709551616.0;
    // A draw of zero is replaced by the next one, and this is done once, not in a loop.
    if (u <= 0) {
      state += gamma;
      u = static_cast<double>(mix(state)) / 18446744073709551616.0;
    }
    // Maps u to -0.1 up to 0.1; for example, 0.75 becomes 0.25 * 0.2 = 0.05. The cast to float
    // comes before the subtraction, and moving it could change the last bits that the exact
    // comparisons look at.
    out.push_back((static_cast<float>(u) - 0.5f) * 0.2f);
  }
  return out;
}

TEST(EmbeddingTrainer, PriorsFollowTheSeedingRule) {
  for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{0xFFFFFFFFFFFFFFFF}})
    for (std::uint64_t seed : {std::uint64_t{kDefaultEmbeddingSeed}, std::uint64_t{0}, std::uint64_t{12345}}) {
      auto a = entity_prior(id, seed, 9);
      EXPECT_EQ(a, reference_prior(id, seed, 9));
      // The bound is inclusive because u = 1 lands on 0.1f itself.
      for (float v : a) EXPECT_LE(std::abs(v), 0.1f);
    }
}

TEST(EmbeddingTrainer, SolverPivotsEliminatesAndRefusesSingularSystems) {
  // 2x + y = 3, x + 3y = 5: x = 0.8, y = 1.4.
  auto s = solve_normal_equations({2, 1, 1, 3}, {3, 5});
  // Matrices are passed row by row as one flat list, so {2, 1, 1, 3} holds the coefficients of
  // both equations above.
  ASSERT_TRUE(s);
  EXPECT_NEAR((*s)[0], 0.8, 1e-15);
  EXPECT_NEAR((*s)[1], 1.4, 1e-15);
  // A zero leading entry needs the swap; the result is exact here.
  auto p = solve_normal_equations({0, 2, 4, 0}, {6, 8});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<double>{2, 3}));
  // The second row is twice the first, so elimination leaves a zero pivot and there is no unique
  // solution.
  EXPECT_FALSE(solve_normal_equations({1, 2, 2, 4}, {1, 2}));
  // The largest entry of the first column is exactly 1e-12, which is already too small for a
  // pivot. The system is refused although its determinant is not zero.
  EXPECT_FALSE(solve_normal_equations({1e-12, 0, 0, 1}, {1, 1}));
  // Entries at most 1e-12 are not eliminated: the tiny coupling stays out of
  // the second row, which keeps its own right-hand side.
  auto tiny = solve_normal_equations({1, 0, 1e-13, 1}, {1, 1});
  ASSERT_TRUE(tiny);
  // Eliminating the tiny entry would give 1 - 1e-13 in second place, which double can tell from 1,
  // so the exact comparison would fail.
  EXPECT_EQ(*tiny, (std::vector<double>{1, 1}));
}

TEST(EmbeddingTrainer, EntityStepIsTheExactMinimiser) {
  // With w = (1, 0): x0 = (lambda a0 + n (m - b)) / (lambda + n), x1 = a1.
  EntityEmbeddingState e{5, 2.0, 3.0, {0.05f, -0.02f}, {}};
  const std::vector<float> w = {1.0f, 0.0f};
  // The arguments after w are b, lambda and the squared length of w, which the caller has to
  // supply. With mean 2 and count 3 the first coordinate becomes (2 * 0.05 + 3 * 1.5) / 5 = 0.92.
  update_entity_embedding(e, w, 0.5, 2.0, 1.0);
  EXPECT_FLOAT_EQ(e.embedding[0], static_cast<float>((2.0 * 0.05f + 3.0 * 1.5) / 5.0));
  // w is zero in this coordinate, so the samples say nothing about it and it keeps its prior
  // value.
  EXPECT_FLOAT_EQ(e.embedding[1], -0.02f);
}

TEST(EmbeddingTrainer, ChecksComeInOrder) {
  const std::vector<std::uint64_t> ids = {1, 2, 3};
  const std::vector<float> two = {1, 2};
  const auto zero = ArtifactFallbackKind::zero_vector();
  auto msg = [](const NeuralResult<EmbeddingTable>& r) { return r ? std::string("ok") : r.error().message(); };
  // This call breaks several rules at once: unknown backend, dimension 0, strength 0, and three
  // ids against two targets. The backend is judged first, as the message must not be the one about
  // the dimension.
  EXPECT_TRUE(msg(train_embedding_table(0, ids, two, zero, {}, 0.0, "nope")).starts_with("invalid argument: "));
  EXPECT_NE(msg(train_embedding_table(0, ids, two, zero, {}, 0.0, "nope")),
            "invalid argument: embedding dimension must be positive");
  // From here on one mistake at a time is repaired, and the next check in line has to answer:
  // dimension, its upper limit, strength, lengths, and finally the target values.
  EXPECT_EQ(msg(train_embedding_table(0, ids, two, zero, {}, 0.0, "cpu")),
            "invalid argument: embedding dimension must be positive");
  EXPECT_EQ(msg(train_embedding_table(4097, ids, two, zero, {}, 1.0, "cpu")),
            "invalid argument: embedding dimension must be at most 4096");
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(msg(train_embedding_table(2, ids, two, zero, {}, bad, "cpu")),
              "invalid argument: prior_strength must be positive and finite");
  EXPECT_EQ(msg(train_embedding_table(2, ids, two, zero, {}, 1.0, "cpu")),
            "invalid argument: ids and target must have the same length");
  // Three targets now match the three ids, so the length check passes and the value check is
  // reached.
  const std::vector<float> with_nan = {1, std::nanf(""), 2};
  EXPECT_EQ(msg(train_embedding_table(2, ids, with_nan, zero, {}, 1.0, "cpu")),
            "invalid argument: target values must be finite");
  EXPECT_EQ(msg(train_embedding_table(2, ids, std::vector<float>{1, 2, std::numeric_limits<float>::infinity()}, zero,
                                      {}, 1.0, "cpu")),
            "invalid argument: target values must be finite");
}

// The 1-D minimiser of lambda (x - a)^2 + n (r - w x)^2, a quotient of sums
// that cancels nothing.
double one_dimensional_minimiser(double a, double w, double n, double r, double lambda) {
  // Setting the derivative to zero gives lambda (x - a) = n w (r - w x), which is solved for x.
  // With a = 0, w = 2, n = 3, r = 1 and lambda = 4, x is 6 / 16 = 0.375.
  return (lambda * a + n * r * w) / (lambda + n * w * w);
}

TEST(EmbeddingTrainer, EntityStepKeepsItsDigitsWhenTheSamplesOutweighThePrior) {
  // n w^2 / lambda from 1e7 to 1e322: the step subtracts nothing of that size.
  struct Case {
    float w;
    double n, mean, b, lambda;
  };
  for (const Case& c : {Case{1000.1f, 29.0, 3000.0, -1200.0, 1.0}, Case{1e6f, 1e5, 4.0, 1.0, 0.1},
                        Case{-3.3f, 7.0, 2.5, 0.5, std::numeric_limits<double>::denorm_min()},
                        Case{1e-20f, 3.0, 1.0, 0.0, 1e-300}}) {
    EntityEmbeddingState e{1, c.mean, c.n, {0.07f}, {}};
    const std::vector<float> w = {c.w};
    // w is widened before it is squared: 1e-20f squared is about 1e-40, below the range in which
    // float keeps its full precision.
    const double wd = c.w;
    update_entity_embedding(e, w, c.b, c.lambda, wd * wd);
    // The residual is mean minus b. In the first case it is 3000 + 1200 = 4200, which puts x near
    // 4.2, so the step itself does not clamp to the [-1, 1] that finished table rows keep.
    const double expected = one_dimensional_minimiser(0.07f, wd, c.n, c.mean - c.b, c.lambda);
    EXPECT_FLOAT_EQ(e.embedding[0], static_cast<float>(expected)) << c.w << " " << c.lambda;
  }
  // In more dimensions x moves from a along w only: the 1-D minimiser on the
  // line through a along the unit vector u of w, where w acts with weight |w|.
  EntityEmbeddingState e{1, 3000.0, 29.0, {0.05f, -0.02f, 0.09f}, {}};
  const std::vector<float> w = {424.508f, 106.094f, -278.42f};
  double q = 0.0, along = 0.0;
  for (int k = 0; k < 3; ++k) q += static_cast<double>(w[k]) * w[k];
  const double norm = std::sqrt(q);
  for (int k = 0; k < 3; ++k) along += static_cast<double>(e.prior[k]) * w[k] / norm;
  update_entity_embedding(e, w, -1250.0, 1.0, q);
  // The residual is 3000 + 1250 = 4250 and |w| is about 518.6, so the position along u goes to
  // about 8.19.
  const double target_along = one_dimensional_minimiser(along, norm, 29.0, 4250.0, 1.0);
  // e.prior is read again after the update, so the step has to write its result to e.embedding and
  // leave the prior as it was.
  for (int k = 0; k < 3; ++k)
    EXPECT_FLOAT_EQ(e.embedding[k], static_cast<float>(e.prior[k] + (target_along - along) * w[k] / norm)) << k;
}

TEST(EmbeddingTrainer, TheSmallestPriorStrengthAndTheWidestTargetsFitFiniteRows) {
  const auto zero = ArtifactFallbackKind::zero_vector();
  const float top = std::numeric_limits<float>::max();
  // Seven samples cover four distinct ids, hence four rows. In the second target list id 1 gets
  // the largest float twice, a sum that float could not hold.
  const std::vector<std::uint64_t> ids = {1, 2, 3, 1, 2, 3, 4};
  for (const std::vector<float>& target :
       {std::vector<float>{1, 2, 3, 1.5f, 2.5f, 3.5f, 0}, std::vector<float>{top, -top, 1e-30f, top, -top, 0, 3}})
    for (double strength : {std::numeric_limits<double>::denorm_min(), 1.0, 1e300}) {
      auto t = train_embedding_table(3, ids, target, zero, 5, strength, "cpu");
      ASSERT_TRUE(t) << t.error().message();
      ASSERT_EQ(t->rows.size(), 4u);
      for (const auto& row : t->rows)
        for (float v : row.values) EXPECT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f) << strength;
    }
}

TEST(EmbeddingTrainer, TablesAreSortedBoundedAndTheSameOnAnyThreadCount) {
  std::vector<std::uint64_t> ids;
  std::vector<float> target;
  std::uint64_t s = 99;
  for (int i = 0; i < 5000; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // At most 700 distinct ids come out. The multiplier is odd, so multiplication modulo 2^64
    // never maps two of the small numbers to the same id.
    const std::uint64_t id = (s >> 33) % 700 * 0x9E3779B97F4A7C15ull;  // spread over the whole range
    ids.push_back(id);
    // The target depends mostly on the top four bits of the id, plus less than 1 of noise, so
    // there is a difference between entities to learn.
    target.push_back(static_cast<float>((id >> 60) * 1.5 + ((s >> 20) % 100) * 0.01));
  }
  auto run = [&](std::size_t threads) {
    parallel::Pool pool(threads);
    return pool.run([&] {
      return train_embedding_table(6, ids, target, ArtifactFallbackKind::global_mean_vector(), 42, 0.5, "cpu");
    });
  };
  auto one = run(1);
  auto eight = run(8);
  ASSERT_TRUE(one && eight);
  EXPECT_EQ(one->rows, eight->rows);
  EXPECT_EQ(one->metadata.checksum, eight->metadata.checksum);
  EXPECT_EQ(one->global_mean, eight->global_mean);
  // Strictly ascending ids also prove that repeated ids were merged into one row.
  for (std::size_t i = 1; i < one->rows.size(); ++i) EXPECT_LT(one->rows[i - 1].id, one->rows[i].id);
  // Without this flag the test would also pass for a table that simply returned the priors.
  bool moved = false;
  for (const auto& row : one->rows) {
    for (float v : row.values) EXPECT_TRUE(v >= -1.0f && v <= 1.0f);
    if (row.values != reference_prior(row.id, 42, 6)) moved = true;
  }
  EXPECT_TRUE(moved);

  // Empty input is accepted: there are no rows, and the global mean is a zero vector of the
  // requested width.
  auto empty = train_embedding_table(3, {}, {}, ArtifactFallbackKind::zero_vector(), {}, 1.0, "cpu");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->global_mean, (std::vector<float>{0, 0, 0}));
}

// Id 3 has two samples, yet they weigh 2 against a strength of 1e12, so rows may leave their
// priors by no more than 1e-7. The seed argument is left empty, which must select
// kDefaultEmbeddingSeed.
TEST(EmbeddingTrainer, AStrongPriorKeepsEveryRowAtItsPrior) {
  const std::vector<std::uint64_t> ids = {3, 1, 3, 8};
  const std::vector<float> target = {1, -4, 2, 10};
  auto t = train_embedding_table(5, ids, target, ArtifactFallbackKind::zero_vector(), {}, 1e12, "cpu");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rows.size(), 3u);
  for (const auto& row : t->rows) {
    const auto a = reference_prior(row.id, kDefaultEmbeddingSeed, 5);
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(row.values[k], a[k], 1e-7) << row.id;
  }
}

}  // namespace
}  // namespace venlora::neural::trainer
