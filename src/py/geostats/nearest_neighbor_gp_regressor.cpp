// The Python class NearestNeighborGPRegressor over the geostatistics core.
#include <utility>

#include "geostats/gp/nngp.hpp"
#include "py/geostats/convert.hpp"
#include "py/geostats/functions.hpp"
#include "py/interface/geostats.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

using namespace geostats_family;

struct NativeNearestNeighborGp {
  geostats::NearestNeighborGp model;
};

template <>
struct PyClass<NativeNearestNeighborGp> {
  static constexpr const char* name = "NearestNeighborGPRegressor";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

namespace {

using Native = NativeNearestNeighborGp;

struct NngpArgs {
  std::string kernel;
  double range, sill, nugget;
  std::uint64_t n_neighbors;
  double anisotropy_angle_degrees, anisotropy_scaling;
  std::uint64_t brute_force_threshold;
  double duplicate_tolerance;
  std::string backend;
};

// The kernel name first, then the backend and the configuration checks.
PyResult<geostats::NearestNeighborGp> build_nngp_config(const NngpArgs& a) {
  auto kernel = geostats::parse_covariance_kernel(a.kernel);
  if (!kernel) return std::unexpected(map_geostats_error(std::move(kernel.error())));
  geostats::NearestNeighborGpConfig config;
  config.kernel = *kernel;
  config.range = a.range;
  config.sill = a.sill;
  config.nugget = a.nugget;
  config.n_neighbors = a.n_neighbors;
  config.anisotropy_angle_degrees = a.anisotropy_angle_degrees;
  config.anisotropy_scaling = a.anisotropy_scaling;
  config.brute_force_threshold = a.brute_force_threshold;
  config.duplicate_tolerance = a.duplicate_tolerance;
  auto model = geostats::NearestNeighborGp::create(config, a.backend);
  if (!model) return std::unexpected(map_geostats_error(std::move(model.error())));
  return std::move(*model);
}

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::NearestNeighborGPRegressor_new;
  VL_PY(kernel, call.with_default(A::kernel, to_text));
  VL_PY(range, call.with_default(A::range, to_f64));
  VL_PY(sill, call.with_default(A::sill, to_f64));
  VL_PY(nugget, call.with_default(A::nugget, to_f64));
  VL_PY(n_neighbors, call.with_default(A::n_neighbors, to_u64));
  VL_PY(angle, call.with_default(A::anisotropy_angle_degrees, to_f64));
  VL_PY(scaling, call.with_default(A::anisotropy_scaling, to_f64));
  VL_PY(threshold, call.with_default(A::brute_force_threshold, to_u64));
  VL_PY(tolerance, call.with_default(A::duplicate_tolerance, to_f64));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(model, build_nngp_config({*kernel, *range, *sill, *nugget, *n_neighbors, *angle, *scaling, *threshold,
                                  *tolerance, *backend}));
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = args::NearestNeighborGPRegressor_fit;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(coords, call.required(A::coords, to_f64_matrix));
  VL_PY(y, call.required(A::y, to_f64_vector));
  VL_PY(pairs, extract_coordinate_pairs(*coords));
  VL_PY(targets, contiguous_values(*y));
  auto& model = (*n)->model;
  auto done = detached_on_default_pool([&] { return model.fit(*pairs, *targets); });
  if (!done) return std::unexpected(map_geostats_error(std::move(done.error())));
  return none();
}

Outcome fit_from_distance_matrix(PyObject* self, const Call& call) {
  using A = args::NearestNeighborGPRegressor_fit_from_distance_matrix;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(distances, call.required(A::distances, to_f64_matrix));
  VL_PY(y, call.required(A::y, to_f64_vector));
  VL_PY(rows, read_array_rows(*distances));
  VL_PY(targets, contiguous_values(*y));
  auto& model = (*n)->model;
  auto done = detached_on_default_pool([&] { return model.fit_from_distance_matrix(*rows, *targets); });
  if (!done) return std::unexpected(map_geostats_error(std::move(done.error())));
  return none();
}

// (means, variances, neighbour lists), each a list in query order.
Outcome prediction_tuple(const std::vector<geostats::GpPrediction>& predictions) {
  std::vector<double> means, variances;
  means.reserve(predictions.size());
  variances.reserve(predictions.size());
  PyObject* lists = PyList_New(static_cast<Py_ssize_t>(predictions.size()));
  if (!lists) return std::unexpected(fetch_error());
  Ref neighbors = Ref::steal(lists);
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    means.push_back(predictions[i].mean);
    variances.push_back(predictions[i].variance);
    PyList_SET_ITEM(lists, static_cast<Py_ssize_t>(i),
                    list_of(std::span<const std::uint64_t>(predictions[i].neighbors)).release());
  }
  Ref m = list_of(std::span<const double>(means));
  Ref v = list_of(std::span<const double>(variances));
  return checked(PyTuple_Pack(3, m.get(), v.get(), neighbors.get()));
}

Outcome predict(PyObject* self, const Call& call) {
  using A = args::NearestNeighborGPRegressor_predict;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(coords, call.required(A::coords, to_f64_matrix));
  VL_PY(queries, extract_coordinate_pairs(*coords));
  const auto& model = (*n)->model;
  auto predictions = detached_on_default_pool([&] { return model.predict(*queries); });
  if (!predictions) return std::unexpected(map_geostats_error(std::move(predictions.error())));
  return prediction_tuple(*predictions);
}

Outcome predict_from_distance_matrix(PyObject* self, const Call& call) {
  using A = args::NearestNeighborGPRegressor_predict_from_distance_matrix;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(distances, call.required(A::distances, to_f64_matrix));
  VL_PY(rows, read_array_rows(*distances));
  const auto& model = (*n)->model;
  auto predictions = detached_on_default_pool([&] { return model.predict_from_distance_matrix(*rows); });
  if (!predictions) return std::unexpected(map_geostats_error(std::move(predictions.error())));
  return prediction_tuple(*predictions);
}

Outcome config_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const auto& c = (*n)->model.config;
  json::Value object = json::Value::object();
  object.set("kernel", json::Value(c.kernel.name()));
  object.set("range", json::Value(c.range));
  object.set("sill", json::Value(c.sill));
  object.set("nugget", json::Value(c.nugget));
  object.set("anisotropy_angle_degrees", json::Value(c.anisotropy_angle_degrees));
  object.set("anisotropy_scaling", json::Value(c.anisotropy_scaling));
  object.set("n_neighbors", json::Value(c.n_neighbors));
  object.set("brute_force_threshold", json::Value(c.brute_force_threshold));
  object.set("duplicate_tolerance", json::Value(c.duplicate_tolerance));
  return new_str(json::write_compact(object));
}

Outcome backend(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  return new_str((*n)->model.backend.selected);
}

Outcome uses_precomputed_distances(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  return new_bool((*n)->model.training_distances.has_value());
}

}  // namespace

void register_nearest_neighbor_gp_regressor(Registrar& r) {
  using Ids = ids::NearestNeighborGPRegressor;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::fit_from_distance_matrix, fit_from_distance_matrix);
  r.method(Ids::predict, predict);
  r.method(Ids::predict_from_distance_matrix, predict_from_distance_matrix);
  r.noargs(Ids::config_json, config_json);
  r.noargs(Ids::backend, backend);
  r.noargs(Ids::uses_precomputed_distances, uses_precomputed_distances);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
