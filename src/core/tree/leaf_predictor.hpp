#pragma once
// What a leaf predicts (a constant, or a linear model of chosen features),
// with its Python option value and its tag in saved files.
#include <array>
#include <cstdint>
#include <string_view>

namespace venlora::core {

enum class LeafPredictorKind : std::uint8_t { Constant, Linear };

struct LeafPredictorTraits {
  LeafPredictorKind kind;
  std::string_view python_name;
  std::string_view json_tag;
};

// In enumerator order, which is also the order names are listed in messages.
inline constexpr std::array<LeafPredictorTraits, 2> kLeafPredictors{{
    {LeafPredictorKind::Constant, "constant", "Constant"},
    {LeafPredictorKind::Linear, "linear", "Linear"},
}};

constexpr const LeafPredictorTraits& traits_of(LeafPredictorKind kind) {
  return kLeafPredictors[static_cast<std::size_t>(kind)];
}

}  // namespace venlora::core
