#pragma once
// The JSON forms of the neural panel records: the configuration (30 members),
// the future features, the networks and the fitted state (31 members and,
// for a fit with gaps, its series spans), each
// read as an object or as an array of its members. Declared in state_json.cpp.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "neural/forecasting/neural_panel/state.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<neural::panel::NeuralPanelConfig> : DeclaredCodec<neural::panel::NeuralPanelConfig> {};
extern template struct DeclaredCodec<neural::panel::NeuralPanelConfig>;
template <>
struct Codec<neural::nn::MlpState> : DeclaredCodec<neural::nn::MlpState> {};
extern template struct DeclaredCodec<neural::nn::MlpState>;
template <>
struct Codec<neural::panel::NeuralPanelForecaster> : DeclaredCodec<neural::panel::NeuralPanelForecaster> {};
extern template struct DeclaredCodec<neural::panel::NeuralPanelForecaster>;

}  // namespace venlora::json

namespace venlora::neural::panel {

// The record, pretty-printed; refused when a number the reader needs is not
// finite.
core::CoreResult<std::string> state_to_json(const NeuralPanelForecaster& model);
// Reads the record, then checks what forecasting indexes by.
core::CoreResult<NeuralPanelForecaster> state_from_json(std::string_view text);
// The structural check alone: the first violated invariant, naming its member.
std::optional<std::string> check_state(const NeuralPanelForecaster& model);

// The configuration as a generic value (members in key order).
json::Value config_value(const NeuralPanelConfig& config);
json::Value mlp_value(const std::optional<nn::MlpState>& net);

}  // namespace venlora::neural::panel
