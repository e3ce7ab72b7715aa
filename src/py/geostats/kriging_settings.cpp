/*
 * Turns Python arguments into the inputs of the kriging core and turns the core's predictions back
 * into Python tuples. On the way in, points are converted item by item and names are matched after
 * normalising, while the core checks the numeric settings; a failure comes back as a PyResult. On
 * the way out, list_of_predictions runs a lambda for each prediction, with ListBuilder supplying
 * the weight and index lists, and a list or tuple that cannot be created is thrown as
 * InternalFailure. Both directions work on Python objects, so the caller must hold the interpreter
 * lock.
 */
#include "py/geostats/kriging_settings.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py::kriging_family {

namespace {

PyResult<kriging::KrigingObservation> to_observation(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  VL_PY(x, to_f64((*items)[0]));
  VL_PY(y, to_f64((*items)[1]));
  VL_PY(value, to_f64((*items)[2]));
  return kriging::KrigingObservation{*x, *y, *value};
}

PyResult<kriging::KrigingTarget> to_target(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(x, to_f64((*items)[0]));
  VL_PY(y, to_f64((*items)[1]));
  return kriging::KrigingTarget{*x, *y};
}

// Moves the value out of a core result, or converts its failure with fail, so core calls can be
// chained with VL_PY just like argument conversions.
template <class T>
PyResult<T> core_value(core::CoreResult<T> r) {
  if (!r) return fail(r);
  return std::move(*r);
}

// Takes pointers because the elements of an initializer_list are const and could not be released.
// PyTuple_SET_ITEM steals each reference, so the caller's Refs are given up here. The tuple is
// created before the first release: if that fails, the caller's Refs still own their objects.
Ref tuple_of(std::initializer_list<Ref*> items) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!tuple) throw InternalFailure("could not create a tuple");
  Py_ssize_t i = 0;
  for (Ref* item : items) PyTuple_SET_ITEM(tuple, i++, item->release());
  return Ref::steal(tuple);
}

// The weight and index lists are built untracked by the cycle collector and
// tracked together at the end: millions of list items would otherwise be
// traversed again by every young collection the allocations trigger. They
// hold only floats and ints meanwhile, so no cycle can be missed.
class ListBuilder {
 public:
  ~ListBuilder() {
    // When unwinding, the lists have gone with the partial result.
    if (std::uncaught_exceptions() > unwinding_) return;
    // A normal return constructs the result before this destructor runs, so each pending list is
    // still alive, held by its tuple.
    for (PyObject* list : pending_) PyObject_GC_Track(list);
  }
  Ref floats(const std::vector<double>& values) {
    Ref list = fresh(values.size());
    // The slots of a new list are null until filled, and PyList_SET_ITEM neither frees an old item
    // nor checks for one. If new_float throws halfway, destroying the list skips the slots that
    // are still null.
    for (std::size_t k = 0; k < values.size(); ++k)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), new_float(values[k]).release());
    return list;
  }
  // Items from `ints`, shared (ints are immutable).
  Ref indices(const std::vector<std::uint64_t>& values, const std::vector<Ref>& ints) {
    Ref list = fresh(values.size());
    // Each value must be below ints.size(), as it is used as a position without a check. The extra
    // reference is the one PyList_SET_ITEM steals; `ints` keeps its own, so the same int can go
    // into many lists.
    for (std::size_t k = 0; k < values.size(); ++k) {
      PyObject* item = ints[static_cast<std::size_t>(values[k])].get();
      Py_INCREF(item);
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
    }
    return list;
  }

 private:
  Ref fresh(std::size_t size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (!list) throw InternalFailure("could not create a list");
    // PyList_New returns a list the collector already tracks, so it is taken out at once, before
    // any item is allocated. Freeing an untracked list is allowed, which matters when an exception
    // drops it early.
    PyObject_GC_UnTrack(list);
    pending_.push_back(list);
    return Ref::steal(list);
  }
  std::vector<PyObject*> pending_;  // borrowed: each is owned by the result
  // The count at construction, not zero, is the baseline. A builder created while one exception is
  // already in flight stores 1, and a normal exit then compares 1 > 1 and still tracks its lists.
  int unwinding_ = std::uncaught_exceptions();
};

template <class Build>
Ref list_of_predictions(const std::vector<kriging::KrigingPrediction>& predictions, Build&& build) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(predictions.size()));
  if (!list) throw InternalFailure("could not create a list");
  // Ownership passes to `out` before the first build call, so a throwing build frees the list and
  // the tuples already placed in it. No predictions give an empty list.
  Ref out = Ref::steal(list);
  for (std::size_t i = 0; i < predictions.size(); ++i)
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), build(predictions[i]).release());
  return out;
}

}  // namespace

PyResult<std::vector<kriging::KrigingObservation>> to_kriging_observations(PyObject* o) {
  return to_list(o, to_observation);
}

PyResult<std::vector<kriging::KrigingTarget>> to_kriging_targets(PyObject* o) { return to_list(o, to_target); }

PyResult<kriging::VariogramModel> parse_kriging_variogram_model(std::string_view name) {
  const std::string n = kriging::normalize_kriging_name(name);
  if (auto m = kriging::variogram_model_from_name(n)) return *m;
  return value_error(
      fmt::format("unsupported kriging variogram_model {}; expected {}", n, geostats::variogram_model_names()));
}

PyResult<kriging::KrigingDrift> parse_kriging_drift_name(std::string_view name) {
  const std::string n = kriging::normalize_kriging_name(name);
  if (auto d = kriging::kriging_drift_from_name(n)) return *d;
  return value_error(fmt::format("unsupported kriging drift {}; expected ordinary or linear", n));
}

// Each numeric step takes the configuration the previous one returned, and VL_PY leaves at the
// first failure. With both an unknown model name and a bad range, the caller hears about the name.
PyResult<kriging::KrigingConfig> build_kriging_settings(const KrigingSettingsInput& in) {
  VL_PY(model, parse_kriging_variogram_model(in.variogram_model));
  VL_PY(drift, parse_kriging_drift_name(in.drift));
  VL_PY(base, core_value(kriging::make_isotropic_kriging_config(in.range, in.nugget)));
  VL_PY(with_sill, core_value(base->with_sill(in.sill)));
  VL_PY(anisotropic,
        core_value(kriging::make_kriging_config(*with_sill, in.anisotropy_angle_degrees, in.anisotropy_scaling)));
  VL_PY(config, core_value(anisotropic->with_neighborhood(in.max_neighbors, in.min_neighbors, in.max_distance)));
  // The core steps above receive neither name, so the parsed model and drift are written over
  // whatever values those steps left in the configuration.
  config->variogram_model = *model;
  config->drift = *drift;
  return *config;
}

Ref prediction_4_tuples(const std::vector<kriging::KrigingPrediction>& predictions) {
  // Must be a local of this function, outside the lambda: its destructor then runs once, after the
  // whole result exists, and not once per prediction.
  ListBuilder lists;
  return list_of_predictions(predictions, [&](const kriging::KrigingPrediction& p) {
    Ref x = new_float(p.x), y = new_float(p.y), mean = new_float(p.mean), weights = lists.floats(p.weights);
    return tuple_of({&x, &y, &mean, &weights});
  });
}

Ref prediction_6_tuples(const std::vector<kriging::KrigingPrediction>& predictions) {
  // Every prediction names observations below the largest index: the int
  // objects are made once and shared by the lists.
  std::uint64_t largest = 0;
  // Finds one past the highest index in use: neighbour lists {0, 3} and {1} give 4, so the ints 0
  // to 3 are made and index 3 finds ints[3]. With no neighbours at all it stays 0 and no ints are
  // made.
  for (const auto& p : predictions)
    for (std::uint64_t i : p.neighbor_indices) largest = std::max(largest, i + 1);
  std::vector<Ref> ints;
  ints.reserve(static_cast<std::size_t>(largest));
  // The position in `ints` equals the value of the int, which ListBuilder::indices relies on. The
  // cost grows with the highest index, even when few indices are used. The vector's own references
  // go away on return, leaving those held by the lists.
  for (std::uint64_t i = 0; i < largest; ++i) ints.push_back(new_uint(i));
  ListBuilder lists;
  return list_of_predictions(predictions, [&](const kriging::KrigingPrediction& p) {
    Ref x = new_float(p.x), y = new_float(p.y), mean = new_float(p.mean), variance = new_float(p.variance);
    Ref weights = lists.floats(p.weights), indices = lists.indices(p.neighbor_indices, ints);
    return tuple_of({&x, &y, &mean, &variance, &weights, &indices});
  });
}

}  // namespace venlora::py::kriging_family
