// The Python class NearestNeighborGPRegressor over the geostatistics core.
#include <tuple>
#include <utility>
#include <vector>

#include "geostats/gp/nngp.hpp"
#include "geostats/model/config_json.hpp"
#include "py/geostats/convert.hpp"
#include "py/geostats/functions.hpp"
#include "py/interface/geostats.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// The native state behind one Python object. PyClass is specialised on this wrapper and not on the
// core model type, and a fit replaces the model inside it as a whole.
struct NativeNearestNeighborGp {
  geostats::NearestNeighborGp model;
};
template <>
struct PyClass<NativeNearestNeighborGp> : TableClass<ids::NearestNeighborGPRegressor> {};

namespace nearest_neighbor_gp_regressor {
namespace {

using Native = NativeNearestNeighborGp;
using Ids = ids::NearestNeighborGPRegressor;
using Gp = geostats::NearestNeighborGp;
using geostats_family::contiguous_values;
using geostats_family::to_f64_matrix;
using geostats_family::to_f64_vector;

// Every argument converted first, then the kernel name, the backend and the
// configuration checks.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  geostats::NearestNeighborGpConfig c;
  // The kernel and the backend arrive as text and are read aside, while the numbers go straight
  // into the configuration. The kernel is parsed into c.kernel; the backend stays text and is
  // handed to Gp::create.
  std::string kernel, backend;
  VL_PY(read, call.read(Into{A::kernel, to_text, kernel}, Into{A::range, to_f64, c.range},
                        Into{A::sill, to_f64, c.sill}, Into{A::nugget, to_f64, c.nugget},
                        Into{A::n_neighbors, to_u64, c.n_neighbors},
                        Into{A::anisotropy_angle_degrees, to_f64, c.anisotropy_angle_degrees},
                        Into{A::anisotropy_scaling, to_f64, c.anisotropy_scaling},
                        Into{A::brute_force_threshold, to_u64, c.brute_force_threshold},
                        Into{A::duplicate_tolerance, to_f64, c.duplicate_tolerance},
                        Into{A::backend, to_text, backend}));
  VL_PY(parsed, geostats::parse_covariance_kernel(kernel));
  c.kernel = *parsed;
  VL_PY(model, Gp::create(c, backend));
  // Uses the type that was passed in and not a fixed class, so constructing a Python subclass
  // gives an instance of that subclass.
  return into_py_object_of_type(Native{std::move(*model)}, type);
}

// The fit runs on an unfitted twin of the model and replaces the model only
// when it succeeded, so an interrupted fit leaves the previous one in place.
template <RequiredArg X, RequiredArg Y, auto Read, auto Fit>
Outcome fit(PyObject* self, const Call& call) {
  // One body serves both fitting methods: Read turns the matrix into the input that the member
  // function Fit expects, so the two must be chosen as a matching pair. Inputs and targets are
  // converted here, before the detached run.
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(x, call.required(X, to_f64_matrix));
  VL_PY(y, call.required(Y, to_f64_vector));
  VL_PY(inputs, Read(*x));
  VL_PY(targets, contiguous_values(*y));
  VL_PY(fitted, detached_on_default_pool([&]() -> geostats::GeostatsResult<Gp> {
    // Only the configuration and the backend are carried over. Whatever an earlier fit stored is
    // left behind, so fitting on coordinates after fitting on a distance matrix does not start
    // from the old training distances.
    Gp next;
    next.config = (*n)->model.config;
    next.backend = (*n)->model.backend;
    // A failure returns from the lambda, and the VL_PY around it then leaves fit before the
    // assignment below is reached.
    VL_CHECK((next.*Fit)(*inputs, *targets));
    return next;
  }));
  (*n)->model = std::move(*fitted);
  return none();
}

// (means, variances, neighbour lists), each a list in query order.
template <RequiredArg X, auto Read, auto Predict>
Outcome predict(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(x, call.required(X, to_f64_matrix));
  VL_PY(queries, Read(*x));
  VL_PY(predictions, detached_on_default_pool([&] { return ((*n)->model.*Predict)(*queries); }));
  // Three parallel lists: position i in each belongs to query i. No queries give three empty
  // lists, not an error.
  std::tuple<std::vector<double>, std::vector<double>, std::vector<std::vector<std::uint64_t>>> lists;
  for (auto& p : *predictions) {
    std::get<0>(lists).push_back(p.mean);
    std::get<1>(lists).push_back(p.variance);
    // The neighbour list is moved out to avoid a copy, as the predictions are not read again after
    // this loop.
    std::get<2>(lists).push_back(std::move(p.neighbors));
  }
  return to_py(lists);
}

// Derived from the stored model and not from a separate flag, so the answer follows the last fit
// that succeeded and a failed fit leaves it unchanged.
bool uses_precomputed_distances(const Native& n) { return n.model.training_distances.has_value(); }

}  // namespace
}  // namespace nearest_neighbor_gp_regressor

void register_nearest_neighbor_gp_regressor(Registrar& r) {
  using namespace nearest_neighbor_gp_regressor;
  using geostats_family::extract_coordinate_pairs;
  using geostats_family::read_array_rows;
  r.constructor(Ids::constructor, construct);
  using Fd = Ids::fit_from_distance_matrix_args;
  // The reader must suit the member function beside it: the coordinate methods take extracted
  // pairs, the distance matrix methods take plain rows. The predict registrations below follow the
  // same pairing.
  r.method(Ids::fit, fit<Ids::fit_args::coords, Ids::fit_args::y, extract_coordinate_pairs, &Gp::fit>);
  r.method(Ids::fit_from_distance_matrix, fit<Fd::distances, Fd::y, read_array_rows, &Gp::fit_from_distance_matrix>);
  r.method(Ids::predict, predict<Ids::predict_args::coords, extract_coordinate_pairs, &Gp::predict>);
  r.method(Ids::predict_from_distance_matrix, predict<Ids::predict_from_distance_matrix_args::distances,
                                                      read_array_rows, &Gp::predict_from_distance_matrix>);
  r.noargs(Ids::config_json, member_getter<Native, &Native::model, &Gp::config>);
  // The extra member pointer steps into the backend selection, so Python sees the selected backend
  // and not the whole selection record.
  r.noargs(Ids::backend, member_getter<Native, &Native::model, &Gp::backend, &accelerator::BackendSelection::selected>);
  r.noargs(Ids::uses_precomputed_distances, computed_getter<Native, uses_precomputed_distances>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
