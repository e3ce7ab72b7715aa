// Each body converts its arguments in signature order, runs one rule of the
// gating core detached from the interpreter and converts the answer back.
#include "py/forecasting/candidate_rules.hpp"

#include <cmath>
#include <cstring>

#include "forecasting/gating/candidate_forecasts.hpp"
#include "forecasting/gating/choice.hpp"
#include "forecasting/gating/guards.hpp"
#include "forecasting/gating/guards_json.hpp"
#include "forecasting/gating/reconciliation.hpp"
#include "forecasting/gating/vocabulary.hpp"
#include "forecasting/gating/weights.hpp"
#include "forecasting/validation_cutoffs.hpp"
#include "py/forecasting/convert.hpp"
#include "py/forecasting/core_value.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace candidate_rule_functions {
namespace {

namespace gating = forecasting::gating;

// A sequence of numbers; a 1-D float64 array is copied in one pass instead of
// item by item.
PyResult<std::vector<double>> to_values(PyObject* o) {
  // Tries the quick array route first. A failure in to_array is not final, because the same object
  // may still be readable as a general sequence.
  if (is_numpy_array(o)) {
    auto view = to_array(o, ArrayElement::Float64, 1);
    if (view) {
      std::vector<double> out(static_cast<std::size_t>(view->shape[0]));
      // Contiguous data can be copied as one block. A strided view such as a[::2] has gaps between
      // its elements, so it is read through at, which follows the stride.
      if (view->c_contiguous) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!out.empty()) std::memcpy(out.data(), view->data, out.size() * sizeof(double));
      } else {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = view->at<double>(static_cast<std::int64_t>(i));
      }
      return out;
    }
    // The failed attempt left a Python exception pending. If it stayed set while the generic path
    // succeeded, it would surface later at an unrelated call.
    PyErr_Clear();  // another element type or shape: the generic path decides
  }
  // List subclasses are left out because they may override iteration, which direct item access
  // would bypass.
  if (PyList_CheckExact(o)) {
    // A list of exact floats is read under the list's lock; no Python code
    // runs inside it. Any other item sends the whole list down the generic path.
    std::vector<double> out;
    // Declared outside the critical section because the macros open and close a block of their
    // own, and the outcome is needed after it.
    bool all_floats = true;
    // The lock matters on free-threaded builds, where another thread could resize the list during
    // the loop. Leaving by return would skip the closing macro, so a mismatch sets the flag and
    // breaks out of the loop instead.
    Py_BEGIN_CRITICAL_SECTION(o);
    const Py_ssize_t n = PyList_GET_SIZE(o);
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(o, i);
      // Ints, bools and float subclasses such as numpy.float64 fail this exact check. Reading
      // [1.0, 2] stops at the second item, and the partly filled vector is dropped.
      if (!PyFloat_CheckExact(item)) {
        all_floats = false;
        break;
      }
      out[static_cast<std::size_t>(i)] = PyFloat_AS_DOUBLE(item);
    }
    Py_END_CRITICAL_SECTION();
    if (all_floats) return out;
  }
  // Reached by tuples, mixed lists, other sequences and arrays the quick route refused; it gives
  // the final value or the error the caller sees.
  return to_f64_list(o);
}

// Score maps are ordered by name, since to_float_dict builds a std::map; the insertion order of
// the Python dict is lost before a rule sees the scores.
PyResult<gating::ScoreMap> to_score_map(PyObject* o) { return forecast::to_float_dict(o); }

// Works like to_values, with a range check added. The fast path reports no error itself, so
// messages come from one place.
PyResult<std::vector<std::uint32_t>> to_u32_list(PyObject* o) {
  if (PyList_CheckExact(o)) {
    // Exact ints in range are read under the list's lock; anything else
    // (another type, a value out of range) takes the generic path and its error.
    std::vector<std::uint32_t> out;
    bool plain = true;
    Py_BEGIN_CRITICAL_SECTION(o);
    const Py_ssize_t n = PyList_GET_SIZE(o);
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n && plain; ++i) {
      PyObject* item = PyList_GET_ITEM(o, i);
      int overflow = 0;
      // The -1 stands for an item that is not an exact int, bools included, and is refused by the
      // v >= 0 test below. An int too large for long long sets overflow instead of raising.
      const long long v = PyLong_CheckExact(item) ? PyLong_AsLongLongAndOverflow(item, &overflow) : -1;
      // The bounds are inclusive: 0 and 4294967295 pass, while -1 and 4294967296 do not. Testing
      // before the cast prevents a silent wrap to another number.
      plain = overflow == 0 && v >= 0 && v <= 0xFFFFFFFFLL;
      if (plain) out[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(v);
    }
    Py_END_CRITICAL_SECTION();
    if (plain) return out;
  }
  return to_list(o, to_u32);
}

using forecast::core_value;

// Turns a core result into a Python float, or a core error into a Python one. Its argument is
// computed by detached before the call, so the Python object is made with the interpreter attached
// again.
Outcome float_result(core::CoreResult<double>&& r) {
  VL_PY(v, core_value(std::move(r)));
  return new_float(*v);
}

Outcome bool_result(core::CoreResult<bool>&& r) {
  VL_PY(v, core_value(std::move(r)));
  return new_bool(*v);
}

Outcome str_result(core::CoreResult<std::string>&& r) {
  VL_PY(v, core_value(std::move(r)));
  return new_str(*v);
}

// As in float_result, the error is dealt with first; the vector then becomes a Python object
// through to_py.
Outcome list_result(core::CoreResult<std::vector<double>>&& r) {
  VL_PY(v, core_value(std::move(r)));
  return to_py(*v);
}

// The pattern of the bodies below: arguments become owned C++ values, in an order that decides
// which error shows first when several are bad.
Outcome trend_candidate(PyObject*, const Call& call) {
  using A = args::forecast_trend_candidate_value;
  VL_PY(values, call.required(A::values, to_values));
  VL_PY(step, call.required(A::step, to_u64));
  VL_PY(season, call.required(A::season_length, to_u64));
  VL_PY(mode, call.required(A::mode, to_text));
  // The lambda may capture by reference because detached returns before the locals go out of
  // scope. It reads converted values only, since Python objects must not be touched while
  // detached.
  return float_result(detached([&] { return gating::trend_candidate(*values, *step, *season, *mode); }));
}

// Takes no step or mode, unlike the trend rule; the season length alone accompanies the values.
Outcome seasonal_naive_candidate(PyObject*, const Call& call) {
  using A = args::forecast_seasonal_naive_candidate_value;
  VL_PY(values, call.required(A::values, to_values));
  VL_PY(season, call.required(A::season_length, to_u64));
  return float_result(detached([&] { return gating::seasonal_naive_candidate(*values, *season); }));
}

Outcome calendar_profile_candidate(PyObject*, const Call& call) {
  using A = args::forecast_calendar_profile_candidate_value;
  VL_PY(values, call.required(A::values, to_values));
  // Days are converted apart from the values, and no comparison of the two lengths is made here;
  // the rule receives both lists as they came.
  VL_PY(days, call.required(A::day_of_months, to_u32_list));
  VL_PY(target, call.required(A::target_day_of_month, to_u32));
  VL_PY(mode, call.required(A::mode, to_text));
  // An omitted period stays an empty optional up to the rule, so leaving it out is distinct from
  // passing 0.
  VL_PY(period, call.optional(A::elapsed_phase_period, to_u64));
  return float_result(
      detached([&] { return gating::calendar_profile_candidate(*values, *days, *target, *mode, *period); }));
}

// Both forecasts go through to_values, so arrays and lists can be mixed. Neither the lengths nor
// the range of the weight is checked at this level.
Outcome weighted_blend_candidate(PyObject*, const Call& call) {
  using A = args::forecast_weighted_blend_candidate_value;
  VL_PY(primary, call.required(A::primary_forecast, to_values));
  VL_PY(secondary, call.required(A::secondary_forecast, to_values));
  VL_PY(weight, call.required(A::primary_weight, to_f64));
  return list_result(detached([&] { return gating::weighted_blend_candidate(*primary, *secondary, *weight); }));
}

// Works on two maxima the caller has already computed, not on the series, so the caller must take
// absolute values first.
Outcome magnitude_guard_allows(PyObject*, const Call& call) {
  using A = args::forecast_magnitude_guard_allows_value;
  VL_PY(forecast, call.required(A::forecast_max_abs, to_f64));
  VL_PY(training, call.required(A::training_max_abs, to_f64));
  return bool_result(detached([&] { return gating::magnitude_guard_allows(*forecast, *training); }));
}

// Scores and magnitudes arrive as two separate dicts keyed by candidate name. Whether they hold
// the same names is not checked here.
Outcome stable_magnitude_candidate_choice(PyObject*, const Call& call) {
  using A = args::forecast_stable_magnitude_candidate_choice_value;
  VL_PY(selected, call.required(A::selected_candidate, to_text));
  VL_PY(scores, call.required(A::candidate_scores, to_score_map));
  VL_PY(magnitudes, call.required(A::candidate_forecast_max_abs, to_score_map));
  VL_PY(training, call.required(A::training_max_abs, to_f64));
  // The origin count may be left out, and the rule then sees an empty optional rather than zero.
  VL_PY(origins, call.optional(A::inner_origin_count, to_u64));
  return str_result(detached([&] {
    return gating::choose_stable_magnitude_candidate(*selected, *scores, *magnitudes, *training, *origins);
  }));
}

// The minimum gain comes from the caller here, unlike in candidate_choice, where the tolerances
// are constants.
Outcome relative_loss_displacement_allowed(PyObject*, const Call& call) {
  using A = args::forecast_relative_loss_displacement_allowed_value;
  VL_PY(baseline, call.required(A::baseline_loss, to_f64));
  VL_PY(candidate, call.required(A::candidate_loss, to_f64));
  VL_PY(gain, call.required(A::min_relative_gain, to_f64));
  return bool_result(detached([&] { return gating::relative_loss_displacement_allowed(*baseline, *candidate, *gain); }));
}

// The answer goes straight to to_py, without the core_value step that the result helpers above
// apply. The two score lists are positional, not keyed by name.
Outcome lag_origin_consistency_guard(PyObject*, const Call& call) {
  using A = args::forecast_lag_origin_consistency_guard_value;
  VL_PY(candidate, call.required(A::candidate, to_text));
  VL_PY(source, call.required(A::source, to_text));
  VL_PY(lag, call.required(A::lag_scores, to_values));
  VL_PY(scores, call.required(A::candidate_scores, to_values));
  return to_py(detached([&] { return gating::lag_origin_consistency_guard(*candidate, *source, *lag, *scores); }));
}

// Chooses by names alone: no scores are passed, only the model, the profile and the list of
// available candidates.
Outcome validation_unavailable_candidate_choice(PyObject*, const Call& call) {
  using A = args::forecast_validation_unavailable_candidate_choice_value;
  VL_PY(model, call.required(A::model, to_text));
  VL_PY(profile, call.required(A::validation_profile, to_text));
  VL_PY(available, call.required(A::available_candidates, to_text_list));
  return str_result(
      detached([&] { return gating::validation_unavailable_candidate_choice(*model, *profile, *available); }));
}

Outcome validation_ensemble_weights(PyObject*, const Call& call) {
  using A = args::forecast_validation_ensemble_weights_value;
  VL_PY(scores, call.required(A::candidate_scores, to_score_map));
  // The core error has to be unwrapped before the dict is built, because float_dict takes a plain
  // map. The resulting dict is filled in name order.
  VL_PY(weights, core_value(detached([&] { return gating::validation_ensemble_weights(*scores); })));
  return forecast::float_dict(*weights);
}

// The tolerances are fixed for Python callers.
constexpr double kRobustRelativeTolerance = 0.05;
// Passed together with the robust tolerance to the policy in candidate_choice, so changing either
// value can change the choice for Python callers who pass the same scores.
constexpr double kMinRelativeGain = 0.03;

Outcome candidate_choice(PyObject*, const Call& call) {
  using A = args::forecast_candidate_choice_value;
  VL_PY(source, call.required(A::source, to_text));
  VL_PY(scores, call.required(A::candidate_scores, to_score_map));
  VL_PY(origins, call.optional(A::inner_origin_count, to_u64));
  // The return type is written out because VL_TRY leaves the lambda early with an error while the
  // last line returns a choice; both have to fit one CoreResult. A bad policy and a failed choice
  // thus reach str_result the same way.
  return str_result(detached([&]() -> core::CoreResult<std::string> {
    // The source text is moved because this is its last use; a later line that reads it would find
    // a moved-from string.
    auto policy = VL_TRY(gating::CandidateSelectionPolicy::make(std::move(*source), *origins, kRobustRelativeTolerance,
                                                                kMinRelativeGain));
    return gating::choose_candidate(policy, *scores);
  }));
}

// Takes no arguments, so its signature has no Call and it is registered as such.
Outcome shared_candidate_names(PyObject*) {
  const auto names = detached([] { return gating::shared_candidate_names(); });
  return to_py(names);
}

// Both texts are handed over as given, without trimming or a change of case at this level.
Outcome selectable_candidate_names(PyObject*, const Call& call) {
  using A = args::forecast_selectable_candidate_names_value;
  VL_PY(model, call.required(A::model, to_text));
  VL_PY(source, call.required(A::source, to_text));
  const auto names = detached([&] { return gating::selectable_candidate_names(*model, *source); });
  return to_py(names);
}

// The rank is returned as an unsigned Python int, so it can be compared directly.
Outcome candidate_complexity_rank(PyObject*, const Call& call) {
  using A = args::forecast_candidate_complexity_rank_value;
  VL_PY(candidate, call.required(A::candidate, to_text));
  return new_uint(detached([&] { return gating::candidate_complexity_rank(*candidate); }));
}

// Gives back a list through list_result, so a refusal by the rule becomes a Python error instead
// of a partial list.
Outcome proportional_total_reconciliation(PyObject*, const Call& call) {
  using A = args::forecast_proportional_total_reconciliation_value;
  VL_PY(base, call.required(A::base_values, to_values));
  VL_PY(total, call.required(A::target_total, to_f64));
  VL_PY(gamma, call.required(A::gamma, to_f64));
  return list_result(detached([&] { return gating::proportional_total_reconciliation(*base, *total, *gamma); }));
}

// Works from counts alone: the caller passes how many timestamps there are, not the timestamps,
// and gets back positions.
Outcome candidate_validation_cutoff_indices(PyObject*, const Call& call) {
  using A = args::forecast_candidate_validation_cutoff_indices_value;
  VL_PY(count, call.required(A::timestamp_count, to_u64));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(profile, call.optional(A::validation_profile, to_text));
  VL_PY(plan, core_value(detached([&] {
          return forecasting::candidate_validation_cutoff_indices(*count, *horizon, std::move(*profile));
        })));
  // The plan is a structure, and its cutoff indices are the one part handed to Python.
  return to_py(plan->cutoff_indices);
}

Outcome requires_lag_spine(PyObject*, const Call& call) {
  using A = args::forecast_requires_lag_spine_value;
  VL_PY(source, call.required(A::source, to_text));
  VL_PY(season, call.required(A::season_length, to_u64));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  return new_bool(detached([&] {
    // With the matching source, season 12 is enough whatever the horizon, while season 1 also
    // needs a horizon of at least 7: (1, 7) gives true, (1, 6) and (4, 20) give false. The source
    // must match exactly, case included.
    return *source == "low_frequency_competition" && (*season == 12 || (*season == 1 && *horizon >= 7));
  }));
}

Outcome include_autostats_candidate(PyObject*, const Call& call) {
  using A = args::forecast_include_autostats_candidate_value;
  VL_PY(source, call.required(A::source, to_text));
  VL_PY(season, call.required(A::season_length, to_u64));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  return new_bool(detached([&] {
    const std::string_view s = *source;
    // The season and horizon limits apply to classical_competition alone; the other two sources
    // pass with whatever values they bring. For that one, season 12 with horizon 24 is accepted,
    // but horizon 25 or season 7 is not.
    const bool seasonal = *season == 1 || *season == 4 || *season == 12;
    return s == "classical_competition_full" || s == "hierarchical_reconciliation" ||
           (s == "classical_competition" && seasonal && *horizon <= 24);
  }));
}

Outcome native_auto_raw_candidate_is_confident(PyObject*, const Call& call) {
  using A = args::forecast_native_auto_raw_candidate_is_confident_value;
  VL_PY(selected, call.optional(A::selected_candidate, to_text));
  VL_PY(gain, call.optional(A::inner_raw_relative_rmse_gain, to_f64));
  return new_bool(detached([&] {
    // The order of the tests guards the double dereferences: each optional is checked before its
    // value is read. A missing gain, NaN or infinity gives false; 0.5 passes and 0.49 does not.
    return *selected && **selected == "venlora_raw" && *gain && std::isfinite(**gain) && **gain >= 0.5;
  }));
}

}  // namespace
}  // namespace candidate_rule_functions

// Each id must be paired with the body of the same rule, because a body looks up its arguments
// through the descriptors of its own function.
void register_candidate_rules(Registrar& r) {
  using namespace candidate_rule_functions;
  r.function(ids::forecast_trend_candidate_value, trend_candidate);
  r.function(ids::forecast_seasonal_naive_candidate_value, seasonal_naive_candidate);
  r.function(ids::forecast_calendar_profile_candidate_value, calendar_profile_candidate);
  r.function(ids::forecast_weighted_blend_candidate_value, weighted_blend_candidate);
  r.function(ids::forecast_magnitude_guard_allows_value, magnitude_guard_allows);
  r.function(ids::forecast_stable_magnitude_candidate_choice_value, stable_magnitude_candidate_choice);
  r.function(ids::forecast_relative_loss_displacement_allowed_value, relative_loss_displacement_allowed);
  r.function(ids::forecast_lag_origin_consistency_guard_value, lag_origin_consistency_guard);
  r.function(ids::forecast_validation_unavailable_candidate_choice_value, validation_unavailable_candidate_choice);
  r.function(ids::forecast_validation_ensemble_weights_value, validation_ensemble_weights);
  r.function(ids::forecast_candidate_choice_value, candidate_choice);
  r.function(ids::forecast_shared_candidate_names_value, shared_candidate_names);
  r.function(ids::forecast_selectable_candidate_names_value, selectable_candidate_names);
  r.function(ids::forecast_candidate_complexity_rank_value, candidate_complexity_rank);
  r.function(ids::forecast_proportional_total_reconciliation_value, proportional_total_reconciliation);
  r.function(ids::forecast_candidate_validation_cutoff_indices_value, candidate_validation_cutoff_indices);
  r.function(ids::forecast_requires_lag_spine_value, requires_lag_spine);
  r.function(ids::forecast_include_autostats_candidate_value, include_autostats_candidate);
  r.function(ids::forecast_native_auto_raw_candidate_is_confident_value, native_auto_raw_candidate_is_confident);
}

}  // namespace venlora::py
