#pragma once
// Every setting of the market-structure model, checked by validate before a
// model is built and again before each fit.
#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/error.hpp"

namespace venlora::geo_st {

// The backend a stored configuration without one reads as.
std::string default_backend_name();

struct MarketStructureConfig {
  std::string backend = default_backend_name();  // after construction the selected backend's name
  std::uint64_t top_k = 8;                       // relationships kept per lane, 1 to 8
  std::uint64_t neural_hidden_dim = 16;
  std::uint64_t neural_epochs = 20;  // 0: no neural lane kernel
  std::uint64_t head_epochs = 80;
  double head_learning_rate = 0.02;
  double huber_delta = 1.0;
  std::vector<double> quantile_levels{0.1, 0.5, 0.9};
  double graph_strength = 0.55;
  double local_strength = 0.35;
  double correlation_floor = 0.10;  // any sign
  double shift_zscore = 2.0;
  bool calibrate_intervals = true;

  // The backend (for the dense operation), then the numeric rules, then the
  // quantile levels; the first failure only.
  GeoStStatus validate() const;

  friend bool operator==(const MarketStructureConfig&, const MarketStructureConfig&) = default;
};

}  // namespace venlora::geo_st
