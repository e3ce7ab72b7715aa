#pragma once
// Constrained decision selection: one candidate per decision, from the
// candidates that meet every hard bound (or all of them under a fallback),
// ranked by an objective score less a soft-bound penalty.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "neural/deep/decisions/candidates.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

using ConstraintSet = std::map<std::string, double>;

struct DecisionSelectionRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double score = 0.0;
  std::string reason_code;

  bool operator==(const DecisionSelectionRow&) const = default;
};

// A JSON object of numbers, read as names to doubles.
json::JsonStatus read_constraint_set_json(std::string_view text, ConstraintSet& out);

double decision_objective_score(const json::Value& candidate, std::string_view objective, double risk_aversion);
double soft_constraint_penalty(const json::Value& candidate, const ConstraintSet& constraints);
bool candidate_satisfies_constraints(const json::Value& candidate, const ConstraintSet& constraints);

NeuralResult<std::vector<DecisionSelectionRow>> select_constrained_decision(const Candidates& candidates,
                                                                            std::string_view objective,
                                                                            const ConstraintSet& constraints,
                                                                            std::string_view fallback,
                                                                            double risk_aversion);
// The rows as one compact JSON array.
std::string write_decision_rows_json(const std::vector<DecisionSelectionRow>& rows);

}  // namespace venlora::neural::deep
