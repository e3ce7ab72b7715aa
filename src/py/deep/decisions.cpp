// The decision functions: the constrained selection returns one row per
// decision, the choice-set report scores every candidate. Both hold the
// interpreter for the whole call.
#include "neural/deep/decisions/choice_set.hpp"
#include "neural/deep/decisions/selection.hpp"
#include "py/deep/bodies.hpp"
#include "py/deep/course.hpp"
#include "py/interface/deep.hpp"

namespace venlora::py {

namespace deep_decision_functions {
namespace {

using namespace deep_course;
namespace nd = neural::deep;

// A str holding the candidates: one JSON array of objects.
using CandidatesJson = Json<nd::Candidates, nd::read_candidates_json>;

// A str holding a JSON object of numbers.
using ConstraintsJson = Json<nd::ConstraintSet, nd::read_constraint_set_json>;

// A float or None.
struct OptionalFloat {
  using Converted = std::optional<double>;
  using Value = Converted;
  NoneDefaultArg arg;
  Failure convert(const Call& c, std::optional<double>& out) const { return into(c.optional(arg, to_f64), out); }
};

// A float with a default; None is refused.
struct Float {
  using Converted = double;
  using Value = Converted;
  DefaultArg<double> arg;
  Failure convert(const Call& c, double& out) const { return into(c.with_default(arg, to_f64), out); }
};

}  // namespace
}  // namespace deep_decision_functions

Outcome body_deep_constrained_decision_select_value(PyObject*, const Call& call) {
  using namespace deep_decision_functions;
  using A = args::deep_constrained_decision_select_value;
  return run<Work::attached>(
      call,
      [](nd::Candidates&& candidates, std::string&& objective, nd::ConstraintSet&& constraints,
         std::string&& fallback, std::optional<double>&& risk_aversion) -> neural::NeuralResult<std::string> {
        auto rows = VL_TRY(nd::select_constrained_decision(candidates, objective, constraints, fallback,
                                                           risk_aversion.value_or(0.0)));
        return nd::write_decision_rows_json(rows);
      },
      CandidatesJson{A::candidates_json}, Text{A::objective}, ConstraintsJson{A::constraints_json},
      Text{A::fallback}, OptionalFloat{A::risk_aversion});
}

Outcome body_deep_choice_set_transformer_report_value(PyObject*, const Call& call) {
  using namespace deep_decision_functions;
  using A = args::deep_choice_set_transformer_report_value;
  return run<Work::attached>(
      call,
      [](nd::Candidates&& candidates, double&& temperature, std::optional<std::string>&& monotone,
         std::optional<std::string>&& backend) {
        return nd::build_choice_set_transformer_report(candidates, temperature, view(monotone), view(backend));
      },
      CandidatesJson{A::candidates_json}, Float{A::temperature}, OptionalText{A::monotone_candidate_value},
      OptionalText{A::backend});
}

}  // namespace venlora::py
