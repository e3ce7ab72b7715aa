// Each body reads its JSON texts, runs the core and writes the compact result
// detached, every phase stopping on Ctrl-C at its check points (the reader's
// every few megabytes, the writers' every few thousand elements). A reading
// failure is a ValueError with the argument's prefix; core failures become
// ValueError "invalid input: ...".
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "forecasting/sequence/blend.hpp"
#include "forecasting/sequence/records_json.hpp"
#include "forecasting/sequence/results.hpp"
#include "forecasting/sequence/reference_path.hpp"
#include "forecasting/sequence/state_space.hpp"
#include "py/forecasting/core_value.hpp"
#include "py/forecasting/sequence/register.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace sequence_functions {
namespace {

namespace seq = forecasting::sequence;

using forecast::core_value;

// Runs parse() detached; its JSON failure is kept aside for the message, since
// a stopped run's result is replaced by the stop whatever it held.
template <class Parse, class T = typename std::invoke_result_t<Parse&>::value_type>
PyResult<T> read_text(std::string_view prefix, Parse&& parse) {
  // Declared outside the lambda so that the JSON error outlives the detached run and can be turned
  // into a Python message afterwards.
  std::optional<json::JsonError> failure;
  auto read = detached([&]() -> core::CoreResult<T> {
    auto parsed = parse();
    if (parsed) return std::move(*parsed);
    failure = std::move(parsed.error());
    // This error mainly marks the run as failed. The caller sees the text built from failure
    // below, with the argument's prefix in front.
    return core::invalid_input(failure->description);
  });
  // Tested before read is looked at. Otherwise a parse failure would go through core_value and
  // lose its prefix, for example "invalid sequence series: ".
  if (failure) return value_error(std::string(prefix) + failure->message());
  return core_value(std::move(read));
}

// The result's text, written detached and copied into a str that Ctrl-C stops.
template <class Write>
Outcome write_text(Write&& write) {
  // The whole text must exist before the str is made, so a failed write returns here and no
  // partial string reaches Python.
  VL_PY(text, core_value(detached(std::forward<Write>(write))));
  return long_str(*text);
}

// The text is only a view, so the caller must keep its characters alive until parsing has ended.
PyResult<seq::SequenceSeries> read_series(std::string_view text) {
  return read_text("invalid sequence series: ", [&] { return seq::parse_sequence_series(text); });
}

// Kept apart from read_series so that a call taking both texts tells the user which of the two was
// malformed.
PyResult<seq::ReferenceSignal> read_reference(std::string_view text) {
  return read_text("invalid reference signal: ", [&] { return seq::parse_reference_signal(text); });
}

// Absent (or None) gives the defaults; a given text must hold every member.
PyResult<seq::ReferencePathConfig> read_path_config(const std::optional<std::string_view>& text) {
  if (!text) return seq::ReferencePathConfig{};
  return read_text("invalid reference path config: ", [&] { return seq::parse_reference_path_config(*text); });
}

// The argument is optional in the Python signature, but the blend modes that derive weights cannot
// run without it, so its absence is turned into an error here. The constrained modes share this
// wording with the validation modes.
PyResult<std::vector<seq::SequenceCandidatePrediction>> read_actuals(const std::optional<std::string_view>& text) {
  if (!text) return value_error("validation-derived sequence blending requires actuals_json");
  return read_text("invalid sequence actuals: ", [&] { return seq::parse_candidate_predictions(*text); });
}

// Runs in three phases: parse, summarize, write. Malformed JSON is reported with the frame prefix,
// while a frame that parses but is refused by the summary comes back as a core failure without it.
Outcome validate_value(PyObject*, const Call& call) {
  using A = args::sequence_validate_value;
  VL_PY(text, call.required(A::frame_json, to_text_view));
  VL_PY(frame, read_text("invalid sequence frame: ", [&] { return seq::parse_sequence_frame(*text); }));
  VL_PY(summary, core_value(detached([&] { return seq::summarize_sequence_frame(*frame); })));
  return write_text([&] { return seq::write_validation_summary(*summary); });
}

// Converts all four arguments before parsing any JSON, so a wrongly typed argument is reported
// ahead of a malformed text. The series is then parsed before the reference, which decides the
// error shown when both are bad.
Outcome state_space_value(PyObject*, const Call& call) {
  using A = args::sequence_state_space_value;
  VL_PY(series_text, call.required(A::series_json, to_text_view));
  VL_PY(reference_text, call.required(A::reference_json, to_text_view));
  VL_PY(config_text, call.optional(A::config_json, to_text_view));
  VL_PY(method, call.with_default(A::method, to_text));
  VL_PY(series, read_series(*series_text));
  VL_PY(reference, read_reference(*reference_text));
  // Starts from the default configuration. A given text replaces it as a whole and is not merged
  // into it member by member.
  seq::SequenceStateSpaceConfig config;
  // Two layers are unwrapped: the first star opens the conversion result, and the second, used in
  // the parse call, opens the optional. Testing config_text itself would not tell whether the
  // argument was given.
  if (*config_text) {
    VL_PY(given, read_text("invalid state-space config: ",
                           [&] { return seq::parse_state_space_config(**config_text); }));
    config = std::move(*given);
  }
  // The method name is handed on without a check here, so a complaint about it from the core can
  // come only after all the given texts have parsed.
  VL_PY(result,
        core_value(detached([&] { return seq::run_sequence_state_space(*method, *series, *reference, config); })));
  return write_text([&] { return seq::write_state_space_result(*result); });
}

// Shared body of the two reference path functions. Path is the core function, fixed at compile
// time, and a is an instance of the binding's argument struct, used only to name its members. Any
// struct passed here needs series_json, reference_json and config_json, and Path must accept
// series, reference and configuration in that order.
template <auto Path>
Outcome reference_path_value(const Call& call, const auto& a) {
  VL_PY(series_text, call.required(a.series_json, to_text_view));
  VL_PY(reference_text, call.required(a.reference_json, to_text_view));
  VL_PY(config_text, call.optional(a.config_json, to_text_view));
  VL_PY(series, read_series(*series_text));
  VL_PY(reference, read_reference(*reference_text));
  VL_PY(config, read_path_config(*config_text));
  VL_PY(result, core_value(detached([&] { return Path(*series, *reference, *config); })));
  return write_text([&] { return seq::write_reference_path_result(*result); });
}

// The empty braces create an argument struct only so that its type can be deduced; it carries no
// data from the call.
Outcome viterbi_value(PyObject*, const Call& call) {
  return reference_path_value<seq::reference_path_viterbi>(call, args::sequence_reference_path_viterbi_value{});
}

Outcome posterior_mean_value(PyObject*, const Call& call) {
  return reference_path_value<seq::reference_path_posterior_mean>(
      call, args::sequence_reference_path_posterior_mean_value{});
}

// Obtains one set of weights by the route the mode selects, then blends the candidates with it.
// The result holds both the blended predictions and the weights used, so callers of the derived
// modes can see what was chosen.
Outcome blend_value(PyObject*, const Call& call) {
  using A = args::sequence_blend_value;
  VL_PY(candidates_text, call.required(A::candidates_json, to_text_view));
  VL_PY(weights_text, call.optional(A::weights_json, to_text_view));
  VL_PY(actuals_text, call.optional(A::actuals_json, to_text_view));
  VL_PY(mode_text, call.with_default(A::mode, to_text));
  // Candidates are parsed before the mode is examined, so malformed candidates are reported even
  // when the mode is also unknown.
  VL_PY(candidates, read_text("invalid sequence candidates: ",
                              [&] { return seq::parse_sequence_candidates(*candidates_text); }));
  // The branches compare the normalized name, and the unknown-mode message prints that form too,
  // which may differ from what the caller typed.
  const std::string mode = seq::normalize_option_name(*mode_text);
  seq::BlendWeights weights;
  // Each branch reads only the text it needs. In fixed mode actuals_json is never parsed, and in
  // the derived modes weights_json is not, so a malformed text in the unused argument goes
  // unreported.
  if (mode == "fixed") {
    if (!*weights_text) return value_error("fixed sequence blending requires weights_json");
    VL_PY(parsed, read_text("invalid blend weights: ", [&] { return seq::parse_blend_weights(**weights_text); }));
    // Weights from the caller get this extra check because they may parse and still be refused as
    // weights. Derived weights come straight from the core and do not pass through it.
    if (auto checked = seq::validate_blend_weights(*parsed); !checked)
      return fail(checked);
    weights = std::move(*parsed);
  } else if (mode == "validation" || mode == "validation_derived") {
    VL_PY(actuals, read_actuals(*actuals_text));
    VL_PY(derived, core_value(detached([&] { return seq::validation_derived_blend_weights(*candidates, *actuals); })));
    weights = std::move(*derived);
  } else if (mode == "constrained" || mode == "nonnegative" || mode == "constrained_nonnegative_linear_blend") {
    // Three spellings select the same derivation. It takes the same inputs as the validation modes
    // and differs only in the core function that computes the weights.
    VL_PY(actuals, read_actuals(*actuals_text));
    VL_PY(derived, core_value(detached([&] { return seq::constrained_blend_weights(*candidates, *actuals); })));
    weights = std::move(*derived);
  } else {
    return value_error("unknown sequence blend mode " + mode);
  }
  // The weights are only read here. They are moved into the result on the next statement, so the
  // two steps cannot be swapped.
  VL_PY(blended, core_value(detached([&] { return seq::blend_sequence_candidates(weights, *candidates); })));
  const seq::SequenceBlendResult result{std::move(*blended), std::move(weights)};
  return write_text([&] { return seq::write_blend_result(result); });
}

// Follows the same parse, compute and write phases as validate_value, with rows in and one set of
// group summaries out.
Outcome group_error_summary_value(PyObject*, const Call& call) {
  using A = args::sequence_group_error_summary_value;
  VL_PY(text, call.required(A::rows_json, to_text_view));
  VL_PY(rows, read_text("invalid group prediction rows: ", [&] { return seq::parse_group_predictions(*text); }));
  VL_PY(groups, core_value(detached([&] { return seq::summarize_group_errors(*rows); })));
  return write_text([&] { return seq::write_group_error_summaries(*groups); });
}

// Takes a single fold as one JSON text and returns the rows generated from it as JSON.
Outcome generate_oof_rows_value(PyObject*, const Call& call) {
  using A = args::sequence_generate_group_oof_candidate_rows_value;
  VL_PY(text, call.required(A::fold_json, to_text_view));
  VL_PY(fold, read_text("invalid OOF fold: ", [&] { return seq::parse_oof_fold(*text); }));
  VL_PY(rows, core_value(detached([&] { return seq::generate_group_oof_candidate_rows(*fold); })));
  return write_text([&] { return seq::write_oof_candidate_rows(*rows); });
}

// Success is signalled by None alone. A failed check returns early through VL_PY as an exception,
// so there is no report to write.
Outcome validate_oof_rows_value(PyObject*, const Call& call) {
  using A = args::sequence_validate_oof_meta_training_value;
  VL_PY(text, call.required(A::rows_json, to_text_view));
  VL_PY(rows, read_text("invalid OOF rows: ", [&] { return seq::parse_oof_candidate_rows(*text); }));
  VL_PY(checked, detached([&] { return seq::validate_oof_meta_training_rows(*rows); }));
  return none();
}

}  // namespace
}  // namespace sequence_functions

// The Viterbi and posterior mean entries lead to the same template body and differ only in the
// core function and argument struct.
void register_sequence(Registrar& r) {
  using namespace sequence_functions;
  r.function(ids::sequence_validate_value, validate_value);
  r.function(ids::sequence_state_space_value, state_space_value);
  r.function(ids::sequence_reference_path_viterbi_value, viterbi_value);
  r.function(ids::sequence_reference_path_posterior_mean_value, posterior_mean_value);
  r.function(ids::sequence_blend_value, blend_value);
  r.function(ids::sequence_group_error_summary_value, group_error_summary_value);
  r.function(ids::sequence_generate_group_oof_candidate_rows_value, generate_oof_rows_value);
  r.function(ids::sequence_validate_oof_meta_training_value, validate_oof_rows_value);
}

}  // namespace venlora::py
