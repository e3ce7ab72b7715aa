#pragma once
// The constructor parameters both boosted model classes take, converted in
// signature order and checked in the documented order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/runtime/args.hpp"
#include "py/booster/dataset_args.hpp"
#include "py/booster/options.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// The settings both boosted model classes keep as the caller gave them
// (monotonic_constraints is the regressor's alone).
struct CommonBoosterArgs {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  core::TreeGrowth tree;
  // The named tree options as the caller spelt them (aliases included), which
  // their getters return; `tree` holds what they name.
  std::vector<std::string> splitters;
  std::string leaf_predictor = "constant";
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

PyResult<std::vector<std::int8_t>> to_i8_list(PyObject* o);

namespace detail {
template <class T, class D, class Conv>
PyResult<void> take(const Call& call, const DefaultArg<D>& arg, Conv&& conv, T& out) {
  auto v = call.with_default(arg, std::forward<Conv>(conv));
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}
template <class T, class Conv>
PyResult<void> take(const Call& call, NoneDefaultArg arg, Conv&& conv, std::optional<T>& out) {
  auto v = call.optional(arg, std::forward<Conv>(conv));
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}
// A list parameter whose None means the empty list.
template <class T, class Conv>
PyResult<void> take(const Call& call, NoneDefaultArg arg, Conv&& conv, std::vector<T>& out) {
  std::optional<std::vector<T>> v;
  if (auto ok = take(call, arg, std::forward<Conv>(conv), v); !ok) return ok;
  if (v) out = std::move(*v);
  return {};
}
}  // namespace detail

// The shared leading parameters: n_estimators, learning_rate, max_depth,
// min_samples_leaf, min_gain (A: the constructor's generated argument constants).
template <class A>
PyResult<void> convert_leading_args(const Call& call, CommonBoosterArgs& a) {
  using detail::take;
  VL_CHECK(take(call, A::n_estimators, to_u64, a.n_estimators));
  VL_CHECK(take(call, A::learning_rate, to_f64, a.learning_rate));
  VL_CHECK(take(call, A::max_depth, to_u64, a.tree.max_depth));
  VL_CHECK(take(call, A::min_samples_leaf, to_u64, a.tree.min_samples_leaf));
  VL_CHECK(take(call, A::min_gain, to_f64, a.tree.min_gain));
  return {};
}

// The shared trailing parameters, splitters ... backend, in signature order
// (monotonic_constraints where the constructor has it).
template <class A>
PyResult<void> convert_trailing_args(const Call& call, CommonBoosterArgs& a) {
  using detail::take;
  std::optional<std::vector<std::string>> splitters;
  VL_CHECK(take(call, A::splitters, to_text_list, splitters));
  if (splitters) a.splitters = std::move(*splitters);
  else a.splitters = default_splitters();
  VL_CHECK(take(call, A::leaf_predictor, to_text, a.leaf_predictor));
  VL_CHECK(take(call, A::linear_leaf_features, to_u64_list, a.tree.linear_leaf_features));
  VL_CHECK(take(call, A::l2_regularization, to_f64, a.tree.linear_lambda_l2));
  VL_CHECK(take(call, A::constant_l2_regularization, to_f64, a.tree.constant_lambda_l2));
  VL_CHECK(take(call, A::fuzzy, to_bool, a.tree.fuzzy));
  VL_CHECK(take(call, A::fuzzy_bandwidth, to_f64, a.tree.fuzzy_bandwidth));
  VL_CHECK(take(call, A::fuzzy_kernel, to_text, a.fuzzy_kernel));
  VL_CHECK(take(call, A::n_threads, to_u64, a.n_threads));
  if constexpr (requires { A::monotonic_constraints; })
    VL_CHECK(take(call, A::monotonic_constraints, to_i8_list, a.monotonic_constraints));
  VL_CHECK(take(call, A::graph_indptr, to_u64_list, a.graph_indptr));
  VL_CHECK(take(call, A::graph_indices, to_u64_list, a.graph_indices));
  VL_CHECK(take(call, A::graph_weights, to_f64_list, a.graph_weights));
  VL_CHECK(take(call, A::graph_smoothing, to_f64, a.graph_smoothing));
  VL_CHECK(take(call, A::graph_smoothing_iterations, to_u64, a.graph_smoothing_iterations));
  VL_CHECK(take(call, A::backend, to_text, a.backend));
  return {};
}
// The n_threads and numeric checks that come first.
PyResult<void> check_leading_args(const CommonBoosterArgs& a, double quantile_alpha = 0.5, double huber_delta = 1.0,
                                  double log_offset = 1.0);
// The splitter, leaf predictor, kernel and graph checks that come last; the
// named options go into `tree`.
PyResult<void> check_trailing_args(CommonBoosterArgs& a);
// The named options parsed again from the texts kept (a loaded model's texts
// are the canonical names of what it was grown with).
PyResult<void> parse_named_tree_options(const CommonBoosterArgs& a, core::TreeGrowth& tree);

// The getters of the settings both classes offer, for a native type whose
// `settings.common` holds them.
template <class Native, class Ids>
void register_common_setting_getters(Registrar& reg) {
  using C = CommonBoosterArgs;
  using T = core::TreeGrowth;
  constexpr auto settings = &Native::settings;
  constexpr auto common = &decltype(Native::settings)::common;
  constexpr auto tree = &C::tree;
  reg.getter(Ids::backend, member_getter<Native, settings, common, &C::backend>);
  reg.getter(Ids::n_estimators, member_getter<Native, settings, common, &C::n_estimators>);
  reg.getter(Ids::learning_rate, member_getter<Native, settings, common, &C::learning_rate>);
  reg.getter(Ids::max_depth, member_getter<Native, settings, common, tree, &T::max_depth>);
  reg.getter(Ids::min_samples_leaf, member_getter<Native, settings, common, tree, &T::min_samples_leaf>);
  reg.getter(Ids::min_gain, member_getter<Native, settings, common, tree, &T::min_gain>);
  reg.getter(Ids::splitters, member_getter<Native, settings, common, &C::splitters>);
  reg.getter(Ids::graph_indptr, member_getter<Native, settings, common, &C::graph_indptr>);
  reg.getter(Ids::graph_indices, member_getter<Native, settings, common, &C::graph_indices>);
  reg.getter(Ids::graph_weights, member_getter<Native, settings, common, &C::graph_weights>);
  reg.getter(Ids::graph_smoothing, member_getter<Native, settings, common, &C::graph_smoothing>);
  reg.getter(Ids::graph_smoothing_iterations, member_getter<Native, settings, common, &C::graph_smoothing_iterations>);
}

}  // namespace venlora::py
