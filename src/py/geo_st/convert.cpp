// The family's error mapping and the conversions its bodies share.
#include "py/geo_st/classes.hpp"

#include "py/runtime/args.hpp"

namespace venlora::geo_st {

py::PendingException to_pending(GeoStError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::geo_st

namespace venlora::py {

PendingException map_geo_st_error(geo_st::GeoStError error) { return geo_st::to_pending(std::move(error)); }

namespace geo_st_bodies {

PyResult<std::vector<std::int64_t>> to_i64_list(PyObject* o) { return to_list(o, to_i64); }
PyResult<geo_st::Rows> to_f64_rows(PyObject* o) { return to_list(o, to_f64_list); }

}  // namespace geo_st_bodies

}  // namespace venlora::py
