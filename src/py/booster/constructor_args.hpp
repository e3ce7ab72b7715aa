#pragma once
// The constructor parameters both boosted model classes take, converted in
// signature order and checked in the documented order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/args.hpp"
#include "py/booster/options.hpp"
#include "py/classes.hpp"
#include "py/registry.hpp"

namespace venlora::py {

struct CommonBoosterArgs {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<std::string> splitters;
  std::string leaf_predictor = "constant";
  std::vector<std::uint64_t> linear_leaf_features;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  std::string fuzzy_kernel = "linear";
  std::optional<std::uint64_t> n_threads;
  std::vector<std::int8_t> monotonic_constraints;
  std::optional<std::vector<std::uint64_t>> graph_indptr;
  std::optional<std::vector<std::uint64_t>> graph_indices;
  std::optional<std::vector<double>> graph_weights;
  double graph_smoothing = 0.0;
  std::uint64_t graph_smoothing_iterations = 4;
  std::string backend = "cpu";
};

// Parameters 0-4: n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain.
PyResult<void> convert_leading_args(const Call& call, CommonBoosterArgs& a);
// From `first` on: splitters ... n_threads, [monotonic_constraints],
// graph_indptr ... backend.
PyResult<void> convert_trailing_args(const Call& call, std::size_t first, bool with_monotonic, CommonBoosterArgs& a);
// The n_threads and numeric checks that come first.
PyResult<void> check_leading_args(const CommonBoosterArgs& a, double quantile_alpha = 0.5, double huber_delta = 1.0,
                                  double log_offset = 1.0);
// The splitter, leaf predictor, kernel and graph checks that come last;
// an absent splitter list becomes the single name "auto".
PyResult<void> check_trailing_args(CommonBoosterArgs& a);

// Moves the shared parameters into a settings record with the same member names.
template <class Settings>
void store_common_args(CommonBoosterArgs&& a, Settings& s) {
  s.n_estimators = a.n_estimators;
  s.learning_rate = a.learning_rate;
  s.max_depth = a.max_depth;
  s.min_samples_leaf = a.min_samples_leaf;
  s.min_gain = a.min_gain;
  s.splitters = std::move(a.splitters);
  s.leaf_predictor = std::move(a.leaf_predictor);
  s.linear_leaf_features = std::move(a.linear_leaf_features);
  s.l2_regularization = a.l2_regularization;
  s.constant_l2_regularization = a.constant_l2_regularization;
  s.fuzzy = a.fuzzy;
  s.fuzzy_bandwidth = a.fuzzy_bandwidth;
  s.fuzzy_kernel = std::move(a.fuzzy_kernel);
  s.n_threads = a.n_threads;
  s.graph_indptr = std::move(a.graph_indptr);
  s.graph_indices = std::move(a.graph_indices);
  s.graph_weights = std::move(a.graph_weights);
  s.graph_smoothing = a.graph_smoothing;
  s.graph_smoothing_iterations = a.graph_smoothing_iterations;
  s.backend = std::move(a.backend);
}

// Getters of the shared settings, for a native type whose `settings` has the
// shared member names.
template <class Native, class F>
Outcome with_native(PyObject* self, F&& f) {
  auto n = extract_ref<Native>(self);
  if (!n) return fail(n);
  return f(**n);
}

template <class Native>
void register_common_setting_getters(Registrar& reg, const char* cls) {
#define VL_COMMON_GETTER(name, expr) \
  reg.getter(cls, #name, [](PyObject* self) { \
    return with_native<Native>(self, [](const Native& n) -> Outcome { return expr; }); \
  })
  VL_COMMON_GETTER(backend, new_str(n.settings.backend));
  VL_COMMON_GETTER(n_estimators, new_uint(n.settings.n_estimators));
  VL_COMMON_GETTER(learning_rate, new_float(n.settings.learning_rate));
  VL_COMMON_GETTER(max_depth, new_uint(n.settings.max_depth));
  VL_COMMON_GETTER(min_samples_leaf, new_uint(n.settings.min_samples_leaf));
  VL_COMMON_GETTER(min_gain, new_float(n.settings.min_gain));
  VL_COMMON_GETTER(splitters, list_of(std::span<const std::string>(n.settings.splitters)));
  VL_COMMON_GETTER(graph_indptr, optional_list(n.settings.graph_indptr));
  VL_COMMON_GETTER(graph_indices, optional_list(n.settings.graph_indices));
  VL_COMMON_GETTER(graph_weights, optional_list(n.settings.graph_weights));
  VL_COMMON_GETTER(graph_smoothing, new_float(n.settings.graph_smoothing));
  VL_COMMON_GETTER(graph_smoothing_iterations, new_uint(n.settings.graph_smoothing_iterations));
#undef VL_COMMON_GETTER
}

}  // namespace venlora::py
