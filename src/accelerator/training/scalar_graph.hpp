#pragma once
// Scalar expression graphs stored as flat arrays (value, opcode, left, right
// per node), evaluated in node order; the training step runs one reverse pass
// and one Adam update. Opcodes: 0 constant, 1 parameter, 2 add, 3 multiply,
// 4 divide, 5 tanh, 6 exp, 7 sqrt, 8 sin, 9 sigmoid, 10 max, 11 copy.
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"

namespace venlora::accelerator {

inline constexpr std::uint8_t kScalarGraphMaxOpcode = 11;

// The values of every node.
AccelResult<std::vector<float>> run_scalar_graph(const BackendSelection& selection,
                                                 std::span<const float> initial_values,
                                                 std::span<const std::uint8_t> opcodes,
                                                 std::span<const std::uint32_t> left,
                                                 std::span<const std::uint32_t> right);

// The loss node's value before the update; parameters and both moments are
// updated in place (decoupled weight decay on the CPU).
AccelResult<float> run_scalar_graph_train_step(const BackendSelection& selection, std::span<const float> initial_values,
                                               std::span<const std::uint8_t> opcodes,
                                               std::span<const std::uint32_t> left,
                                               std::span<const std::uint32_t> right,
                                               std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                               std::span<float> parameters, std::span<float> first_moment,
                                               std::span<float> second_moment, std::uint64_t step,
                                               float learning_rate, float weight_decay);

}  // namespace venlora::accelerator
