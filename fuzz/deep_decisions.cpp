// Decision candidates and constraint sets: any text that reads as candidates
// is selected under fixed constraints and objectives, and reported, with an
// answer or an error, never a crash; any constraint set is applied to fixed
// candidates.
#include "harness.hpp"
#include "neural/deep/decisions/choice_set.hpp"
#include "neural/deep/decisions/selection.hpp"

using namespace venlora;
namespace nd = neural::deep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  nd::Candidates candidates;
  if (nd::read_candidates_json(text, candidates)) {
    const nd::ConstraintSet constraints{{"max_risk_score", 0.5}, {"soft_min_candidate_value", 1.0}};
    for (std::string_view objective : {"max_score", "risk_adjusted_utility", "other"}) {
      auto a = nd::select_constrained_decision(candidates, objective, constraints, "pool", 0.5);
      auto b = nd::select_constrained_decision(candidates, objective, constraints, "pool", 0.5);
      fuzz::check(a.has_value() == b.has_value(), "a selection repeats", text);
      if (a) fuzz::check(nd::write_decision_rows_json(*a) == nd::write_decision_rows_json(*b), "a selection repeats", text);
      (void)nd::select_constrained_decision(candidates, objective, {}, "raise", 0.0);
    }
    (void)nd::build_choice_set_transformer_report(candidates, 1.0, std::nullopt, "cpu");
    (void)nd::build_choice_set_transformer_report(candidates, 0.5, "increasing", "cpu");
  }
  nd::ConstraintSet constraints;
  if (nd::read_constraint_set_json(text, constraints)) {
    nd::Candidates fixed;
    if (nd::read_candidates_json(R"([{"decision_id":"a","candidate_id":"x","risk_score":0.3,"candidate_value":2},)"
                                 R"({"decision_id":"a","candidate_id":"y","utility":1}])",
                                 fixed)) {
      (void)nd::select_constrained_decision(fixed, "max_score", constraints, "raise", 0.0);
      (void)nd::select_constrained_decision(fixed, "max_score", constraints, "f", 1.0);
    }
  }
  return 0;
}
