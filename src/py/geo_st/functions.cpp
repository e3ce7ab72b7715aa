// The module functions of the spatio-temporal family.
#include "geo_st/graph/backend.hpp"
#include "py/geo_st/classes.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace geo_st_functions {
namespace {

Outcome available_backends(PyObject*) { return to_py(geo_st::graph_st_available_backends()); }

}  // namespace
}  // namespace geo_st_functions

void register_geo_st_functions(Registrar& r) {
  using namespace geo_st_functions;
  r.function(ids::graph_st_available_backends_value, available_backends);
}

}  // namespace venlora::py
