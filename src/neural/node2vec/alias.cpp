/*
 * Turns a list of weights into an alias table, in which each column holds at most two outcomes:
 * itself and one alias. The weights are scaled to an average of 1, then columns below 1 are filled
 * up from columns at or above 1 until one of the two worklists is empty. AliasTable::build wraps
 * this with storage and scratch space of its own.
 */
#include "neural/node2vec/alias.hpp"

#include <cmath>

namespace venlora::neural::node2vec {

template <class Index>
std::string_view build_alias(std::span<const float> weights, std::span<float> prob, std::span<Index> alias,
                             AliasScratch& scratch) {
  const std::size_t n = weights.size();
  if (n == 0) return kAliasNoWeights;
  float total = 0.0f;
  for (float w : weights) {
    if (!std::isfinite(w) || w < 0.0f) return kAliasBadWeight;
    total += w;
  }
  if (!std::isfinite(total)) return kAliasBadWeight;
  if (!(total > 0.0f)) return kAliasNoMass;
  const float count = static_cast<float>(n);
  auto& scaled = scratch.scaled;
  auto& small = scratch.small;
  auto& large = scratch.large;
  scaled.resize(n);
  small.clear();
  large.clear();
  for (std::size_t i = 0; i < n; ++i) {
    // Weights {1, 3} become {0.5, 1.5}: column 0 goes to `small`, column 1 to `large`.
    scaled[i] = (weights[i] * count) / total;
    prob[i] = 0.0f;
    alias[i] = static_cast<Index>(i);
    (scaled[i] < 1.0f ? small : large).push_back(i);
  }
  while (!small.empty() && !large.empty()) {
    const std::uint64_t l = small.back();
    small.pop_back();
    const std::uint64_t g = large.back();
    large.pop_back();
    prob[l] = scaled[l];
    alias[l] = static_cast<Index>(g);
    // The large column gives away what the small one lacks. In the example column 0 keeps 0.5 and
    // takes column 1 as alias, leaving column 1 with 0.5 + 1.5 - 1 = 1.
    scaled[g] = (scaled[l] + scaled[g]) - 1.0f;
    (scaled[g] < 1.0f ? small : large).push_back(g);
  }
  // Rounding can leave columns on either list; they count as full. The alias must be the column
  // itself, because a threshold rounded up to 1 is not below a probability of 1 and selects the
  // alias.
  for (std::uint64_t i : small) {
    prob[i] = 1.0f;
    alias[i] = static_cast<Index>(i);
  }
  for (std::uint64_t i : large) {
    prob[i] = 1.0f;
    alias[i] = static_cast<Index>(i);
  }
  return {};
}

template std::string_view build_alias<std::uint32_t>(std::span<const float>, std::span<float>,
                                                      std::span<std::uint32_t>, AliasScratch&);
template std::string_view build_alias<std::uint64_t>(std::span<const float>, std::span<float>,
                                                      std::span<std::uint64_t>, AliasScratch&);

Result<AliasTable, std::string> AliasTable::build(std::span<const float> weights) {
  AliasTable table;
  table.prob.resize(weights.size());
  table.alias.resize(weights.size());
  AliasScratch scratch;
  std::string_view failed = build_alias<std::uint64_t>(weights, table.prob, table.alias, scratch);
  if (!failed.empty()) return std::unexpected(std::string(failed));
  return table;
}

}  // namespace venlora::neural::node2vec
