#pragma once
// Conversions shared by the kriging module functions and the kriging
// forecaster classes: point tuples, variogram model and drift names, the
// checked configuration and the prediction tuples.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geostats/kriging/config.hpp"
#include "geostats/kriging/points.hpp"
#include "geostats/kriging/predict.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/runtime.hpp"
#include "support/parallel.hpp"

namespace venlora::py::kriging_family {

namespace kriging = geostats::kriging;

// A sequence (not a str) of (x, y, value) tuples; of (x, y) tuples.
PyResult<std::vector<kriging::KrigingObservation>> to_kriging_observations(PyObject* o);
PyResult<std::vector<kriging::KrigingTarget>> to_kriging_targets(PyObject* o);

// Names normalised (trimmed, lower-cased, '-' as '_') and matched; the
// ValueError names the normalised text.
PyResult<kriging::VariogramModel> parse_kriging_variogram_model(std::string_view name);
PyResult<kriging::KrigingDrift> parse_kriging_drift_name(std::string_view name);

struct KrigingSettingsInput {
  double range = 1.0;
  double nugget = 1.0e-6;
  double sill = 1.0;
  std::string variogram_model = "exponential";
  std::string drift = "ordinary";
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::optional<std::uint64_t> max_neighbors;
  std::uint64_t min_neighbors = 1;
  std::optional<double> max_distance;
};

// The model name, the drift name, then the numbers checked in the order
// range and nugget, sill, anisotropy, neighbourhood, with the constant drift;
// the drift is attached last, unchecked (the core checks it again).
PyResult<kriging::KrigingConfig> build_kriging_settings(const KrigingSettingsInput& in);

// The ten kriging settings, read in signature order by every body whose
// parameter list carries them (A: its generated argument names).
template <class A>
PyResult<KrigingSettingsInput> read_kriging_settings(const Call& call) {
  KrigingSettingsInput in;
  VL_PY(range, call.with_default(A::range, to_f64));
  VL_PY(nugget, call.with_default(A::nugget, to_f64));
  VL_PY(sill, call.with_default(A::sill, to_f64));
  VL_PY(model, call.with_default(A::variogram_model, to_text));
  VL_PY(drift, call.with_default(A::drift, to_text));
  VL_PY(angle, call.with_default(A::anisotropy_angle_degrees, to_f64));
  VL_PY(scaling, call.with_default(A::anisotropy_scaling, to_f64));
  VL_PY(max_neighbors, call.optional(A::max_neighbors, to_u64));
  VL_PY(min_neighbors, call.with_default(A::min_neighbors, to_u64));
  VL_PY(max_distance, call.optional(A::max_distance, to_f64));
  in.range = *range;
  in.nugget = *nugget;
  in.sill = *sill;
  in.variogram_model = std::move(*model);
  in.drift = std::move(*drift);
  in.anisotropy_angle_degrees = *angle;
  in.anisotropy_scaling = *scaling;
  in.max_neighbors = *max_neighbors;
  in.min_neighbors = *min_neighbors;
  in.max_distance = *max_distance;
  return in;
}

// (x, y, mean, weights) and (x, y, mean, variance, weights, neighbor_indices).
Ref prediction_4_tuples(const std::vector<kriging::KrigingPrediction>& predictions);
Ref prediction_6_tuples(const std::vector<kriging::KrigingPrediction>& predictions);

}  // namespace venlora::py::kriging_family
