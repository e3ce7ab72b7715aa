#pragma once
// The variogram models of kriging: one header per model under variogram/,
// one list here. A model is the shape of the scaled distance h = d / range,
// 0 at 0, so that the variogram is nugget + sill * shape(h); a model that is
// one minus a covariance kernel's correlation is written as that kernel.
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "geostats/kernels/variogram/exponential.hpp"
#include "geostats/kernels/variogram/gaussian.hpp"
#include "geostats/kernels/variogram/linear.hpp"
#include "geostats/kernels/variogram/spherical.hpp"

namespace venlora::geostats {

// What every variogram model carries; code reaches it through std::visit.
template <class M>
concept VariogramShape = requires(double h) {
  // The name callers pass and reports write ("exponential").
  { M::kName } -> std::convertible_to<std::string_view>;
  // The name messages and forecaster metadata write ("Exponential").
  { M::kDisplayName } -> std::convertible_to<std::string_view>;
  // Every accepted spelling, in the normalised form names are matched in.
  { M::kAliases[0] } -> std::convertible_to<std::string_view>;
  { M::shape(h) } -> std::same_as<double>;
};

// Adding a model is its header and one entry here; the order is that of the
// default candidates of the variogram fit and of the names in messages.
using VariogramKinds = std::variant<ExponentialVariogram, GaussianVariogram, SphericalVariogram, LinearVariogram>;

template <class V>
inline constexpr bool kAllVariogramShapes = false;
template <class... M>
inline constexpr bool kAllVariogramShapes<std::variant<M...>> = (VariogramShape<M> && ...);
static_assert(kAllVariogramShapes<VariogramKinds>);

struct VariogramModel {
  VariogramKinds value;

  std::string_view name() const {
    return std::visit([](auto m) -> std::string_view { return decltype(m)::kName; }, value);
  }
  std::string_view display_name() const {
    return std::visit([](auto m) -> std::string_view { return decltype(m)::kDisplayName; }, value);
  }
  // shape(0) = 0; h >= 0.
  double shape(double h) const {
    return std::visit([h](auto m) { return decltype(m)::shape(h); }, value);
  }

  friend bool operator==(const VariogramModel& a, const VariogramModel& b) {
    return a.value.index() == b.value.index();
  }
};

inline constexpr std::size_t kVariogramModelCount = std::variant_size_v<VariogramKinds>;

// Every model, in list order.
std::array<VariogramModel, kVariogramModelCount> all_variogram_models();
// The model one of whose spellings is `normalized`.
std::optional<VariogramModel> variogram_model_from_name(std::string_view normalized);
// "exponential, gaussian, spherical, or linear": the names for messages.
std::string variogram_model_names();

}  // namespace venlora::geostats
