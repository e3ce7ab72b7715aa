#pragma once
// How a tree grows: the settings every boosted model and the tree builder
// share, kept as one record that each owner embeds as its member `tree`.
// The defaults are those of the boosted models.
#include <cstdint>
#include <variant>
#include <vector>

#include "core/tree/fuzzy_kernel.hpp"
#include "core/tree/leaf_predictor.hpp"
#include "core/tree/splitters/auto.hpp"
#include "core/tree/splitters/axis.hpp"
#include "core/tree/splitters/axis_histogram.hpp"
#include "core/tree/splitters/diagonal_2d.hpp"
#include "core/tree/splitters/gaussian_2d.hpp"
#include "core/tree/splitters/periodic.hpp"
#include "core/tree/splitters/sparse_set.hpp"

namespace venlora::core {

// One header per splitter; adding a splitter is its header and one entry here.
using SplitterKinds = std::variant<AutoSplitter, AxisSplitter, AxisHistogramSplitter, Diagonal2DSplitter,
                                   Gaussian2DSplitter, PeriodicSplitter, SparseSetSplitter>;

struct SplitterKind {
  SplitterKinds value;

  bool is_histogram() const { return std::holds_alternative<AxisHistogramSplitter>(value); }
  bool is_exact_axis() const {
    return std::holds_alternative<AutoSplitter>(value) || std::holds_alternative<AxisSplitter>(value);
  }
};

struct TreeGrowth {
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<SplitterKind> splitters{SplitterKind{AutoSplitter{}}};
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  std::vector<std::uint64_t> linear_leaf_features;
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;
};

}  // namespace venlora::core
