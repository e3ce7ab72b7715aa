/*
 * Picks one candidate per decision by score under hard and soft bounds. Each candidate is scored
 * and tested once in input order, and the decisions then choose among those stored results by
 * index. Hard bounds decide who may compete, while soft bounds only lower the score. When nobody
 * qualifies, the fallback either fails the whole call or ranks all of the decision's members with
 * the same scores.
 */
#include "neural/deep/decisions/selection.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<neural::deep::DecisionSelectionRow> {
  using C = neural::deep::DecisionSelectionRow;
  static constexpr std::string_view name = "DecisionSelectionRow";
  static constexpr auto fields =
      std::tuple{required("decision_id", &C::decision_id), required("candidate_id", &C::candidate_id),
                 required("candidate_value", &C::candidate_value), required("score", &C::score),
                 required("reason_code", &C::reason_code)};
};

}  // namespace venlora::json

namespace venlora::neural::deep {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The IEEE-754 total order as unsigned integers: negative values have all
// bits flipped, the others only the sign bit.
std::uint64_t total_order_key(double x) {
  // Gives every double a definite place, NaN included, which a plain < on doubles does not.
  // Flipping all bits of negatives reverses their order, so -2 sorts below -1; setting the top bit
  // of the others puts them above all negatives. As a result -0.0 sorts just below 0.0.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Borrows the candidate and its id, so it is valid only while the candidate list is.
struct Ranked {
  const json::Value* candidate;
  std::uint64_t key;
  double score;
  std::string_view id;  // empty when absent or not a string
};

// True when a ranks before b: higher score first, then the smaller identity.
bool ranks_before(const Ranked& a, const Ranked& b) {
  // Compares the keys, not the scores, so the ranking stays consistent for NaN.
  if (a.key != b.key) return a.key > b.key;
  return a.id < b.id;
}

std::string_view id_view(const json::Value& c) {
  const json::Value* v = c.find("candidate_id");
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

}  // namespace

json::JsonStatus read_constraint_set_json(std::string_view text, ConstraintSet& out) {
  json::Reader r(text);
  VL_CHECK(json::Codec<ConstraintSet>::read(r, out));
  return r.finish();
}

// Computes a base chosen by the objective, less risk times a multiplier. For
// "risk_adjusted_utility" with utility 10, risk 2 and aversion 0.5 the multiplier is 1.5 and the
// score 10 - 3 = 7. Quantities missing under both of their names count as 0.
double decision_objective_score(const json::Value& c, std::string_view objective, double risk_aversion) {
  // Each quantity is read only when the objective uses it.
  const double risk = candidate_number_chain(c, "risk_score", "tail_risk");
  auto utility = [&] { return candidate_number_chain(c, "expected_utility", "utility"); };
  auto probability = [&] { return candidate_number_chain(c, "response_probability", "calibrated_probability"); };
  auto value = [&] { return candidate_number_chain(c, "expected_value", "candidate_value"); };
  double base = 0.0;
  double multiplier = risk_aversion;
  if (objective == "max_score") {
    // A score of 0 is used as it stands; only a missing or non-number score falls back to the
    // utility.
    const auto score = candidate_number(c, "score");
    base = score ? *score : utility();
  } else if (objective == "expected_value" || objective == "max_expected_value") {
    base = value();
  } else if (objective == "min_expected_value") {
    // Negated because the highest score wins, so the lowest value comes first; risk still counts
    // against the candidate.
    base = -value();
  } else if (objective == "risk_adjusted_utility") {
    base = utility();
    multiplier = risk_aversion + 1.0;
  } else if (objective == "max_response_probability") {
    base = probability();
  } else if (objective == "probability_weighted_value") {
    base = probability() * value();
  } else {
    // Reached by any objective name not listed above, so an unknown name is not an error but
    // scores utility plus probability times value.
    const double u = utility();
    base = u + probability() * value();
  }
  return base - multiplier * risk;
}

// Adds up how far each soft bound is missed, times 1000. A risk_score of 0.5 against
// soft_max_risk_score 0.3 costs 0.2 * 1000 = 200. Names not listed here, hard bounds among them,
// cost nothing.
double soft_constraint_penalty(const json::Value& c, const ConstraintSet& constraints) {
  double sum = 0.0;
  for (const auto& [name, bound] : constraints) {
    if (name == "soft_max_risk_score" || name == "soft_max_tail_risk") {
      if (auto q = candidate_number(c, "risk_score")) sum += std::max(*q - bound, 0.0);
    } else if (name == "soft_max_candidate_value") {
      if (auto q = candidate_number(c, "candidate_value")) sum += std::max(*q - bound, 0.0);
    } else if (name == "soft_min_candidate_value") {
      // A missing quantity counts as 0 under a lower bound, so a bound of 5 costs 5000, whereas
      // under an upper bound it costs nothing.
      sum += std::max(bound - candidate_number(c, "candidate_value").value_or(0.0), 0.0);
    } else if (name == "soft_min_response_probability") {
      sum += std::max(bound - candidate_number(c, "response_probability").value_or(0.0), 0.0);
    }
  }
  return sum * 1000.0;
}

// Every hard bound present must hold; an empty set accepts every candidate. Missing quantities
// become the infinity on the failing side, so they miss any finite bound, and soft or unknown
// names are ignored.
bool candidate_satisfies_constraints(const json::Value& c, const ConstraintSet& constraints) {
  for (const auto& [name, bound] : constraints) {
    // Written so that a NaN on either side fails the bound.
    if (name == "max_risk_score" || name == "max_tail_risk") {
      if (!(candidate_number(c, "risk_score").value_or(kInf) <= bound)) return false;
    } else if (name == "max_candidate_value") {
      if (!(candidate_number(c, "candidate_value").value_or(kInf) <= bound)) return false;
    } else if (name == "min_candidate_value") {
      if (!(candidate_number(c, "candidate_value").value_or(-kInf) >= bound)) return false;
    } else if (name == "min_response_probability") {
      if (!(candidate_number(c, "response_probability").value_or(-kInf) >= bound)) return false;
    }
  }
  return true;
}

NeuralResult<std::vector<DecisionSelectionRow>> select_constrained_decision(const Candidates& candidates,
                                                                            std::string_view objective,
                                                                            const ConstraintSet& constraints,
                                                                            std::string_view fallback,
                                                                            double risk_aversion) {
  if (!std::isfinite(risk_aversion) || risk_aversion < 0.0)
    return neural_error("risk_aversion must be a nonnegative finite value");
  if (risk_aversion == 0.0) risk_aversion = 0.0;  // -0.0 acts as 0.0
  auto groups = VL_TRY(group_candidates_by_decision(candidates));
  // Feasibility and ranking of every candidate in one pass in input order,
  // where the objects lie in memory; the decisions then only index them.
  std::vector<Ranked> ranked(candidates.size());
  std::vector<char> feasible(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const json::Value& c = candidates[i];
    // The penalty is part of the reported score, not just of the ranking.
    const double s = decision_objective_score(c, objective, risk_aversion) - soft_constraint_penalty(c, constraints);
    ranked[i] = Ranked{&c, total_order_key(s), s, id_view(c)};
    feasible[i] = candidate_satisfies_constraints(c, constraints) ? 1 : 0;
  }
  std::vector<DecisionSelectionRow> rows;
  rows.reserve(groups.size());
  for (const auto& [decision, members] : groups) {
    // The first of a stable sort is the first candidate that no later one
    // ranks strictly before.
    const Ranked* best = nullptr;
    for (const json::Value* c : members) {
      // Members point into the candidate list's own storage, so the pointer difference is the
      // input position that indexes ranked and feasible.
      const std::size_t i = static_cast<std::size_t>(c - candidates.data());
      if (feasible[i] && (best == nullptr || ranks_before(ranked[i], *best))) best = &ranked[i];
    }
    std::string reason = "constraints_satisfied";
    if (best == nullptr) {
      // One decision without a feasible candidate ends the whole call, and no rows are returned
      // for the others. Any other fallback text goes on, and is repeated in the reason code.
      if (fallback == "raise") return neural_error("no feasible candidates for decision " + std::string(decision));
      for (const json::Value* c : members) {
        const std::size_t i = static_cast<std::size_t>(c - candidates.data());
        if (best == nullptr || ranks_before(ranked[i], *best)) best = &ranked[i];
      }
      reason = "fallback:" + std::string(fallback);
    }
    // Only the winner must have a candidate_id. Other candidates may lack one and are then ranked
    // with an empty id, which comes first among equal scores.
    auto id = VL_TRY(candidate_text_field(*best->candidate, "candidate_id"));
    rows.push_back({std::string(decision), std::move(id),
                    candidate_number(*best->candidate, "candidate_value").value_or(0.0), best->score,
                    std::move(reason)});
  }
  return rows;
}

std::string write_decision_rows_json(const std::vector<DecisionSelectionRow>& rows) { return json::to_json(rows); }

}  // namespace venlora::neural::deep
