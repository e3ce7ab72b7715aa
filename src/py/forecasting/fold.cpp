// ForecastFold: one rolling-origin fold, made only by RollingOriginSplitter.split.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

namespace forecast_fold {
namespace {

using forecasting::ForecastFold;
namespace fc = forecasting;

// Gives the metadata by itself; to_json writes the fold with that member left out, so a caller who
// wants both needs both calls.
Outcome metadata_json(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold_metadata((*fold)->metadata));
}

Outcome to_json(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold(**fold, fc::FoldMetadataMember::kOmitted));
}


// The field is a template argument, so each of the four timestamps gets its own plain getter
// function from this one body. Python receives text: a whole second ends at its seconds, and half
// a second adds ".500".
template <fc::Timestamp ForecastFold::*Field>
Outcome timestamp(PyObject* self) {
  VL_PY(fold, extract_ref<ForecastFold>(self));
  return new_str(forecast::format_timestamp_display((**fold).*Field));
}


}  // namespace
}  // namespace forecast_fold

void register_forecast_fold(Registrar& r) {
  using namespace forecast_fold;
  using Ids = ids::ForecastFold;
  // No constructor is registered, in keeping with folds coming from a split alone. The two JSON
  // forms are methods to be called, while the entries after them are read as attributes.
  r.noargs(Ids::metadata_json, metadata_json);
  r.noargs(Ids::to_json, to_json);
  r.getter(Ids::fold_id, member_getter<ForecastFold, &ForecastFold::fold_id>);
  r.getter(Ids::train_indices, member_getter<ForecastFold, &ForecastFold::train_indices>);
  r.getter(Ids::validation_indices, member_getter<ForecastFold, &ForecastFold::validation_indices>);
  // Timestamps need the text conversion above; the other fields go through member_getter directly.
  r.getter(Ids::train_start, timestamp<&ForecastFold::train_start>);
  r.getter(Ids::train_end, timestamp<&ForecastFold::train_end>);
  r.getter(Ids::validation_start, timestamp<&ForecastFold::validation_start>);
  r.getter(Ids::validation_end, timestamp<&ForecastFold::validation_end>);
  r.getter(Ids::horizon, member_getter<ForecastFold, &ForecastFold::horizon>);
  r.getter(Ids::step, member_getter<ForecastFold, &ForecastFold::step>);
  r.klass(Ids::klass, class_entry_of<ForecastFold>());
}

}  // namespace venlora::py
