#pragma once
// The supervised entity-embedding trainer: one vector per distinct id, fitted
// to target ~ b + w . x(id) with every x pulled towards a seeded prior vector
// of its own (strength lambda). Entity vectors, the bias and the shared
// readout are improved in turn by exact least-squares steps for a fixed
// number of iterations; only the entity vectors leave, clamped to [-1, 1] and
// sealed in an embedding table.
//
// Entities are visited in ascending id order, so every sum over entities,
// and therefore every result, repeats bit for bit whatever the thread count.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "neural/artifact/table.hpp"
#include "neural/error.hpp"

namespace venlora::neural::trainer {

inline constexpr std::uint64_t kDefaultEmbeddingSeed = 0x6A09E667F3BCC909ull;
inline constexpr int kEmbeddingIterations = 24;

struct EntityEmbeddingState {
  std::uint64_t id = 0;
  double mean_target = 0.0;  // the 64-bit sum of the entity's targets over their count
  double weight = 0.0;       // the sample count
  std::vector<float> prior;
  std::vector<float> embedding;
};

// The prior vector of an id: `dim` draws of the generator seeded with
// id ^ seed, each (f32(u) - 0.5) * 0.2 in 32-bit arithmetic.
std::vector<float> entity_prior(std::uint64_t id, std::uint64_t seed, std::size_t dim);

// The exact minimiser of lambda |x - a|^2 + n (mean - b - w . x)^2 (the
// inverse of lambda I + n w w^T by Sherman-Morrison), taken as a step from a
// along w so that nothing cancels. `w_norm_squared` is the sum of the squares
// of w in 64-bit.
void update_entity_embedding(EntityEmbeddingState& entity, std::span<const float> w, double b, double lambda,
                             double w_norm_squared);

// Gauss-Jordan elimination with partial pivoting of the dim x dim row-major
// system g x = r, in 64-bit: ties keep the upper row, a pivot of magnitude at
// most 1e-12 makes the system singular (nothing), rows whose entry in the
// pivot column is at most 1e-12 in magnitude are left alone.
std::optional<std::vector<double>> solve_normal_equations(std::vector<double> g, std::vector<double> r);

// The 64-bit targets as the trainer reads them: about their mean, then
// narrowed to 32-bit, so that a target far from zero keeps the digits of its
// spread (the readout's intercept absorbs any level). A target outside the
// 32-bit range still narrows to a non-finite value and is refused.
std::vector<float> narrow_embedding_targets(std::span<const double> target);

// Checks, in order: the backend resolves for the dense operation (its own
// text), dim at least 1 and at most kMaxEmbeddingDim, the prior strength
// positive and finite, as many ids as targets, every target finite. Stops on
// a cancel request between iterations.
//
// The fit runs on the targets divided by their standard deviation (by their
// magnitude when they are all equal, by 1 when all are zero), so the table
// does not depend on the target's unit and the prior strength weighs against
// an id's samples alike at any unit: an id with n samples moves from its prior
// by n |w|^2 / (prior_strength + n |w|^2) of the way its mean target asks.
NeuralResult<EmbeddingTable> train_embedding_table(std::uint64_t dim, std::span<const std::uint64_t> ids,
                                                   std::span<const float> target, ArtifactFallbackKind fallback,
                                                   std::optional<std::uint64_t> random_state, double prior_strength,
                                                   std::string_view backend);

}  // namespace venlora::neural::trainer
