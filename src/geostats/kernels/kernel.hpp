#pragma once
// The covariance kernels: one header per kernel, one list here. A kernel is
// a correlation function of the scaled distance h = d / range.
#include <concepts>
#include <cstddef>
#include <string_view>
#include <variant>

#include "geostats/error.hpp"
#include "geostats/kernels/exponential.hpp"
#include "geostats/kernels/matern32.hpp"
#include "geostats/kernels/matern52.hpp"
#include "geostats/kernels/squared_exponential.hpp"

namespace venlora::geostats {

// What every covariance kernel carries; code reaches it through std::visit.
template <class K>
concept CorrelationKernel = requires(double h) {
  { K::kName } -> std::convertible_to<std::string_view>;
  // Every accepted spelling, lower-cased without '-' and '_'.
  { K::kAliases[0] } -> std::convertible_to<std::string_view>;
  { K::correlation(h) } -> std::same_as<double>;
};

using KernelVariant = std::variant<Exponential, SquaredExponential, Matern32, Matern52>;

template <class V>
inline constexpr bool kAllCorrelationKernels = false;
template <class... K>
inline constexpr bool kAllCorrelationKernels<std::variant<K...>> = (CorrelationKernel<K> && ...);
static_assert(kAllCorrelationKernels<KernelVariant>);

struct CovarianceKernel {
  KernelVariant value;

  // The canonical name, written wherever a kernel is reported.
  std::string_view name() const {
    return std::visit([](auto k) { return decltype(k)::kName; }, value);
  }
  // rho(h) for h >= 0; rho(0) = 1.
  double correlation(double h) const {
    return std::visit([h](auto k) { return decltype(k)::correlation(h); }, value);
  }
  // The position in the kernel list.
  std::size_t code() const { return value.index(); }

  bool operator==(const CovarianceKernel& other) const { return value.index() == other.value.index(); }
};

// Lower-cases ASCII letters and drops hyphens and underscores, then matches
// the accepted spellings; else "unknown covariance kernel <normalised>".
GeostatsResult<CovarianceKernel> parse_covariance_kernel(std::string_view name);

}  // namespace venlora::geostats
