// ForecastFold: one rolling-origin fold, made only by RollingOriginSplitter.split.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

using core::forecasting::ForecastFold;
namespace fc = core::forecasting;

namespace {

Outcome metadata_json(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold_metadata((*fold)->metadata));
}

Outcome to_json(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold(**fold, fc::FoldMetadataMember::kOmitted));
}

Outcome fold_id(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str((*fold)->fold_id);
}

template <std::vector<std::uint64_t> ForecastFold::*Field>
Outcome indices(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return list_of(std::span<const std::uint64_t>((**fold).*Field));
}

template <fc::Timestamp ForecastFold::*Field>
Outcome timestamp(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str(forecast::format_timestamp_display((**fold).*Field));
}

template <std::uint64_t ForecastFold::*Field>
Outcome count(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_uint((**fold).*Field);
}

}  // namespace

void register_forecast_fold(Registrar& r) {
  using Ids = ids::ForecastFold;
  r.noargs(Ids::metadata_json, metadata_json);
  r.noargs(Ids::to_json, to_json);
  r.getter(Ids::fold_id, fold_id);
  r.getter(Ids::train_indices, indices<&ForecastFold::train_indices>);
  r.getter(Ids::validation_indices, indices<&ForecastFold::validation_indices>);
  r.getter(Ids::train_start, timestamp<&ForecastFold::train_start>);
  r.getter(Ids::train_end, timestamp<&ForecastFold::train_end>);
  r.getter(Ids::validation_start, timestamp<&ForecastFold::validation_start>);
  r.getter(Ids::validation_end, timestamp<&ForecastFold::validation_end>);
  r.getter(Ids::horizon, count<&ForecastFold::horizon>);
  r.getter(Ids::step, count<&ForecastFold::step>);
  r.klass(Ids::klass, class_entry_of<ForecastFold>());
}

}  // namespace venlora::py
