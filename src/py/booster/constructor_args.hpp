#pragma once
// The constructor parameters both boosted model classes take, converted in
// signature order and checked in the documented order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/runtime/args.hpp"
#include "py/booster/options.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// The settings both boosted model classes keep as the caller gave them
// (monotonic_constraints is the regressor's alone).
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
  VL_COMMON_GETTER(backend, new_str(n.settings.common.backend));
  VL_COMMON_GETTER(n_estimators, new_uint(n.settings.common.n_estimators));
  VL_COMMON_GETTER(learning_rate, new_float(n.settings.common.learning_rate));
  VL_COMMON_GETTER(max_depth, new_uint(n.settings.common.max_depth));
  VL_COMMON_GETTER(min_samples_leaf, new_uint(n.settings.common.min_samples_leaf));
  VL_COMMON_GETTER(min_gain, new_float(n.settings.common.min_gain));
  VL_COMMON_GETTER(splitters, list_of(std::span<const std::string>(n.settings.common.splitters)));
  VL_COMMON_GETTER(graph_indptr, optional_list(n.settings.common.graph_indptr));
  VL_COMMON_GETTER(graph_indices, optional_list(n.settings.common.graph_indices));
  VL_COMMON_GETTER(graph_weights, optional_list(n.settings.common.graph_weights));
  VL_COMMON_GETTER(graph_smoothing, new_float(n.settings.common.graph_smoothing));
  VL_COMMON_GETTER(graph_smoothing_iterations, new_uint(n.settings.common.graph_smoothing_iterations));
#undef VL_COMMON_GETTER
}

}  // namespace venlora::py
