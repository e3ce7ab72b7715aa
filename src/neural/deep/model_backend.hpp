#pragma once
// The operations every network model of this folder needs of its backend.
#include <array>
#include <optional>
#include <string_view>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

inline constexpr std::array kNetworkOperations{accelerator::AcceleratorOperation::Dense,
                                               accelerator::AcceleratorOperation::TanhMlpTraining};

inline NeuralResult<accelerator::BackendSelection> resolve_network_backend(std::optional<std::string_view> name) {
  return from_accelerator(accelerator::select_backend_for_operations(name, kNetworkOperations));
}

}  // namespace venlora::neural::deep
