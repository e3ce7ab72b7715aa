// ForecastFold: one rolling-origin fold, made only by RollingOriginSplitter.split.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

using core::forecasting::ForecastFold;
namespace fc = core::forecasting;

namespace {

Outcome metadata_json(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold_metadata((*fold)->metadata));
}

Outcome to_json(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold(**fold, fc::FoldMetadataMember::kOmitted));
}

Outcome fold_id(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str((*fold)->fold_id);
}

template <std::vector<std::uint64_t> ForecastFold::*Field>
Outcome indices(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return list_of(std::span<const std::uint64_t>((**fold).*Field));
}

template <fc::Timestamp ForecastFold::*Field>
Outcome timestamp(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str(forecast::format_timestamp_display((**fold).*Field));
}

template <std::uint64_t ForecastFold::*Field>
Outcome count(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_uint((**fold).*Field);
}

}  // namespace

void register_forecast_fold(Registrar& r) {
  const char* c = "ForecastFold";
  r.noargs(c, "metadata_json", metadata_json);
  r.noargs(c, "to_json", to_json);
  r.getter(c, "fold_id", fold_id);
  r.getter(c, "train_indices", indices<&ForecastFold::train_indices>);
  r.getter(c, "validation_indices", indices<&ForecastFold::validation_indices>);
  r.getter(c, "train_start", timestamp<&ForecastFold::train_start>);
  r.getter(c, "train_end", timestamp<&ForecastFold::train_end>);
  r.getter(c, "validation_start", timestamp<&ForecastFold::validation_start>);
  r.getter(c, "validation_end", timestamp<&ForecastFold::validation_end>);
  r.getter(c, "horizon", count<&ForecastFold::horizon>);
  r.getter(c, "step", count<&ForecastFold::step>);
  r.klass(c, class_entry_of<ForecastFold>());
}

}  // namespace venlora::py
