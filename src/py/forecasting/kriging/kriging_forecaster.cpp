// KrigingForecaster: each series forecast, flat, as the kriging estimate at
// its location from the other series' last values.
#include "py/forecasting/kriging/kriging.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/geostats/kriging_settings.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

namespace kriging_forecaster {
namespace {

using forecasting::local::KrigingForecaster;
using forecasting::local::SeriesCoordinates;

// One converted tuple, held only until the coordinate map is built.
struct CoordinateItem {
  std::string id;
  double x = 0.0;
  double y = 0.0;
};

// Asks for a tuple of three items and converts them in the order id, x, y, so the first bad item
// decides the error.
PyResult<CoordinateItem> to_coordinate_item(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  VL_PY(id, to_text((*items)[0]));
  VL_PY(x, to_f64((*items)[1]));
  VL_PY(y, to_f64((*items)[2]));
  return CoordinateItem{std::move(*id), *x, *y};
}

// All arguments are converted before the settings are built from them, so a backend that is not
// text is reported ahead of kriging settings that do not fit together. The backend name itself
// goes to the build unexamined.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::KrigingForecaster_new;
  VL_PY(coordinates, call.required(A::coordinates, to_series_coordinates));
  VL_PY(in, kriging_family::read_kriging_settings<A>(call));
  VL_PY(backend, call.with_default(A::backend, to_text));
  VL_PY(config, kriging_family::build_kriging_settings(*in));
  VL_PY(built, forecasting::local::build_kriging_forecaster(std::move(*coordinates), *config, *backend));
  return into_py_object_of_type(std::move(*built), type);
}

}  // namespace
}  // namespace kriging_forecaster

// The whole sequence is converted before the map is filled, so one bad item fails the call and no
// partial map is returned. For example, ("a", 1, 2) followed by ("a", 3, 4) leaves a single entry
// for "a" at (3, 4).
PyResult<forecasting::local::SeriesCoordinates> to_series_coordinates(PyObject* o) {
  using namespace kriging_forecaster;
  VL_PY(items, to_list(o, to_coordinate_item));
  SeriesCoordinates out;
  for (auto& item : *items) out.insert_or_assign(std::move(item.id), std::pair{item.x, item.y});
  return out;
}

void register_kriging(Registrar& r) {
  using namespace kriging_forecaster;
  using Ids = ids::KrigingForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<KrigingForecaster, Ids::fit_args::frame>);
  r.method(Ids::predict, local_predict<KrigingForecaster, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<KrigingForecaster>);
  r.klass(Ids::klass, class_entry_of<KrigingForecaster>());
  // The spatial piecewise class is registered from here too, so a caller of this function must not
  // register it a second time.
  register_spatial_piecewise_kriging(r);
}

}  // namespace venlora::py
