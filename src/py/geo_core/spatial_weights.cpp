// GeoSpatialWeights: compressed sparse row spatial weights.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace geo_spatial_weights {
namespace {

using geo_core::SpatialWeights;

// The constructor's body: the arrays as converted, checked by from_csr and
// moved into the record.
Outcome build_geo_spatial_weights(PyTypeObject* type, const Call& call) {
  using A = args::GeoSpatialWeights_new;
  // In compressed sparse row form, row i owns the entries from indptr[i] up to but not including
  // indptr[i + 1]. Two nodes that point at each other with weight 1 are n_nodes = 2, indptr = [0,
  // 1, 2], indices = [1, 0] and data = [1, 1].
  VL_PY(n_nodes, call.required(A::n_nodes, to_u64));
  VL_PY(indptr, call.required(A::indptr, geo::to_u64_list));
  VL_PY(indices, call.required(A::indices, geo::to_u64_list));
  VL_PY(data, call.required(A::data, to_f64_list));
  VL_PY(node_ids, call.optional(A::node_ids, to_text_list));
  // This flag is passed on as the caller's statement about the data; nothing in this function
  // rescales the weights.
  VL_PY(row_normalized, call.with_default(A::row_normalized, to_bool));
  VL_PY(weights, SpatialWeights::from_csr(*n_nodes, std::move(*indptr), std::move(*indices),
                                                         std::move(*data), std::move(*node_ids), *row_normalized));
  return into_py_object_of_type(std::move(*weights), type);
}

// An alternative to the constructor that starts from an edge list. It ignores its first parameter
// and wraps the result without a type, so the caller's class plays no part, unlike in the
// constructor.
Outcome from_edges(PyObject*, const Call& call) {
  using A = args::GeoSpatialWeights_from_edges;
  VL_PY(n_nodes, call.required(A::n_nodes, to_u64));
  VL_PY(edges, call.required(A::edges, geo::to_edge_list));
  VL_PY(symmetric, call.with_default(A::symmetric, to_bool));
  VL_PY(weights, SpatialWeights::from_edges(*n_nodes, *edges, *symmetric));
  return into_py_object(std::move(*weights));
}

Outcome is_symmetric(PyObject* self, const Call& call) {
  using A = args::GeoSpatialWeights_is_symmetric;
  VL_PY(weights, extract_ref<SpatialWeights>(self));
  VL_PY(tolerance, call.required(A::tolerance, to_f64));
  // The outer dereference unwraps the result and the arrow reaches the record held by self, which
  // is read in place and not copied.
  return new_bool((*weights)->is_symmetric(*tolerance));
}

Outcome row_normalize(PyObject* self) {
  VL_PY(weights, extract_ref<SpatialWeights>(self));
  // The result is wrapped as a Python object of its own, so callers have to use the return value
  // and not expect self to be handed back.
  return into_py_object((*weights)->row_normalize());
}

// A free function over a const reference, the form in which computed_getter takes its callable as
// a template argument below.
std::vector<std::uint64_t> isolated_nodes(const SpatialWeights& weights) { return weights.isolated_nodes(); }

}  // namespace
}  // namespace geo_spatial_weights

void register_geo_spatial_weights(Registrar& r) {
  using namespace geo_spatial_weights;
  using Ids = ids::GeoSpatialWeights;
  r.constructor(Ids::constructor, build_geo_spatial_weights);
  r.method(Ids::from_edges, from_edges);
  r.noargs(Ids::row_normalize, row_normalize);
  r.method(Ids::is_symmetric, is_symmetric);
  r.noargs(Ids::isolated_nodes, computed_getter<SpatialWeights, isolated_nodes>);
  r.noargs(Ids::to_json, to_json_method<SpatialWeights, kWhole, &SpatialWeights::to_json>);
  r.method(Ids::from_json, from_json_method<&SpatialWeights::from_json, kWhole, Ids::from_json_args::value>);
  r.klass(Ids::klass, class_entry_of<SpatialWeights>());
}

}  // namespace venlora::py
