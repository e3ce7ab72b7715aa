#pragma once
// Walker's alias sampler in single precision: every weighted choice of the
// encoder (walk steps, negative samples) goes through it. A table is built
// from n weights and yields 0 .. n - 1 in proportion to them from two draws.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace venlora::neural::node2vec {

inline constexpr std::string_view kAliasNoWeights = "alias sampler requires at least one weight";
inline constexpr std::string_view kAliasBadWeight = "alias sampler weights must be finite and non-negative";
inline constexpr std::string_view kAliasNoMass = "alias sampler weights must have positive total mass";

// The worklists of a build, kept by callers that rebuild tables at every
// walk step so that a step allocates nothing once they have grown.
struct AliasScratch {
  std::vector<float> scaled;
  std::vector<std::uint64_t> small;
  std::vector<std::uint64_t> large;
};

// Fills prob and alias (both weights.size() long) for `weights`; the empty
// view on success, else one of the three texts above. A total that overflows
// single precision is refused like an infinite weight: its table would
// sample every column as itself.
template <class Index>
std::string_view build_alias(std::span<const float> weights, std::span<float> prob, std::span<Index> alias,
                             AliasScratch& scratch);

// The outcome of a built table for the draws z1 (the column) and z2 (the
// threshold); u = f32(z2) * 2^-64 may round to 1.
template <class Index>
inline std::uint64_t sample_alias(std::span<const float> prob, std::span<const Index> alias, std::uint64_t z1,
                                  std::uint64_t z2) {
  const std::uint64_t column = z1 % prob.size();
  const float u = static_cast<float>(z2) * 0x1p-64f;
  return prob[column] > u ? column : static_cast<std::uint64_t>(alias[column]);
}

struct AliasTable {
  std::vector<float> prob;
  std::vector<std::uint64_t> alias;

  static Result<AliasTable, std::string> build(std::span<const float> weights);
  std::uint64_t sample(std::uint64_t z1, std::uint64_t z2) const {
    return sample_alias<std::uint64_t>(prob, alias, z1, z2);
  }
};

extern template std::string_view build_alias<std::uint32_t>(std::span<const float>, std::span<float>,
                                                             std::span<std::uint32_t>, AliasScratch&);
extern template std::string_view build_alias<std::uint64_t>(std::span<const float>, std::span<float>,
                                                             std::span<std::uint64_t>, AliasScratch&);

}  // namespace venlora::neural::node2vec
