#pragma once
// What the directional pair fit and prediction share: the pair key, the
// hashed pair bucket, the unit hash feature and the row expansion of the two
// expanding architectures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "neural/deep/directional_pair/records.hpp"

namespace venlora::neural::deep {

inline constexpr std::string_view kShrinkageEffects = "shrinkage_effects";
inline constexpr std::string_view kPairEmbeddingMlp = "pair_embedding_mlp";
inline constexpr std::string_view kPairTemporalSsm = "pair_temporal_ssm";
inline constexpr std::string_view kPairRegimeMoe = "pair_regime_moe";

// True for the three architectures scored by the embedding network.
bool is_pair_network_architecture(std::string_view architecture);
// True for the two that grow every row by derived values.
bool is_pair_expanding_architecture(std::string_view architecture);

// source "->" target, unescaped.
std::string pair_key(std::string_view source_id, std::string_view target_id);

// 0 below 2 buckets, else digest(pair key) mod (count - 1) + 1: bucket 0 is
// the global bucket of pairs with an unseen identity.
std::uint64_t pair_bucket_index(std::string_view source_id, std::string_view target_id, std::uint64_t bucket_count);

// The text digest scaled into [0, 1].
double hash_unit_feature(std::string_view text);

// The number of values the architecture adds to every row: 4, 5 or 0.
std::size_t pair_expansion_width(std::string_view architecture);

// A copy of the rows whose features gain 4 calendar values
// ("pair_temporal_ssm", the day value divided by `day_scale`) or 5 identity
// values ("pair_regime_moe"); any other name copies them unchanged. Checks
// nothing.
DirectionalPairRows expand_directional_pair_rows(const DirectionalPairRows& rows, std::string_view architecture,
                                                 double day_scale = 1.0);

// The population deviation of the day value over the first `count` rows
// expanded for "pair_temporal_ssm" with scale 1 (count > 0); 1 when it is 0
// or not finite, so that the value is never divided by nothing.
double pair_day_scale(const DirectionalPairRows& expanded, std::size_t count);

}  // namespace venlora::neural::deep
