#pragma once
// The settings of the GraphSAGE-family encoders, as constructed and as stored
// in their artifacts.
#include <cstdint>
#include <vector>

#include "accelerator/routing/backend.hpp"

namespace venlora::neural::graphsage {

inline constexpr std::uint64_t kDefaultSeed = 0x5A179A4E7F33C0DEull;  // 6491827049810084062
inline constexpr std::uint64_t kDefaultHeteroSeed = 944113506060168831ull;
inline constexpr std::uint64_t kDefaultHinSageSeed = 11609406442174222900ull;
// Negative draws per positive edge and epoch beyond this are refused when an
// encoder is made or read: a fit with more could not finish.
inline constexpr std::uint64_t kMaxNegativeSamples = std::uint64_t{1} << 20;

struct GraphSageConfig {
  std::vector<std::uint64_t> hidden_dims{16};
  std::uint64_t epochs = 20;
  float learning_rate = 0.05f;
  std::uint64_t negative_samples = 4;
  std::uint64_t seed = kDefaultSeed;
  bool add_self_loop = true;
  float l2_regularization = 1e-5f;
  accelerator::BackendSelection backend;

  // The defaults, with the automatic backend selection of this process.
  static GraphSageConfig defaults();
  bool operator==(const GraphSageConfig&) const = default;
};

struct HeteroGraphSageConfig {
  std::vector<std::uint64_t> hidden_dims{16};
  std::uint64_t epochs = 20;
  float learning_rate = 0.05f;
  std::uint64_t negative_samples = 4;
  std::uint64_t seed = kDefaultHeteroSeed;
  float l2_regularization = 1e-5f;
  accelerator::BackendSelection backend;

  bool operator==(const HeteroGraphSageConfig&) const = default;
};

struct HinSageConfig {
  std::vector<std::uint64_t> hidden_dims{16};
  std::uint64_t epochs = 20;
  float learning_rate = 0.05f;
  std::uint64_t negative_samples = 4;
  std::uint64_t seed = kDefaultHinSageSeed;
  float l2_regularization = 1e-5f;
  std::vector<std::uint64_t> neighbor_samples;
  accelerator::BackendSelection backend;

  bool operator==(const HinSageConfig&) const = default;
};

}  // namespace venlora::neural::graphsage
