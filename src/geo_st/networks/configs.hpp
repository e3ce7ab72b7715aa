#pragma once
// The configurations of the four graph network forecasters, their
// constructor defaults and value rules, and the graph transformer's training
// phases. A stored configuration keeps the backend chosen when its model was
// built.
#include <cstdint>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"

namespace venlora::geo_st {

struct DcrnnConfig {
  std::uint64_t diffusion_steps = 2;
  std::uint64_t hidden_size = 8;
  std::uint64_t epochs = 160;
  double learning_rate = 0.03;
  double teacher_forcing_start = 1.0;
  double teacher_forcing_end = 0.2;
  double ridge = 0.0001;
  ComputeBackendSelection backend;
};

struct GraphWaveNetConfig {
  std::uint64_t lookback = 8;
  std::uint64_t dilation_depth = 3;
  std::uint64_t hidden_size = 8;
  std::uint64_t epochs = 120;
  double learning_rate = 0.02;
  double ridge = 0.0001;
  ComputeBackendSelection backend;
};

struct STAEformerConfig {
  std::uint64_t lookback = 8;
  std::uint64_t attention_heads = 4;
  std::uint64_t hidden_size = 8;
  std::uint64_t epochs = 120;
  double learning_rate = 0.02;
  double ridge = 0.0001;
  ComputeBackendSelection backend;
};

struct DelayAwareGraphConfig {
  std::uint64_t horizon = 1;
  // One delay in steps per directed edge, in CSR order; empty: every edge 1.
  std::vector<std::uint64_t> edge_delay_prior;
  double ridge = 0.000001;
  ComputeBackendSelection backend;
};

// The value rules of each configuration, in order; the first that fails is
// reported as an invalid frame.
GeoStStatus check_config(const DcrnnConfig& c);
GeoStStatus check_config(const GraphWaveNetConfig& c);
GeoStStatus check_config(const STAEformerConfig& c);
GeoStStatus check_config(const DelayAwareGraphConfig& c);

// The phases of the graph transformer's shard training; their JSON value is
// the variant's name ("Both", "LocalAdaptation").
enum class LsttnTrainingPhase : std::uint8_t { Both, Pretrain, Supervised, LocalAdaptation };

}  // namespace venlora::geo_st
