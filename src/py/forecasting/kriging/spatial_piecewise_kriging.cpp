// SpatialPiecewiseKrigingForecaster: a piecewise-linear seasonal forecast per
// series, corrected by kriging the other series' residuals or fitted on
// kriged spatial covariates.
#include <fmt/format.h>

#include "forecasting/local/kriging/spatial_piecewise.hpp"
#include "forecasting/local/piecewise/forecaster.hpp"
#include "py/forecasting/kriging/kriging.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/geostats/kriging_settings.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

// This specialization has to stand before the templates below that use the class, since they need
// it when they are instantiated.
template <>
struct PyClass<forecasting::local::SpatialPiecewiseKrigingForecaster> : TableClass<ids::SpatialPiecewiseKrigingForecaster> {};

namespace spatial_piecewise_kriging_forecaster {
namespace {

using forecasting::local::SpatialPiecewiseKrigingForecaster;
using forecasting::local::SpatialPiecewiseKrigingMode;
using forecasting::local::SpatialPiecewiseKrigingSettings;

// The name is normalized by the same function as kriging names before the lookup. The error quotes
// the normalized form, which can differ from what the caller typed.
PyResult<SpatialPiecewiseKrigingMode> parse_mode(std::string_view text) {
  const std::string n = geostats::kriging::normalize_kriging_name(text);
  if (auto m = forecasting::local::spatial_piecewise_mode_from_name(n)) return *m;
  return value_error(fmt::format(
      "unsupported spatial piecewise kriging mode {}; expected kriged_regressors, residual_kriging, or hybrid", n));
}

// Works in three stages: convert all arguments, turn them into checked settings, then create the
// model. The order decides which error a caller sees when several arguments are wrong.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::SpatialPiecewiseKrigingForecaster_new;
  VL_PY(coordinates, call.required(A::coordinates, to_series_coordinates));
  VL_PY(mode_text, call.with_default(A::mode, to_text));
  VL_PY(regressors, call.optional(A::spatial_regressors, to_text_list));
  VL_PY(in, kriging_family::read_kriging_settings<A>(call));
  VL_PY(shrinkage, call.with_default(A::residual_shrinkage, to_f64));
  VL_PY(fallback, call.with_default(A::allow_neighbor_fallback, to_bool));
  VL_PY(config_json, call.optional(A::piecewise_config_json, to_text));
  VL_PY(backend, call.with_default(A::backend, to_text));
  // Built before the JSON text is parsed, so bad kriging settings fail without that work.
  VL_PY(kriging_config, kriging_family::build_kriging_settings(*in));

  SpatialPiecewiseKrigingSettings settings;
  // Without a text: the constructor defaults of the piecewise class, with the
  // record's own seed.
  settings.piecewise_config = forecasting::local::PiecewiseLinearSeasonalConfig::record_default();
  // A text is a piecewise forecaster's artifact; only its configuration is
  // kept, any fitted state in it is dropped.
  if (*config_json) {
    // The first star unwraps the conversion result and the second the optional inside it, which
    // the test above has shown to be filled. Parsing needs only this C++ string, so it runs
    // detached.
    auto read = detached([&] { return forecasting::local::PiecewiseLinearSeasonalForecaster::from_json(**config_json); });
    if (!read) return fail(read);
    // Replaces the default configuration as a whole; values from the two are not merged.
    settings.piecewise_config = std::move(read->config);
  }
  // The mode was only converted to text above and is interpreted here. With both a bad JSON text
  // and an unknown mode, the JSON error is the one raised.
  VL_PY(mode, parse_mode(*mode_text));
  settings.kriging_config = *kriging_config;
  // Regressors that were not given become an empty list, so from here on the two cases look the
  // same.
  settings.spatial_regressors = regressors->value_or(std::vector<std::string>{});
  settings.coordinates = std::move(*coordinates);
  settings.residual_shrinkage = *shrinkage;
  settings.allow_neighbor_fallback = *fallback;
  settings.mode = *mode;
  // The settings are moved in and must not be read after this line. A combination that create
  // rejects comes back as an error instead of a model.
  VL_PY(built, SpatialPiecewiseKrigingForecaster::create(std::move(settings), *backend));
  return into_py_object_of_type(std::move(*built), type);
}

}  // namespace
}  // namespace spatial_piecewise_kriging_forecaster

// Called from the registration of the plain kriging class. Fit, predict and metadata use the
// shared local templates, so only the constructor is written for this class.
void register_spatial_piecewise_kriging(Registrar& r) {
  using namespace spatial_piecewise_kriging_forecaster;
  using Ids = ids::SpatialPiecewiseKrigingForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<SpatialPiecewiseKrigingForecaster, Ids::fit_args::frame>);
  r.method(Ids::predict,
           local_predict<SpatialPiecewiseKrigingForecaster, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<SpatialPiecewiseKrigingForecaster>);
  r.klass(Ids::klass, class_entry_of<SpatialPiecewiseKrigingForecaster>());
}

}  // namespace venlora::py
