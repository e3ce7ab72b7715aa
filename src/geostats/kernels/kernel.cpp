/*
 * Turns a kernel's spelling into a kernel value. parse_covariance_kernel normalises the text, then
 * match_kernel steps through the alternatives of KernelVariant by index and compares the result
 * with their aliases.
 */
#include "geostats/kernels/kernel.hpp"

#include <optional>
#include <string>
#include <utility>

namespace venlora::geostats {

namespace {

template <std::size_t I = 0>
std::optional<CovarianceKernel> match_kernel(std::string_view normalised) {
  // Ends the recursion one past the last alternative, where variant_alternative_t would not
  // compile.
  if constexpr (I == std::variant_size_v<KernelVariant>) {
    return std::nullopt;
  } else {
    using K = std::variant_alternative_t<I, KernelVariant>;
    for (std::string_view alias : K::kAliases)
      if (alias == normalised) return CovarianceKernel{KernelVariant(std::in_place_index<I>)};
    return match_kernel<I + 1>(normalised);
  }
}

}  // namespace

GeostatsResult<CovarianceKernel> parse_covariance_kernel(std::string_view name) {
  std::string normalised;
  normalised.reserve(name.size());
  for (char c : name) {
    // "Matern-3/2" becomes "matern3/2": the slash stays, so that form needs its own alias.
    if (c == '-' || c == '_') continue;
    normalised.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (auto kernel = match_kernel(normalised)) return *kernel;
  return invalid_input("unknown covariance kernel " + normalised);
}

}  // namespace venlora::geostats
