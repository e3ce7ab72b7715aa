#pragma once
// The kernels of fuzzy splits, with what other code asks of each: its
// Python option value, its tag in saved files and another spelling both
// accept. Adding a kernel is one enumerator and one row.
#include <array>
#include <cstdint>
#include <string_view>

namespace venlora::core {

enum class FuzzyKernel : std::uint8_t { Linear, Gaussian, Exponential, Bisquare, Epanechnikov, Tricube };

struct FuzzyKernelTraits {
  FuzzyKernel kernel;
  std::string_view python_name;
  std::string_view json_tag;
  std::string_view alias;  // accepted by the option and the reader alike; empty: none
};

// In enumerator order, which is also the order names are listed in messages.
inline constexpr std::array<FuzzyKernelTraits, 6> kFuzzyKernels{{
    {FuzzyKernel::Linear, "linear", "Linear", "triangular"},
    {FuzzyKernel::Gaussian, "gaussian", "Gaussian", {}},
    {FuzzyKernel::Exponential, "exponential", "Exponential", {}},
    {FuzzyKernel::Bisquare, "bisquare", "Bisquare", {}},
    {FuzzyKernel::Epanechnikov, "epanechnikov", "Epanechnikov", {}},
    {FuzzyKernel::Tricube, "tricube", "Tricube", {}},
}};

constexpr const FuzzyKernelTraits& traits_of(FuzzyKernel kernel) {
  return kFuzzyKernels[static_cast<std::size_t>(kernel)];
}

}  // namespace venlora::core
