// weighted_overlay: the three payloads go through the interpreter's json
// module (dumps), the overlay runs detached on the texts, and its result text
// comes back through json.loads.
#include "geo_core/overlay/weighted_overlay.hpp"
#include "py/geo_core/classes.hpp"
#include "py/geo_core/feature_args.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {
namespace weighted_overlay_function {
namespace {

// The import goes through the interpreter, so once json is loaded later calls get the same module
// back from sys.modules. checked turns a null from either call into an error result. The module
// reference may be dropped on return, since the function object is held by its own reference.
PyResult<Ref> json_function(const char* name) {
  VL_PY(module, checked(PyImport_ImportModule("json")));
  return checked(PyObject_GetAttrString(module->get(), name));
}

PyResult<std::string> dumps_text(PyObject* dumps, PyObject* payload) {
  VL_PY(text, checked(PyObject_CallOneArg(dumps, payload)));
  return to_text(text->get());
}

Outcome weighted_overlay(PyObject*, const Call& call) {
  using A = args::weighted_overlay;
  // The payloads get no converter, unlike the options: they stay Python objects until json.dumps
  // turns them into text below.
  Ref points = Ref::borrow(call.object(A::points));
  Ref zones = Ref::borrow(call.object(A::zones));
  Ref weights = Ref::borrow(call.object(A::weights));
  geo_core::OverlayOptions options;
  VL_PY(origin, call.optional(A::origin, geo::to_f64_pair));
  VL_PY(priority, call.with_default(A::zone_priority_multiplier, to_bool));
  VL_PY(kernel, call.with_default(A::kernel, to_text));
  VL_PY(bandwidth, call.optional(A::bandwidth_meters, to_f64));
  VL_PY(alpha, call.with_default(A::distance_alpha, to_f64));
  VL_PY(precision, call.with_default(A::precision, to_u64));
  VL_PY(debug, call.with_default(A::include_debug, to_bool));
  // The options are filled after all conversions have succeeded. An origin or bandwidth that was
  // not given stays an empty optional.
  options.origin = *origin;
  options.zone_priority_multiplier = *priority;
  options.kernel = std::move(*kernel);
  options.bandwidth_meters = *bandwidth;
  options.distance_alpha = *alpha;
  options.precision = *precision;
  options.include_debug = *debug;

  // One lookup of dumps serves the three payloads, and all three texts must exist before the
  // detached run, which cannot call Python.
  VL_PY(dumps, json_function("dumps"));
  VL_PY(points_text, dumps_text(dumps->get(), points.get()));
  VL_PY(zones_text, dumps_text(dumps->get(), zones.get()));
  VL_PY(weights_text, dumps_text(dumps->get(), weights.get()));
  auto result = detached(
      [&] { return geo_core::run_weighted_overlay_texts(*points_text, *zones_text, *weights_text, options); });
  VL_PY(text, std::move(result));
  VL_PY(loads, json_function("loads"));
  // The explicit length keeps the text whole even if it holds a zero byte. Null comes back with a
  // Python exception set, for instance when the bytes are not valid UTF-8.
  PyObject* s = PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
  if (!s) return std::unexpected(fetch_error());
  // PyUnicode_FromStringAndSize returns a new reference, so it is taken over here and released
  // when str goes out of scope.
  Ref str = Ref::steal(s);
  return checked(PyObject_CallOneArg(loads->get(), str.get()));
}

}  // namespace
}  // namespace weighted_overlay_function

void register_weighted_overlay(Registrar& r) {
  using namespace weighted_overlay_function;
  r.function(ids::weighted_overlay, weighted_overlay);
}

}  // namespace venlora::py
