/*
 * Holds the state behind the two boosted model classes that Python sees. Each native struct pairs
 * a settings struct, which keeps options such as the loss and the splitters as text, with an
 * optional core model that is empty while the instance is unfitted. The PyClass specializations
 * tie each native struct to its Python name and type cell.
 */
#pragma once
// The boosted model classes: settings as the caller wrote them, and the fitted state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/booster/classifier.hpp"
#include "core/booster/fit.hpp"
#include "core/tree/predict.hpp"
#include "py/classes.hpp"

namespace venlora::py {

struct RegressorSettings {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::string loss = "l2";
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
  std::vector<std::string> splitters;
  std::string leaf_predictor = "constant";
  std::vector<std::uint64_t> linear_leaf_features;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  std::string fuzzy_kernel = "linear";
  // No value means that the caller did not choose a thread count, which is distinct from any
  // number given.
  std::optional<std::uint64_t> n_threads;
  std::vector<std::int8_t> monotonic_constraints;
  // Together these three describe a graph in compressed row form. Row pointers 0, 1, 2 with
  // indices 1, 0 describe two nodes, each linked to the other.
  std::optional<std::vector<std::uint64_t>> graph_indptr;
  std::optional<std::vector<std::uint64_t>> graph_indices;
  std::optional<std::vector<double>> graph_weights;
  double graph_smoothing = 0.0;
  std::uint64_t graph_smoothing_iterations = 4;
  std::string backend = "cpu";
};

struct NativeRegressor {
  RegressorSettings settings;
  std::optional<core::Model> model;
  // Derived from the model, so it must be rebuilt or cleared whenever the model changes.
  std::optional<core::FlatEnsemble> flat;
};

template <>
struct PyClass<NativeRegressor> {
  static constexpr const char* name = "VenloraRegressor";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

struct ClassifierSettingsArgs {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::string objective = "auto";
  std::uint64_t class_count = 2;
  // Empty means that no weights were given; otherwise there is one entry per class.
  std::vector<double> class_weights;
  std::vector<std::string> splitters;
  std::string leaf_predictor = "constant";
  std::vector<std::uint64_t> linear_leaf_features;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  std::string fuzzy_kernel = "linear";
  std::optional<std::uint64_t> n_threads;
  std::optional<std::vector<std::uint64_t>> graph_indptr;
  std::optional<std::vector<std::uint64_t>> graph_indices;
  std::optional<std::vector<double>> graph_weights;
  double graph_smoothing = 0.0;
  std::uint64_t graph_smoothing_iterations = 4;
  std::string backend = "cpu";
};

struct NativeClassifier {
  ClassifierSettingsArgs settings;
  std::optional<core::ClassifierModel> model;
};

template <>
struct PyClass<NativeClassifier> {
  static constexpr const char* name = "VenloraClassifier";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

}  // namespace venlora::py
