// The directional pair functions: the fit returns the artifact text, the
// two predictions a float list, one value per row. The one-call fit and
// prediction keeps the interpreter throughout.
#include "neural/deep/directional_pair/forecaster.hpp"
#include "neural/deep/directional_pair/records_json.hpp"
#include "neural/deep/widths.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace directional_pair_functions {
namespace {

using namespace deep_course;
namespace nd = neural::deep;

// Bridges the pair parsers, which return their record by value, to the course, which wants a slot
// filled and a Failure returned. Unlike into, it has to map a JSON error to a Python exception
// first; on failure `out` is left untouched.
template <class Record>
Failure read_into(json::JsonResult<Record>&& read, Record& out) {
  if (!read) return map_json_error(std::move(read.error()));
  out = std::move(*read);
  return std::nullopt;
}

// Does the job of Json for a parser that returns its record. finish must stay static and callable
// with (Converted&&, Value&), because finish_value detects it by exactly that call and otherwise
// tries to assign the text to the record.
struct PairRows {
  using Converted = std::string;
  using Value = nd::DirectionalPairRows;
  RequiredArg arg;
  Failure convert(const Call& c, std::string& out) const { return into(c.required(arg, to_text), out); }
  static Failure finish(std::string&& text, Value& out) { return read_into(nd::parse_pair_rows(text), out); }
};

struct PairArtifact {
  using Converted = std::string;
  using Value = nd::DeepDirectionalPairArtifact;
  RequiredArg arg;
  Failure convert(const Call& c, std::string& out) const { return into(c.required(arg, to_text), out); }
  // Widths that disagree are refused as the artifact is read.
  static Failure finish(std::string&& text, Value& out) {
    // Parsing has to succeed first: the width check reads the record that read_into has just
    // filled.
    if (auto failure = read_into(nd::parse_pair_artifact(text), out)) return failure;
    return refuse_disagreeing_widths(out);
  }
};

// None or omitted: the default options, not parsed.
struct PairOptions {
  using Converted = std::optional<std::string>;
  using Value = nd::DeepDirectionalPairConfig;
  NoneDefaultArg arg;
  Failure convert(const Call& c, std::optional<std::string>& out) const {
    return into(c.optional(arg, to_text), out);
  }
  // Converted is optional text but Value is a plain config, so the model never has to handle
  // missing options. Any str that is given goes to the parser, and a parse failure ends the call
  // rather than falling back to the defaults.
  static Failure finish(std::optional<std::string>&& text, Value& out) {
    if (!text) {
      out = nd::default_directional_pair_config();
      return std::nullopt;
    }
    return read_into(nd::parse_pair_config(*text), out);
  }
};

// The shared runner with a float list for a result.
template <Work Mode, class Model, class... Kinds>
Outcome run_floats(const Call& call, Model&& model, Kinds... kinds) {
  // The list is built by run_as after the model has returned and the thread is attached again, as
  // creating Python objects requires.
  return run_as<Mode>(call, [](const auto& list) { return to_py(list); }, std::forward<Model>(model), kinds...);
}

}  // namespace
}  // namespace directional_pair_functions

// The lambda's parameters must follow the order of the kinds below it, because run passes the
// values by position. view(backend) points into a string owned by the running work, so it stays
// valid until the model returns, but not beyond.
Outcome body_deep_directional_pair_fit_value(PyObject*, const Call& call) {
  using namespace directional_pair_functions;
  using A = args::deep_directional_pair_fit_value;
  return run<Work::released>(
      call,
      [](nd::DirectionalPairRows&& rows, nd::DeepDirectionalPairConfig&& options,
         std::optional<std::string>&& backend) { return nd::fit_directional_pair_json(rows, options, view(backend)); },
      PairRows{A::rows_json}, PairOptions{A::options_json}, OptionalText{A::backend});
}

// Both arguments must convert to text before either is parsed. A non-str rows_json is therefore
// reported even when artifact_json is malformed, whereas with two malformed texts the artifact's
// error is the one raised.
Outcome body_deep_directional_pair_predict_artifact_value(PyObject*, const Call& call) {
  using namespace directional_pair_functions;
  using A = args::deep_directional_pair_predict_artifact_value;
  return run_floats<Work::released>(
      call,
      [](nd::DeepDirectionalPairArtifact&& artifact, nd::DirectionalPairRows&& rows) {
        return nd::predict_directional_pair_artifact(artifact, rows);
      },
      PairArtifact{A::artifact_json}, PairRows{A::rows_json});
}

// Takes rows alone, so neither options nor a backend can be chosen through this call, and no
// artifact text is returned to reuse.
Outcome body_deep_directional_pair_predict_value(PyObject*, const Call& call) {
  using namespace directional_pair_functions;
  using A = args::deep_directional_pair_predict_value;
  return run_floats<Work::attached>(
      call, [](nd::DirectionalPairRows&& rows) { return nd::fit_predict_directional_pairs(rows); },
      PairRows{A::rows_json});
}

}  // namespace venlora::py
