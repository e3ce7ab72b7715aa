// The module functions of the spatio-temporal family.
#include "geo_st/graph/backend.hpp"
#include "py/geo_st/classes.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace {

Outcome available_backends(PyObject*) { return to_py(geo_st::graph_st_available_backends()); }

}  // namespace

void register_geo_st_functions(Registrar& r) { r.function(ids::graph_st_available_backends_value, available_backends); }

}  // namespace venlora::py
