#include "py/geo_st/classes.hpp"

namespace venlora::geo_st {

py::PendingException to_pending(GeoStError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::geo_st

namespace venlora::py {

PendingException map_geo_st_error(geo_st::GeoStError error) { return geo_st::to_pending(std::move(error)); }

}  // namespace venlora::py
