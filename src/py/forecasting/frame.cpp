// ForecastFrame: validated rows of series, timestamps and targets.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

namespace forecast_frame {
namespace {

using forecasting::ForecastFrame;
namespace fc = forecasting;

// Converts all arguments first, then parses the frequency, then builds the frame from native
// values. A wrong type in the last argument is thus reported before an unknown frequency.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::ForecastFrame_new;
  VL_PY(rows, call.required(A::rows, forecast::to_frame_row_list));
  VL_PY(frequency_text, call.required(A::frequency, to_text));
  VL_PY(timestamp_col, call.optional(A::timestamp_col, to_text));
  VL_PY(target_col, call.optional(A::target_col, to_text));
  VL_PY(series_id_col, call.optional(A::series_id_col, to_text));
  VL_PY(static_covariates, call.optional(A::static_covariates, to_text_list));
  VL_PY(known_future_covariates, call.optional(A::known_future_covariates, to_text_list));
  VL_PY(historical_covariates, call.optional(A::historical_covariates, to_text_list));
  // One dict per row, matched to the rows by position further down.
  VL_PY(row_covariates, call.optional(A::row_covariates, forecast::to_float_dict_list));
  VL_PY(sample_weights, call.optional(A::sample_weights, to_f64_list));
  VL_PY(sample_weight_col, call.optional(A::sample_weight_col, to_text));
  VL_PY(allow_irregular, call.with_default(A::allow_irregular, to_bool));
  VL_PY(allow_missing_targets, call.with_default(A::allow_missing_targets, to_bool));
  VL_PY(allow_missing_covariates, call.with_default(A::allow_missing_covariates, to_bool));

  VL_PY(frequency, fc::ForecastFrequency::parse(*frequency_text));

  fc::ForecastFrameMetadata metadata;
  metadata.timestamp_col = std::move(*timestamp_col);
  metadata.target_col = std::move(*target_col);
  metadata.series_id_col = std::move(*series_id_col);
  // A covariate list replaces the metadata's default only when it was given. An explicit empty
  // list counts as given.
  if (*static_covariates) metadata.static_covariates = std::move(**static_covariates);
  if (*known_future_covariates) metadata.known_future_covariates = std::move(**known_future_covariates);
  if (*historical_covariates) metadata.historical_covariates = std::move(**historical_covariates);
  metadata.allow_irregular = *allow_irregular;
  metadata.allow_missing_targets = *allow_missing_targets;
  metadata.allow_missing_covariates = *allow_missing_covariates;

  // This step works on native values alone, so a failure comes back as a core error and becomes a
  // Python exception only after the lambda has returned.
  auto frame = detached([&]() -> core::CoreResult<ForecastFrame> {
    // The records are taken over here, so rows is spent and must not be read afterwards.
    std::vector<fc::ForecastRecord> records = std::move(*rows);
    if (!*row_covariates) {
      // Weights are accepted only together with covariates. The test is for presence, so even an
      // empty weight list is refused here.
      if (*sample_weights) return core::invalid_input("sample_weights require row_covariates");
      return ForecastFrame::from_records(std::move(records), *frequency, std::move(metadata));
    }
    auto& covariates = **row_covariates;
    // Guards the loop below, which indexes both lists with one counter: 3 rows with 2 dicts are
    // refused, while 0 rows with 0 dicts pass on to from_records.
    if (covariates.size() != records.size()) return core::invalid_input("row_covariates length must match rows length");
    // Attached before the frame is built, while index i still means the caller's i-th row in both
    // lists. Any covariates a record already had are replaced.
    for (std::size_t i = 0; i < records.size(); ++i) records[i].covariates = std::move(covariates[i]);
    if (!*sample_weights) return ForecastFrame::from_records(std::move(records), *frequency, std::move(metadata));
    // The only path that uses sample_weight_col. It yields a frame just as from_records does, so
    // the code after the lambda need not know which path ran.
    return fc::resolve_forecast_sample_weights(std::move(records), std::move(**sample_weights),
                                               std::move(*sample_weight_col), *frequency, std::move(metadata));
  });
  if (!frame) return fail(frame);
  // Reached only with a valid frame, so a failed construction never leaves a half-built object in
  // Python.
  return into_py_object_of_type(std::move(*frame), type);
}

Outcome row_count(PyObject* self) {
  VL_PY(frame, extract_ref<ForecastFrame>(self));
  return new_uint((*frame)->row_count());
}

Outcome frequency(PyObject* self) {
  VL_PY(frame, extract_ref<ForecastFrame>(self));
  return new_str((*frame)->frequency().name());
}

Outcome series_ids(PyObject* self) {
  VL_PY(frame, extract_ref<ForecastFrame>(self));
  return to_py((*frame)->series_ids());
}

Outcome metadata_json(PyObject* self) {
  VL_PY(frame, extract_ref<ForecastFrame>(self));
  return new_str((*frame)->metadata_json());
}

// Reads the same row sequence as row_covariates does, so item i of one list belongs with item i of
// the other.
Outcome rows(PyObject* self) {
  VL_PY(frame, extract_ref<ForecastFrame>(self));
  return forecast::frame_row_tuples((*frame)->rows());
}

// Returns one dict per row, including rows without covariates, which give an empty dict. Keys are
// inserted in the map's sorted order.
Outcome row_covariates(PyObject* self) {
  VL_PY(frame, extract_ref<ForecastFrame>(self));
  return list_by((*frame)->rows(), [](const fc::ForecastRow& row) { return forecast::float_dict(row.covariates); });
}

}  // namespace
}  // namespace forecast_frame

void register_forecast_frame(Registrar& r) {
  using namespace forecast_frame;
  using Ids = ids::ForecastFrame;
  r.constructor(Ids::constructor, construct);
  // These are registered as methods without arguments, not as attributes, so Python code calls
  // them with parentheses.
  r.noargs(Ids::row_count, row_count);
  r.noargs(Ids::frequency, frequency);
  r.noargs(Ids::series_ids, series_ids);
  r.noargs(Ids::metadata_json, metadata_json);
  r.noargs(Ids::rows, rows);
  r.noargs(Ids::row_covariates, row_covariates);
  r.klass(Ids::klass, class_entry_of<ForecastFrame>());
}

}  // namespace venlora::py
