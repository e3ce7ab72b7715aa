#pragma once
// The temporal entity transformer: per entity, attention-pooled summaries of
// the last `lookback` rows of its own series and of the cross-entity mean
// series, over fixed random heads, mapped to each of the next `horizon`
// values by a closed-form ridge decoder per entity and step.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/temporal_entity/artifact.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// Seeds of the attention queries and keys.
inline constexpr std::uint64_t kTemporalQuerySeed = 0x17c9aa7f9e3779b9ull;
inline constexpr std::uint64_t kTemporalKeySeed = 0x6a09e667f3bcc909ull;
// The feature that is the constant 1.0; every other one carries the
// window's level.
inline constexpr std::size_t kTemporalConstantFeature = 2;
// A forecast on an accelerator multiplies by an (E·J) × E block-diagonal
// matrix per step; beyond this many values it is refused rather than built.
inline constexpr std::uint64_t kMaxBlockDiagonalValues = std::uint64_t{1} << 26;
// Steps times entities of one forecast.
inline constexpr std::uint64_t kMaxForecastValues = std::uint64_t{1} << 25;

// min(max(L, 2), 6).
std::uint64_t temporal_attention_heads(std::uint64_t lookback);

// Softmax of tanh(q·z + k) over the first min(|q|, |z|, |k|) steps, applied
// to z.
double attention_pooled_value(std::span<const double> z, std::span<const double> q, std::span<const double> k);

// The 2·(query rows) + 3 features of entity e over window rows (oldest
// first). Callers guarantee a non-empty window, rows wider than e and at
// least as many key rows as query rows.
std::vector<double> temporal_entity_features(std::span<const std::vector<double>* const> window, std::size_t e,
                                             const Matrix64& queries, const Matrix64& keys);

// The parts of the features that are the same for every entity of a
// window: the cross-entity mean of each row, and its pooled value per head.
std::vector<double> temporal_mean_series(std::span<const std::vector<double>* const> window);
std::vector<double> temporal_mean_pooled(std::span<const double> means, const Matrix64& queries, const Matrix64& keys);
// The same features from those shared parts.
std::vector<double> temporal_entity_features(std::span<const std::vector<double>* const> window, std::size_t e,
                                             std::span<const double> means, std::span<const double> mean_pooled,
                                             const Matrix64& queries, const Matrix64& keys);

// Gauss-Jordan with partial pivoting, rows with a multiplier below 1e-12
// left alone.
std::vector<double> solve_ridge_system(Matrix64 a, std::vector<double> b);

NeuralResult<DeepTemporalEntityArtifact> fit_temporal_entity_transformer(const Matrix64& panel,
                                                                         std::uint64_t lookback,
                                                                         std::uint64_t horizon,
                                                                         std::optional<std::string_view> backend);
// `steps` 0 forecasts the stored horizon.
NeuralResult<Matrix64> predict_temporal_entity(const DeepTemporalEntityArtifact& artifact, std::uint64_t steps);

NeuralResult<std::string> fit_temporal_entity_json(const Matrix64& panel, std::uint64_t lookback,
                                                   std::uint64_t horizon, std::optional<std::string_view> backend);
NeuralResult<std::string> predict_temporal_entity_json(const DeepTemporalEntityArtifact& artifact,
                                                       std::uint64_t steps);

}  // namespace venlora::neural::deep
