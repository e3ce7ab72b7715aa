// PiecewiseLinearSeasonalForecaster.fit, predict and metadata_json. Every
// prediction runs on a deep copy carrying the call's options, validated
// again, so the instance never changes.
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "py/forecasting/interval_levels.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/forecasting/piecewise/piecewise_class.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py::piecewise {

// Defined in construct.cpp and declared again here; the two signatures must stay the same or the
// link fails.
Outcome construct_piecewise(PyTypeObject* type, const Call& call);

namespace {

using Forecaster = pw::PiecewiseLinearSeasonalForecaster;

// Refuses both too few and too many: 7 timestamps for horizon 14 raise ValueError, and so do 15.
PyResult<void> check_timestamp_count(std::size_t count, std::uint64_t horizon) {
  if (count == horizon) return {};
  return value_error(fmt::format("future_timestamps length must match horizon; got {} timestamps for horizon {}", count, horizon));
}

template <class Work>
Outcome predict_detached(Work&& work) {
  // Only the C++ work runs inside the detached call. The Python object is built after it has
  // returned, and an error from the work ends the function before that.
  VL_PY(result, detached([&] { return run_in_default_pool(std::forward<Work>(work)); }));
  return into_py_object(std::move(*result));
}

Outcome predict(PyObject* self, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_predict;
  VL_PY(model, extract_ref<Forecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(future_regressors, call.optional(A::future_regressors, to_future_regressors));
  VL_PY(future_by_series, call.optional(A::future_regressors_by_series, to_future_regressors_by_series));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(samples, call.optional(A::uncertainty_samples, to_u64));
  VL_PY(trend_adjustments, call.optional(A::trend_adjustments, to_trend_adjustments));
  VL_PY(trend_by_series, call.optional(A::trend_adjustments_by_series, to_trend_adjustments_by_series));
  VL_PY(timestamps, call.optional(A::future_timestamps, to_text_list));
  VL_PY(timestamps_by_series, call.optional(A::future_timestamps_by_series, to_name_text_list_dict));

  // The levels are checked before the copy is made, so a bad level does not cost a copy of the
  // fitted state.
  VL_PY(levels_ok, check_interval_levels(*levels));
  Forecaster copy = **model;  // deep: configuration and fitted state
  // The members are set by position. The sixth, empty here, is where quantiles_json puts its
  // quantile levels, so a change in the struct's order must be followed in each of these lists.
  pw::PiecewisePredictionOverrides overrides{std::move(*future_regressors), std::move(*future_by_series),
                                             std::move(*trend_adjustments), std::move(*trend_by_series),
                                             std::move(*levels), std::nullopt, *samples};
  if (auto applied = copy.apply_prediction_overrides(std::move(overrides)); !applied)
    return fail(applied);

  // This comes after the options are applied, so a refused option is reported first when both are
  // wrong.
  if (*timestamps && *timestamps_by_series)
    return value_error("pass either future_timestamps or future_timestamps_by_series, not both");
  if (*timestamps_by_series) {
    pw::TimestampsBySeries by_series;
    for (const auto& [id, texts] : **timestamps_by_series) {
      // Each series is parsed and counted on its own, and one list of the wrong length fails the
      // whole call.
      VL_PY(parsed, parse_timestamp_list(texts));
      VL_PY(count_ok, check_timestamp_count(parsed->size(), *horizon));
      // The source map is walked in key order, so each id belongs at the end and the hint fits.
      by_series.emplace_hint(by_series.end(), id, std::move(*parsed));
    }
    // The horizon is not passed: the lists were just checked to have that length. What this call
    // returns becomes the result of predict. by_series is moved inside the work, so the work may
    // run only once.
    return predict_detached([&] { return copy.validate_future_timestamps_by_series(std::move(by_series)); });
  }
  if (*timestamps) {
    VL_PY(parsed, parse_timestamp_list(**timestamps));
    VL_PY(count_ok, check_timestamp_count(parsed->size(), *horizon));
    // One shared list has to be spread over the series the model was fitted on, so their ids are
    // needed first, and failing to get them ends the call.
    VL_PY(ids, copy.fitted_series_ids());
    pw::TimestampsBySeries by_series;
    // Each series receives its own copy of the parsed list: 3 series and horizon 7 make 21
    // timestamps.
    for (const auto& id : *ids) by_series.emplace_hint(by_series.end(), id, *parsed);
    return predict_detached([&] { return copy.validate_future_timestamps_by_series(std::move(by_series)); });
  }
  return predict_detached([&] { return copy.predict(*horizon); });
}

// One str of the pieces' concatenated text, built without joining them
// first when the text is ASCII (a samples document runs to gigabytes).
Ref str_of_parts(std::span<const std::string> parts) {
  // The first pass sums the bytes and looks for non-ASCII text, since both must be known before
  // the str is allocated.
  std::size_t size = 0;
  bool ascii = true;
  for (const auto& p : parts) {
    size += p.size();
    // Eight bytes at a time: a set high bit anywhere means UTF-8 beyond ASCII.
    std::uint64_t any = 0;
    std::size_t i = 0;
    // A piece of 19 bytes is read as two words, at 0 and 8, and its last 3 bytes are left to the
    // loop below.
    for (; i + 8 <= p.size(); i += 8) {
      std::uint64_t w;
      // memcpy reads the word whatever the alignment of the text, which a cast pointer could not
      // do with defined behaviour.
      std::memcpy(&w, p.data() + i, 8);
      any |= w;
    }
    // A tail byte lands in the lowest byte of the word, where the mask below tests its high bit
    // too.
    for (; i < p.size(); ++i) any |= static_cast<unsigned char>(p[i]);
    // The mask picks the top bit of each of the eight bytes. In "é" the bytes 0xC3 and 0xA9 both
    // have it set, so the text counts as non-ASCII.
    ascii = ascii && (any & 0x8080808080808080ull) == 0;
  }
  // Here the byte count is not the character count, so the pieces are joined and decoded as a
  // whole.
  if (!ascii) {
    std::string joined;
    joined.reserve(size);
    for (const auto& p : parts) joined += p;
    return new_str(joined);
  }
  // A maximum character of 127 gives a str with one byte per character, so size serves as its
  // length. Its contents are not yet set and must be filled before the object is handed out.
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
  if (!s) throw InternalFailure("could not create a str");
  char* out = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(s));
  for (const auto& p : parts) {
    // An empty piece is skipped and moves out by nothing; the pieces together fill exactly size
    // bytes.
    if (!p.empty()) std::memcpy(out, p.data(), p.size());
    out += p.size();
  }
  // PyUnicode_New returned a new reference, and steal passes its ownership to the Ref without
  // counting it again.
  return Ref::steal(s);
}

template <class Work>
Outcome text_detached(Work&& work) {
  VL_PY(result, detached([&] { return run_in_default_pool(std::forward<Work>(work)); }));
  // The str is made after the detached call has returned, from the finished text.
  return new_str(*result);
}

// The request copy of a document method: the instance with the call's
// options installed and validated again.
PyResult<Forecaster> request_copy(const Forecaster& model, pw::PiecewisePredictionOverrides overrides) {
  Forecaster copy = model;
  if (auto applied = copy.apply_prediction_overrides(std::move(overrides)); !applied)
    return fail(applied);
  return copy;
}

Outcome samples_json(PyObject* self, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_samples_json;
  VL_PY(model, extract_ref<Forecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(future_regressors, call.optional(A::future_regressors, to_future_regressors));
  VL_PY(future_by_series, call.optional(A::future_regressors_by_series, to_future_regressors_by_series));
  VL_PY(samples, call.optional(A::uncertainty_samples, to_u64));
  VL_PY(trend_adjustments, call.optional(A::trend_adjustments, to_trend_adjustments));
  VL_PY(trend_by_series, call.optional(A::trend_adjustments_by_series, to_trend_adjustments_by_series));
  // Interval and quantile levels stay empty, as this method has no such arguments; only the sample
  // count joins the regressors and trend adjustments.
  VL_PY(copy, request_copy(**model, {std::move(*future_regressors), std::move(*future_by_series),
                                     std::move(*trend_adjustments), std::move(*trend_by_series), std::nullopt,
                                     std::nullopt, *samples}));
  // The document arrives in pieces and goes to str_of_parts, which avoids a second full copy for
  // ASCII text.
  VL_PY(parts, detached([&] { return run_in_default_pool([&] { return copy->samples_json_parts(*horizon); }); }));
  return str_of_parts(*parts);
}

Outcome quantiles_json(PyObject* self, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_quantiles_json;
  VL_PY(model, extract_ref<Forecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(levels, call.optional(A::quantile_levels, to_f64_list));
  VL_PY(future_regressors, call.optional(A::future_regressors, to_future_regressors));
  VL_PY(future_by_series, call.optional(A::future_regressors_by_series, to_future_regressors_by_series));
  VL_PY(samples, call.optional(A::uncertainty_samples, to_u64));
  VL_PY(trend_adjustments, call.optional(A::trend_adjustments, to_trend_adjustments));
  VL_PY(trend_by_series, call.optional(A::trend_adjustments_by_series, to_trend_adjustments_by_series));
  VL_PY(levels_ok, check_interval_levels(*levels));
  // levels is copied into the overrides and not moved, because the call below reads it again.
  VL_PY(copy, request_copy(**model, {std::move(*future_regressors), std::move(*future_by_series),
                                     std::move(*trend_adjustments), std::move(*trend_by_series), std::nullopt,
                                     *levels, *samples}));
  return text_detached([&] { return copy->quantiles_json(*horizon, *levels); });
}

Outcome components_json(PyObject* self, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_components_json;
  VL_PY(model, extract_ref<Forecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(future_regressors, call.optional(A::future_regressors, to_future_regressors));
  VL_PY(future_by_series, call.optional(A::future_regressors_by_series, to_future_regressors_by_series));
  VL_PY(trend_adjustments, call.optional(A::trend_adjustments, to_trend_adjustments));
  VL_PY(trend_by_series, call.optional(A::trend_adjustments_by_series, to_trend_adjustments_by_series));
  VL_PY(copy, request_copy(**model, {std::move(*future_regressors), std::move(*future_by_series),
                                     std::move(*trend_adjustments), std::move(*trend_by_series), std::nullopt,
                                     std::nullopt, std::nullopt}));
  return text_detached([&] { return copy->components_json(*horizon); });
}

// Takes no options, so it works on the borrowed instance directly and needs no copy.
Outcome history_components_json(PyObject* self) {
  VL_PY(model, extract_ref<Forecaster>(self));
  return text_detached([&] { return (*model)->history_components_json(); });
}

Outcome to_json(PyObject* self) {
  VL_PY(model, extract_ref<Forecaster>(self));
  return text_detached([&] { return (*model)->to_json(); });
}

Outcome from_json(PyObject*, const Call& call) {
  using A = args::PiecewiseLinearSeasonalForecaster_from_json;
  VL_PY(text, call.required(A::value, to_text));
  // Errors from reading the text come back through VL_PY, so no object is made from a document
  // that fails to load.
  VL_PY(model, detached([&] { return Forecaster::from_json(*text); }));
  return into_py_object(std::move(*model));
}

}  // namespace
}  // namespace venlora::py::piecewise

namespace venlora::py {

// Registers entry by entry instead of through register_local_forecaster, because predict takes
// more arguments here than the shared one. fit and metadata_json are still the shared templates,
// so a change to them reaches this class as well.
void register_piecewise(Registrar& r) {
  using Ids = ids::PiecewiseLinearSeasonalForecaster;
  using F = pw::PiecewiseLinearSeasonalForecaster;
  r.constructor(Ids::constructor, piecewise::construct_piecewise);
  r.method(Ids::fit, local_fit<F, Ids::fit_args::frame>);
  r.method(Ids::predict, piecewise::predict);
  r.noargs(Ids::metadata_json, local_metadata_json<F>);
  r.noargs(Ids::to_json, piecewise::to_json);
  r.method(Ids::components_json, piecewise::components_json);
  r.noargs(Ids::history_components_json, piecewise::history_components_json);
  r.method(Ids::samples_json, piecewise::samples_json);
  r.method(Ids::quantiles_json, piecewise::quantiles_json);
  r.method(Ids::from_json, piecewise::from_json);
  r.klass(Ids::klass, class_entry_of<F>());
}

}  // namespace venlora::py
